#!/usr/bin/env bash
# Fuzzes libpnmval in-process with libFuzzer for a fixed time, then
# reports; or, with --afl, the whole programs with AFL++ (fuzz/afl_run.sh).
#
#   bash fuzz/run.sh SECONDS [KIND]          e.g.  bash fuzz/run.sh 600
#   bash fuzz/run.sh --afl SECONDS [KIND]    AFL++ on the deliverables
#
# KIND is a set of rules: standard, accept_zero or long_lines; without it
# all three run in parallel, one libFuzzer process at a time each, so the
# run takes about SECONDS of wall time and each kind gets SECONDS of
# fuzzing (and a core of its own when there are three). A kind's time is
# shared between the ASCII kernels this machine runs (avx512, avx2, x86-64-v2, sse2,
# portable, as the bench's probe answers; PNMVAL_FUZZ_KERNELS="NAME..."
# picks some): one libFuzzer run after the other on the same corpus, each
# with its kernel forced (PNMVAL_FUZZ_ASCII_KERNEL, read by the harness),
# each for its share of SECONDS (at least 1 s). It builds the targets first
# with fuzz/build.sh, writes the seeds with fuzz/make_seeds.sh, and fuzzes
# with the dictionary fuzz/pnm.dict. Each kind starts from the seeds alone,
# so that runs compare; what it adds is kept in build-libfuzzer/corpus/KIND/,
# the log of each run in build-libfuzzer/logs/KIND-KERNEL.log.
#
# At the end it prints, per kind and kernel: the run's seconds, executions
# and executions a second; coverage as libFuzzer counts it (the instrumented
# edges reached, of all those the kind's target can run, and its features);
# the corpus size; and the findings. Then per kind, over all its kernels:
# executions, executions a second, the corpus size, the library's source
# lines and branches that the corpus reaches, of all of them, those that
# only other rules compile included (measured by replaying the corpus with
# each kernel through a copy built for clang's source coverage), and the
# findings: every crash, sanitizer report, leak, broken invariant of the
# harness, timeout (an input checked for over 2 s: a hang) or out-of-memory,
# each saved as a file under build-libfuzzer/findings/KIND/, its name
# starting with the kernel. The status is 1 when there is any. Replay one
# with the kind's target and the kernel,
# PNMVAL_FUZZ_ASCII_KERNEL=KERNEL build-libfuzzer/fuzz/pnmval_fuzz_KIND FILE;
# once the fault is fixed, add the file's bytes as a row to the case table
# in tests/cli_test.cpp.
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

# The kernels, best first, that this machine runs.
probe=build-libfuzzer/bench/ascii_kernel_probe
kernels=()
for kernel in ${PNMVAL_FUZZ_KERNELS:-$("$probe" --all)}; do
  if "$probe" "$kernel"; then
    kernels+=("$kernel")
  elif [ -n "${PNMVAL_FUZZ_KERNELS:-}" ]; then
    echo "fuzz/run.sh: this machine does not run the kernel $kernel" >&2
    exit 2
  fi
done
# Kernel i's share of SECONDS: the remainder goes to the first ones.
share() {
  local count=${#kernels[@]}
  local part=$((seconds / count + ($1 < seconds % count ? 1 : 0)))
  echo $((part > 0 ? part : 1))
}

seeds=build-libfuzzer/seeds
rm -rf "$seeds"
bash fuzz/make_seeds.sh "$seeds"

# A UBSan finding with its stack; every finding is fatal (-fno-sanitize-recover)
# and libFuzzer saves the input that caused it.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One kind's runs, one kernel after the other; the status is 1 when any run
# ended early (a finding) or could not start.
fuzz_kind() {  # fuzz_kind KIND TARGET
  local kind=$1 target=$2 status=0 i=0 kernel
  for kernel in "${kernels[@]}"; do
    PNMVAL_FUZZ_ASCII_KERNEL=$kernel "$target" -max_total_time="$(share $i)" -timeout=2 -dict=fuzz/pnm.dict \
      -print_final_stats=1 -artifact_prefix="build-libfuzzer/findings/$kind/$kernel-" \
      "build-libfuzzer/corpus/$kind" "$seeds" >"build-libfuzzer/logs/$kind-$kernel.log" 2>&1 || status=1
    i=$((i + 1))
  done
  return $status
}

pids=()
while read -r kind program target coverage_target; do
  [ -z "$only" ] || [ "$kind" = "$only" ] || continue
  rm -rf "build-libfuzzer/corpus/$kind" "build-libfuzzer/findings/$kind" build-libfuzzer/logs/"$kind"-*.log
  mkdir -p "build-libfuzzer/corpus/$kind" "build-libfuzzer/findings/$kind" build-libfuzzer/logs
  echo "fuzzing $kind (the rules of $program) for $seconds s, kernels ${kernels[*]}; logs in build-libfuzzer/logs/$kind-KERNEL.log"
  fuzz_kind "$kind" "$target" &
  pids+=($!)
done <"$kinds"

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

# Source coverage of the library (the harness and the system's headers left
# out): the corpus replayed once with each kernel through the kind's
# coverage copy, the profiles merged. Prints "LINES BRANCHES", each as
# reached/all; the annotated sources go to
# build-libfuzzer/coverage/KIND/sources.txt.
llvm_tools=$(dirname "$(readlink -f "$(command -v clang++)")")
source_coverage() {
  local kind=$1 coverage_target=$2 dir=build-libfuzzer/coverage/$1 kernel
  rm -rf "$dir"
  mkdir -p "$dir"
  for kernel in "${kernels[@]}"; do
    PNMVAL_FUZZ_ASCII_KERNEL=$kernel LLVM_PROFILE_FILE=$dir/replay-$kernel.profraw "$coverage_target" -runs=0 \
      "build-libfuzzer/corpus/$kind" "$seeds" >"$dir/replay-$kernel.log" 2>&1 || { echo "? ?"; return; }
  done
  "$llvm_tools/llvm-profdata" merge -o "$dir/replay.profdata" "$dir"/replay-*.profraw
  local options=(-instr-profile="$dir/replay.profdata" -ignore-filename-regex='^/usr/|/fuzz/')
  "$llvm_tools/llvm-cov" show "$coverage_target" "${options[@]}" >"$dir/sources.txt"
  "$llvm_tools/llvm-cov" report "$coverage_target" "${options[@]}" |
    awk '$1 == "TOTAL" { printf "%d/%d %d/%d\n", $8 - $9, $8, $11 - $12, $11 }'
}

found=0
format='%-12s %-9s %-10s %5s %11s %7s %10s %8s %6s %9s %8s %8s\n'
# shellcheck disable=SC2059
printf "\n$format" kind program kernel s executions exec/s edges features corpus lines branches findings
while read -r kind program target coverage_target; do
  [ -z "$only" ] || [ "$kind" = "$only" ] || continue
  findings=build-libfuzzer/findings/$kind
  total_executions=0
  total_time=0
  i=0
  for kernel in "${kernels[@]}"; do
    log=build-libfuzzer/logs/$kind-$kernel.log
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    total=$(sed -n 's/^INFO: Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log")
    # The last status line: "#N DONE cov: C ft: F corp: U/SIZE ..." (or the
    # last one before a finding ended the run).
    status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
    units=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$status")
    count=$(find "$findings" -type f -name "$kernel-*" | wc -l)
    # shellcheck disable=SC2059
    printf "$format" "$kind" "$program" "$kernel" "$(share $i)" "${executions:-?}" "${rate:-?}" \
      "${edges:-?}/${total:-?}" "${features:-?}" "${units:-?}" - - "$count"
    if [ -z "$executions" ]; then
      echo "$kind, $kernel: libFuzzer wrote no final statistics; see $log:" >&2
      tail -n 3 "$log" >&2
      failed=1
    elif [ "${rate:-0}" -gt 0 ]; then
      total_executions=$((total_executions + executions))
      total_time=$(awk -v t="$total_time" -v e="$executions" -v r="$rate" 'BEGIN { print t + e / r }')
    fi
    i=$((i + 1))
  done
  read -r lines branches < <(source_coverage "$kind" "$coverage_target")
  count=$(find "$findings" -type f | wc -l)
  rate=$(awk -v e="$total_executions" -v t="$total_time" 'BEGIN { if (t > 0) printf "%.0f", e / t; else print "?" }')
  # shellcheck disable=SC2059
  printf "$format" "$kind" "$program" all "$seconds" "$total_executions" "$rate" - - \
    "$(find "build-libfuzzer/corpus/$kind" -type f | wc -l)" "$lines" "$branches" "$count"
  if [ "$count" != 0 ]; then
    found=1
    find "$findings" -type f
  fi
done <"$kinds"

[ "$failed" = 0 ] && [ "$found" = 0 ]
