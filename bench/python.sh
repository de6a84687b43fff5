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
# 2, 4, 8 and $(nproc). Needs Debian's python3-dev, python3-dask and
# python3-distributed. Exit status 1 when a goal is missed.
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_start "$@"
quick_argument=()
large_bytes=100000000
small_half=50000
if [ "$quick" = 1 ]; then
  quick_argument=(--quick)
  large_bytes=1000000
  small_half=500
  runs=${PNMVAL_BENCH_RUNS:-2}
fi

build=$repo/build-bench-python
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPNMVAL_PYTHON=ON >/dev/null
cmake --build "$build" --target pnmval pnmval_python pnmval_static -j"$build_jobs" >/dev/null
bench_tools "$build" make_input make_small
"${CC:-cc}" -O2 -Wall -Wextra -I"$repo/include" -o "$tools/memory_timer" "$repo/bench/memory_timer.c" \
  "$build/library/libpnmval.a" -lpthread

# ---- Inputs, made once (bench/common.sh).
p2=$(input p2 "$large_bytes")
p5=$(input p5-255 "$large_bytes")
p5_200=$(input p5-200 "$large_bytes")
small=$(small_set "$small_half" "" 2)
small_list=$small.list
find "$small" -type f -name '*.pgm' -print0 | sort -z >"$small_list"
cat "$p2" "$p5" "$p5_200" >/dev/null
find "$small" -type f -print0 | xargs -0 cat >/dev/null

PYTHONPATH=$build/python /usr/bin/python3 "$repo/bench/python_bench.py" "${quick_argument[@]}" --rounds "$runs" \
  --timer "$tools/memory_timer" --batch "$build/batch/pnmval" --large "P2 plain" "$p2" --large "P5 255" "$p5" --large "P5 200" "$p5_200" \
  --small-list "$small_list" --small-folder "$small" --dask-script "$repo/examples/dask/check_tree.py" \
  --jobs 1 2 4 8 "$(nproc)"
