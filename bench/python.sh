#!/usr/bin/env bash
# Bench of the Python package pnmval (bench/python_bench.py says what it
# measures and the goals).
#
#   bench/python.sh            full run: a 100 MB P2 and two 100 MB P5 (max
#                              value 255, whose bytes need no comparison, and
#                              200) in memory, 100,000 small files
#   bench/python.sh --quick    small inputs, a smoke run of the whole bench
#
# Builds pnmval, the Python package and bench/memory_timer (Release, in
# build-bench-python/; CXX picks the compiler) for /usr/bin/python3, makes
# the inputs once in the cache folder outside the repository
# (PNMVAL_BENCH_CACHE, default ${XDG_CACHE_HOME:-~/.cache}/pnmval-bench, the
# one bench/run.sh uses), and runs python_bench.py with check_many at -j 1,
# 4 and $(nproc). Needs Debian's python3-dev, python3-dask and
# python3-distributed. Exit status 1 when a goal is missed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
quick=()
large_bytes=100000000
small_half=50000
runs=${PNMVAL_BENCH_RUNS:-7}
if [ "${1:-}" = "--quick" ]; then
  quick=(--quick)
  large_bytes=1000000
  small_half=500
  runs=${PNMVAL_BENCH_RUNS:-2}
elif [ $# -gt 0 ]; then
  echo "usage: bench/python.sh [--quick]" >&2
  exit 2
fi
cache=${PNMVAL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pnmval-bench}
case "$cache" in
  "$repo" | "$repo"/*) echo "bench: the cache folder must lie outside the repository" >&2; exit 2 ;;
esac
mkdir -p "$cache"

build=$repo/build-bench-python
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPNMVAL_PYTHON=ON >/dev/null
cmake --build "$build" --target pnmval pnmval_python pnmval_static -j"$(nproc)" >/dev/null
tools=$build/bench-tools
mkdir -p "$tools"
for tool in make_input make_small; do
  "${CC:-cc}" -O2 -Wall -Wextra -o "$tools/$tool" "$repo/bench/$tool.c"
done
"${CC:-cc}" -O2 -Wall -Wextra -I"$repo/include" -o "$tools/memory_timer" "$repo/bench/memory_timer.c" \
  "$build/library/libpnmval.a" -lpthread

# ---- Inputs, made once; a file or folder is only put in place once complete.
input() {  # input KIND BYTES -> prints the file's path (the names of bench/run.sh)
  local file=$cache/$1-$2.pnm
  if [ ! -f "$file" ]; then
    echo "bench: making $file" >&2
    "$tools/make_input" "$1" "$2" "$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}
p2=$(input p2 "$large_bytes")
p5=$(input p5-255 "$large_bytes")
p5_200=$(input p5-200 "$large_bytes")
# make_small writes at most 99,999 files: two folders of half each.
small=$cache/python-small-$((2 * small_half))
if [ ! -d "$small" ]; then
  echo "bench: making $small" >&2
  rm -rf "$small.part"
  mkdir -p "$small.part/a" "$small.part/b"
  "$tools/make_small" "$small_half" "$small.part/a"
  "$tools/make_small" "$small_half" "$small.part/b"
  mv "$small.part" "$small"
fi
small_list=$cache/python-small-$((2 * small_half)).list
find "$small" -type f -name '*.pgm' -print0 | sort -z >"$small_list"
cat "$p2" "$p5" "$p5_200" >/dev/null
find "$small" -type f -print0 | xargs -0 cat >/dev/null

PYTHONPATH=$build/python /usr/bin/python3 "$repo/bench/python_bench.py" "${quick[@]}" --rounds "$runs" \
  --timer "$tools/memory_timer" --batch "$build/batch/pnmval" --large "P2 plain" "$p2" --large "P5 255" "$p5" --large "P5 200" "$p5_200" \
  --small-list "$small_list" --small-folder "$small" --dask-script "$repo/examples/dask/check_tree.py" \
  --jobs 1 4 "$(nproc)"
