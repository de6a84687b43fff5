# Set-up shared by bench/run.sh, bench/batch.sh and bench/python.sh, sourced
# by each after `set -euo pipefail`:
#
#   . "$(dirname "$0")/common.sh"
#   bench_start "$@"                      # takes --quick or nothing
#   bench_tools "$build" TOOL...          # bench/TOOL.c into $build/bench-tools
#
# bench_start sets repo (the repository's root), quick (1 with --quick, else
# 0) and cache, the folder the inputs are made in once: PNMVAL_BENCH_CACHE,
# default ${XDG_CACHE_HOME:-~/.cache}/pnmval-bench, and its quick/ folder for
# a quick run. It must lie outside the repository; it is made if missing.
# build_jobs: the builds' parallel jobs (PNMVAL_BENCH_JOBS, default nproc).
# The sizes and counts a quick run scales down: runs, the rounds of a figure
# (PNMVAL_BENCH_RUNS, default 7, 3 quick), startup_runs (2000, 200 quick)
# and scale, what the large inputs' sizes are divided by (1, 256 quick);
# mib is 1 MiB in bytes.
# bench_tools sets tools. input, small_set and tiny_input make the inputs
# the scripts share, each put in place only once complete, so that a run
# cut short leaves no half-made input behind.

bench_start() {
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  quick=0
  if [ "${1:-}" = "--quick" ]; then
    quick=1
  elif [ $# -gt 0 ]; then
    echo "usage: bench/$(basename "$0") [--quick]" >&2
    exit 2
  fi
  cache=${PNMVAL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pnmval-bench}
  [ "$quick" = 1 ] && cache=$cache/quick
  case "$cache" in
    "$repo" | "$repo"/*) echo "bench: the cache folder must lie outside the repository" >&2; exit 2 ;;
  esac
  mkdir -p "$cache"
  build_jobs=${PNMVAL_BENCH_JOBS:-$(nproc)}
  mib=$((1024 * 1024))
  runs=${PNMVAL_BENCH_RUNS:-7}
  startup_runs=2000
  scale=1
  if [ "$quick" = 1 ]; then
    runs=${PNMVAL_BENCH_RUNS:-3}
    startup_runs=200
    scale=256
  fi
}

bench_tools() {  # bench_tools BUILD TOOL...: each bench/TOOL.c built into BUILD/bench-tools
  tools=$1/bench-tools
  shift
  mkdir -p "$tools"
  local tool
  for tool in "$@"; do
    "${CC:-cc}" -O2 -Wall -Wextra -pthread -o "$tools/$tool" "$repo/bench/$tool.c"
  done
}

input() {  # input KIND BYTES -> prints the path of a file from make_input
  local file=$cache/$1-$2.pnm
  if [ ! -f "$file" ]; then
    echo "bench: making $file" >&2
    "$tools/make_input" "$1" "$2" "$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

small_set() {  # small_set COUNT [FORMAT [PARTS]] -> prints the folder of COUNT small files from make_small
  # FORMAT p1 to p6 (make_small's default: p5); with PARTS, the folder holds
  # PARTS folders 1, 2, ... of COUNT files each (make_small writes at most
  # 99,999 files to a folder).
  local count=$1 format=${2:-} parts=${3:-} folder part
  folder=$cache/small${format:+-$format}-$count${parts:+-x$parts}
  if [ ! -d "$folder" ]; then
    echo "bench: making $folder" >&2
    rm -rf "$folder.part"
    mkdir -p "$folder.part"
    if [ -z "$parts" ]; then
      "$tools/make_small" "$count" "$folder.part" ${format:+"$format"}
    else
      for part in $(seq "$parts"); do
        mkdir "$folder.part/$part"
        "$tools/make_small" "$count" "$folder.part/$part" ${format:+"$format"}
      done
    fi
    mv "$folder.part" "$folder"
  fi
  echo "$folder"
}

tiny_input() {  # prints the path of a 100-byte P5: 12 header bytes and 88 samples
  local file=$cache/tiny-100.pgm
  if [ ! -f "$file" ]; then
    { printf 'P5\n88 1\n255\n'; head -c 88 /dev/zero; } >"$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}
