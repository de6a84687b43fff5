#!/usr/bin/env bash
# pnmval's progress line in a real terminal, where standard output and
# standard error are the same screen: tmux runs pnmval on names
# that come as fast as it takes them, and the screen is read back
# (capture-pane) while the run lasts.
#
#   tests/batch_progress_tmux.sh PNMVAL
#
# Each reading must show the progress line as the last line of the screen,
# whole, and only whole records above it, whether pnmval writes records all
# the time (missing files) or none (-q on valid files); once the run is over
# the line must be gone. On small files the line shows files a second alone;
# on files of 2 MiB, megabytes a second too. Exits 77 (skipped) when tmux is missing, unless
# PNMVAL_REQUIRE_TMUX=1, which makes that a failure.
set -euo pipefail

pnmval=$1
if ! command -v tmux >/dev/null; then
  if [ "${PNMVAL_REQUIRE_TMUX:-0}" = 1 ]; then
    echo "tmux is missing (PNMVAL_REQUIRE_TMUX=1)"
    exit 1
  fi
  echo "tmux is missing: skipped"
  exit 77
fi

work=$(mktemp -d)
cleanup() {
  for socket in "$work"/tmux-*.sock; do
    [ -S "$socket" ] && tmux -S "$socket" kill-server 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
printf 'P2 1 1 255 7\n' >"$work/ok.pgm"
# 2 MiB, sparse: its raster is zeros.
printf 'P5\n2048 1024\n255\n' >"$work/large.pgm"
truncate -s $((2048 * 1024 + 17)) "$work/large.pgm"

# The names: ok.pgm (large.pgm when $1 is "large") over and over until the
# readings are done ($work/stop) and, when $1 is "missing", every thousandth
# one a file that does not exist, whose record pnmval writes. The run lasts as long as the readings
# take, however loaded the machine.
cat >"$work/feed.sh" <<EOF
name="$work/ok.pgm"
[ "\$1" = large ] && name="$work/large.pgm"
while [ ! -e "$work/stop" ]; do
  yes "\$name" | head -n 100000 |
    awk -v missing="\$1" 'missing == "missing" && NR % 1000 == 0 { print "$work/missing" } { print }' |
    tr '\n' '\0'
done
EOF

failed=0
screen=""
fail() {
  echo "FAIL ($case): $1"
  echo "---- screen"
  printf '%s\n' "$screen"
  echo "----"
  failed=1
  case_failed=1
}
small_files_line='^pnmval: [0-9]+ files, [0-9]+ invalid, [0-9]+ files/s$'
large_files_line='^pnmval: [0-9]+ files, [0-9]+ invalid, [0-9]+ files/s, [0-9]+ MB/s$'
record_line="^$work/missing: Cannot open file $work/missing: No such file or directory\$"

# -q: the valid files get no record.
for case in valid missing large; do
  case_failed=0
  progress_line=$small_files_line
  [ "$case" = large ] && progress_line=$large_files_line
  socket=$work/tmux-$case.sock  # a server for each case: none is reused as it shuts down
  printf 'bash %q %q | %q -q -j 2 --files0-from=-; echo "status $?"; sleep 60\n' "$work/feed.sh" "$case" \
    "$pnmval" >"$work/run.sh"
  rm -f "$work/stop"
  tmux -S "$socket" new-session -d -x 160 -y 50 "bash $work/run.sh"
  # The line is drawn once the run has lasted a second; a loaded machine
  # may take longer to start it.
  for _ in $(seq 1 300); do
    screen=$(tmux -S "$socket" capture-pane -p)
    if printf '%s\n' "$screen" | grep -Eq "$progress_line"; then
      break
    fi
    sleep 0.1
  done
  # Ten readings 0.3 s apart, all within the run, which the feed keeps going
  # until they are done.
  for reading in $(seq 1 10); do
    screen=$(tmux -S "$socket" capture-pane -p)
    lines=$(printf '%s\n' "$screen" | grep -v '^$' || true)
    if ! [[ $(printf '%s\n' "$lines" | tail -n 1) =~ $progress_line ]]; then
      fail "reading $reading: the last line is not the progress line"
      break
    fi
    if printf '%s\n' "$lines" | sed '$d' | grep -Evq "$record_line"; then
      fail "reading $reading: a line above the progress line is not a whole record"
      break
    fi
    sleep 0.3
  done
  # The end of the run: the line erased, whole records above the status.
  touch "$work/stop"
  for _ in $(seq 1 300); do
    screen=$(tmux -S "$socket" capture-pane -p)
    if printf '%s\n' "$screen" | grep -q '^status '; then
      break
    fi
    sleep 0.2
  done
  want_status=0
  [ "$case" = missing ] && want_status=1
  lines=$(printf '%s\n' "$screen" | grep -v '^$' || true)
  if [ "$(printf '%s\n' "$lines" | tail -n 1)" != "status $want_status" ]; then
    fail "the run did not end with status $want_status"
  elif printf '%s\n' "$lines" | sed '$d' | grep -Evq "$record_line"; then
    fail "after the run, a line above the status is not a whole record"
  elif [ "$case" = missing ] && [ "$(printf '%s\n' "$lines" | wc -l)" -lt 10 ]; then
    fail "too few records: the run was too short to test anything"
  fi
  [ "$case_failed" = 0 ] && echo "$case: ok"
done
exit "$failed"
