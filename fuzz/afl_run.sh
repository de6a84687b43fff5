#!/usr/bin/env bash
# Fuzzes the deliverables with AFL++ for a fixed time, then reports.
#
#   bash fuzz/afl_run.sh SECONDS [KIND]  e.g.  bash fuzz/afl_run.sh 600
#   bash fuzz/run.sh --afl SECONDS [KIND]     (the same)
#
# KIND is standard, accept_zero, print_diagnostics or long_lines; without it
# all four run, in parallel, one afl-fuzz each, so the whole run takes about
# SECONDS of wall time and each kind gets SECONDS of fuzzing (and a core of
# its own when there are four). Builds with fuzz/afl_build.sh first when
# build-fuzz/ lacks the programs. Findings go to build-fuzz/findings/KIND/.
#
# At the end it prints, per kind: executions, edges found (of the
# instrumented total) and bitmap coverage as AFL++ reports them in
# fuzzer_stats, and the number of crashes and hangs saved. The status is 1
# when any kind found a crash or a hang: replay each with the program, and
# add the file's bytes as a row to the case table in tests/cli_test.cpp once
# the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/afl_run.sh SECONDS [KIND]}
only=${2:-}

[ -f build-fuzz/kinds ] && command -v afl-fuzz >/dev/null || bash fuzz/afl_build.sh
while read -r kind program; do
  [ -x "build-fuzz/builds/$program" ] || { bash fuzz/afl_build.sh; break; }
done <build-fuzz/kinds
if [ -n "$only" ] && ! grep -q "^$only " build-fuzz/kinds; then
  echo "unknown kind $only; the kinds are: $(awk '{ printf "%s ", $1 }' build-fuzz/kinds)" >&2
  exit 2
fi

seeds=build-fuzz/seeds
rm -rf "$seeds"
bash fuzz/make_seeds.sh "$seeds"

# Running as root in a container: no CPU frequency governor to check, no
# core_pattern to set, no screen, and other processes may hold the cores.
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1
# A sanitizer finding must abort so that AFL++ sees a crash. Leaks are left
# to the test suite, whose sanitizer run checks them on every case.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0
export UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:symbolize=0

pids=()
while read -r kind program; do
  [ -z "$only" ] || [ "$kind" = "$only" ] || continue
  out=build-fuzz/findings/$kind
  rm -rf "$out"
  mkdir -p "$out"
  echo "fuzzing $kind ($program) for $seconds s; log in $out/afl.log"
  afl-fuzz -i "$seeds" -o "$out" -x fuzz/pnm.dict -m none -t 1000 -V "$seconds" \
    -- "build-fuzz/builds/$program" @@ >"$out/afl.log" 2>&1 &
  pids+=($!)
done <build-fuzz/kinds

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

stat() { sed -n "s/^$1 *: *//p" "$2"; }
found=0
printf '\n%-18s %-9s %12s %16s %8s %8s %6s\n' kind program executions edges bitmap crashes hangs
while read -r kind program; do
  [ -z "$only" ] || [ "$kind" = "$only" ] || continue
  stats=build-fuzz/findings/$kind/default/fuzzer_stats
  if [ ! -f "$stats" ]; then
    echo "$kind: afl-fuzz wrote no statistics; see build-fuzz/findings/$kind/afl.log" >&2
    failed=1
    continue
  fi
  crashes=$(stat saved_crashes "$stats")
  hangs=$(stat saved_hangs "$stats")
  printf '%-18s %-9s %12s %16s %8s %8s %6s\n' "$kind" "$program" "$(stat execs_done "$stats")" \
    "$(stat edges_found "$stats")/$(stat total_edges "$stats")" "$(stat bitmap_cvg "$stats")" "$crashes" "$hangs"
  if [ "$crashes" != 0 ] || [ "$hangs" != 0 ]; then
    found=1
    ls build-fuzz/findings/"$kind"/default/crashes/id:* build-fuzz/findings/"$kind"/default/hangs/id:* 2>/dev/null || true
  fi
done <build-fuzz/kinds

[ "$failed" = 0 ] && [ "$found" = 0 ]
