#!/usr/bin/env bash
# Two builds of library_bench (bench/library_bench.cpp), say of the library
# before and after a change, run in turns on the same inputs, and the median
# of each figure over the rounds, with after/before: on a shared, noisy
# machine, turns keep both under the same load.
#
#   cmake --build build --target library_bench && cp build/bench/library_bench /tmp/after
#   (the same at the older commit, into /tmp/before)
#   bash bench/library_ab.sh [--rounds N] /tmp/before /tmp/after --small P5=FOLDER --large P2=FILE ...
#
# The arguments after the two programs are library_bench's (--runs, --large,
# --small). Each row is "LABEL KERNEL FIELD": memory and path are GB/s for a
# large file, microseconds an image for a set of small ones.
set -euo pipefail

rounds=6
if [ "${1:-}" = "--rounds" ]; then
  rounds=$2
  shift 2
fi
before=$1
after=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((round = 0; round < rounds; ++round)); do
  for which in before after; do
    program=$before
    [ "$which" = after ] && program=$after
    "$program" "$@" | sed "s/^/$which /" >>"$out"
  done
done
python3 - "$out" <<'PYTHON'
import collections, statistics, sys
figures = collections.defaultdict(list)
section = None
for line in open(sys.argv[1]):
    which, _, rest = line.partition(" ")
    fields = rest.split()
    if not fields:
        continue
    if fields[0] in ("file", "small"):
        section = fields[0]
        continue
    try:
        if section == "file" and len(fields) >= 6:
            key, memory, path = (fields[0], fields[2]), float(fields[3]), float(fields[4])
            figures[(key, "memory GB/s", which)].append(memory)
            figures[(key, "path GB/s", which)].append(path)
        elif section == "small" and len(fields) >= 7:
            key, memory, path = (fields[0], fields[3]), float(fields[4]), float(fields[5])
            figures[(key, "memory us", which)].append(memory)
            figures[(key, "path us", which)].append(path)
    except ValueError:
        continue
rows = sorted({(key, field) for key, field, _ in figures})
print(f"{'label':14} {'kernel':10} {'figure':12} {'before':>9} {'after':>9} {'after/before':>12}")
for key, field in rows:
    b = statistics.median(figures[(key, field, "before")])
    a = statistics.median(figures[(key, field, "after")])
    print(f"{key[0]:14} {key[1]:10} {field:12} {b:9.3f} {a:9.3f} {a / b:12.3f}")
PYTHON
