#!/usr/bin/env bash
# Fuzzes the checker in-process with libFuzzer for a fixed time, then
# reports; or, with --afl, the whole programs with AFL++ (fuzz/afl_run.sh).
#
#   bash fuzz/run.sh SECONDS [KIND]          e.g.  bash fuzz/run.sh 600
#   bash fuzz/run.sh --afl SECONDS [KIND]    AFL++ on the deliverables
#
# KIND is standard, accept_zero, print_diagnostics or long_lines; without it
# all four run in parallel, one libFuzzer process each, so the run takes
# about SECONDS of wall time and each kind gets SECONDS of fuzzing (and a core
# of its own when there are four). It builds the targets first with
# fuzz/build.sh, writes the seeds with fuzz/make_seeds.sh, and fuzzes with
# the dictionary fuzz/pnm.dict. Each kind starts from the seeds alone, so
# that runs compare; what it adds is kept in build-libfuzzer/corpus/KIND/,
# its log in build-libfuzzer/logs/KIND.log.
#
# At the end it prints, per kind: executions and executions a second;
# coverage as libFuzzer counts it (the instrumented edges reached, of all of
# them, the harness's own included, and its features); the corpus size; the
# checker's source lines and branches that the corpus reaches, of all of
# them, those that only other builds compile included (measured by replaying
# the corpus through a copy built for clang's source coverage); and the
# findings: every crash, sanitizer report, leak, timeout (an input checked
# for over 2 s: a hang) or out-of-memory, each saved as a file under
# build-libfuzzer/findings/KIND/.
# The status is 1 when there is any. Replay one with the kind's target,
# build-libfuzzer/fuzz/pnmval_fuzz_KIND FILE; once the fault is fixed, add the
# file's bytes as a row to the case table in tests/cli_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --afl ]; then
  shift
  exec bash fuzz/afl_run.sh "$@"
fi

usage="usage: fuzz/run.sh [--afl] SECONDS [KIND]"
seconds=${1:-}
only=${2:-}
case $seconds in
  '' | *[!0-9]* | 0) echo "$usage" >&2; exit 2 ;;
esac

bash fuzz/build.sh >/dev/null
kinds=build-libfuzzer/fuzz/kinds
if [ -n "$only" ] && ! grep -q "^$only " "$kinds"; then
  echo "unknown kind $only; the kinds are: $(awk '{ printf "%s ", $1 }' "$kinds")" >&2
  exit 2
fi

seeds=build-libfuzzer/seeds
rm -rf "$seeds"
bash fuzz/make_seeds.sh "$seeds"

# A UBSan finding with its stack; every finding is fatal (-fno-sanitize-recover)
# and libFuzzer saves the input that caused it.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
while read -r kind program target coverage_target; do
  [ -z "$only" ] || [ "$kind" = "$only" ] || continue
  corpus=build-libfuzzer/corpus/$kind
  findings=build-libfuzzer/findings/$kind
  log=build-libfuzzer/logs/$kind.log
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  echo "fuzzing $kind (as $program) for $seconds s; log in $log"
  "$target" -max_total_time="$seconds" -timeout=2 -dict=fuzz/pnm.dict -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1 &
  pids+=($!)
done <"$kinds"

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

# Source coverage of the checker (the harness and the system's headers left
# out): the corpus replayed once through the kind's coverage copy. Prints
# "LINES BRANCHES", each as reached/all; the annotated sources go to
# build-libfuzzer/coverage/KIND/sources.txt.
llvm_tools=$(dirname "$(readlink -f "$(command -v clang++)")")
source_coverage() {
  local kind=$1 coverage_target=$2 dir=build-libfuzzer/coverage/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  LLVM_PROFILE_FILE=$dir/replay.profraw "$coverage_target" -runs=0 "build-libfuzzer/corpus/$kind" "$seeds" \
    >"$dir/replay.log" 2>&1 || { echo "? ?"; return; }
  "$llvm_tools/llvm-profdata" merge -o "$dir/replay.profdata" "$dir/replay.profraw"
  local options=(-instr-profile="$dir/replay.profdata" -ignore-filename-regex='^/usr/|/fuzz/')
  "$llvm_tools/llvm-cov" show "$coverage_target" "${options[@]}" >"$dir/sources.txt"
  "$llvm_tools/llvm-cov" report "$coverage_target" "${options[@]}" |
    awk '$1 == "TOTAL" { printf "%d/%d %d/%d\n", $8 - $9, $8, $11 - $12, $11 }'
}

found=0
printf '\n%-18s %-9s %11s %7s %8s %8s %6s %8s %9s %8s\n' kind program executions exec/s edges features corpus lines branches findings
while read -r kind program target coverage_target; do
  [ -z "$only" ] || [ "$kind" = "$only" ] || continue
  log=build-libfuzzer/logs/$kind.log
  findings=build-libfuzzer/findings/$kind
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  total=$(sed -n 's/^INFO: Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log")
  # The last status line: "#N DONE cov: C ft: F corp: U/SIZE ..." (or the
  # last one before a finding ended the run).
  status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  units=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$status")
  read -r lines branches < <(source_coverage "$kind" "$coverage_target")
  count=$(find "$findings" -type f | wc -l)
  printf '%-18s %-9s %11s %7s %8s %8s %6s %8s %9s %8s\n' "$kind" "$program" "${executions:-?}" "${rate:-?}" \
    "${edges:-?}/${total:-?}" "${features:-?}" "${units:-?}" "$lines" "$branches" "$count"
  if [ "$count" != 0 ]; then
    found=1
    find "$findings" -type f
  fi
  if [ -z "$executions" ]; then
    echo "$kind: libFuzzer wrote no final statistics; see $log:" >&2
    tail -n 3 "$log" >&2
    failed=1
  fi
done <"$kinds"

[ "$failed" = 0 ] && [ "$found" = 0 ]
