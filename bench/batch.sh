#!/usr/bin/env bash
# Bench of pnmval, the batch program, and of the twelve programs against the
# commit before the checker's state moved per thread.
#
#   bench/batch.sh            full run (10,000 small files, a 1 GiB P5, a 100 MB P2)
#   bench/batch.sh --quick    small inputs, a smoke run of the whole bench
#
# Builds pnmval and pnmval01 (Release, in build-bench/; CXX picks the
# compiler), and pnmval01 of the base commit (PNMVAL_BENCH_BASE, default
# 5cad1d9, from `git archive`, in the cache), makes its inputs once in the
# cache folder outside the repository (PNMVAL_BENCH_CACHE, default
# ${XDG_CACHE_HOME:-~/.cache}/pnmval-bench, the one bench/run.sh uses), and
# prints, from one run:
#   - 10,000 small P5 files (1 to 64 pixels square): `pnmval -q FILE...`
#     against `xargs -P$(nproc) -n1 pnmval01` on the same names, and files a
#     second for -j 1 to -j $(nproc);
#   - 99,999 small P5 files: `pnmval -q -j N --files0-from=LIST` in each
#     way of reading (PNMVAL_READ=uring where the machine offers it, and
#     threads) against bench/bare_loop.c (open, read and close on N threads,
#     checking nothing) on the same list, for N = 1, 2, 4, 8 and $(nproc)
#     (goals: io_uring 1.3 x the loop at N = 1, 4 and 8 and 1.0 x at every
#     N; threads 1.15 x at N = 8 and 0.9 x at every N; the way chosen never
#     falls as N rises but as the loop does), the default way against
#     pnmval of the commit before the ring read files of every size
#     (PNMVAL_BENCH_ENGINE_BASE, default 566628d; goal: at least 1.0 x at
#     N = 1, 4 and 8), the same with the page cache
#     dropped before each run where /proc/sys/vm/drop_caches may be written
#     (goal: the way chosen at least the loop), and `--format=json` against
#     text on the same run;
#   - collections of real sizes (P6 files of 12, 48 and 192 KiB, and a mix
#     from 300 B to 1 MiB): each way of reading against the bare loop that
#     reads each file to its end, at -j 1, 4, 8 and $(nproc);
#   - pnmval's peak memory on a list of 10,000,000 names and on a list
#     holding one name of 300 MB without a NUL (goal: under 16 MiB each);
#   - one large file, binary 1 GiB P5 and plain 100 MB P2: `pnmval FILE`
#     against `pnmval01 FILE`;
#   - pnmval01 against the base commit's pnmval01 on the inputs of
#     bench/run.sh and on a 100-byte image, with each one's ratio to cat.
# Each figure is the median of PNMVAL_BENCH_RUNS rounds (default 7; 3 for the
# xargs runs) in which the compared commands alternate. The full run exits
# with status 1 when a goal is missed.
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_start "$@"
xargs_runs=3
small_count=10000
base=${PNMVAL_BENCH_BASE:-5cad1d9}
if [ "$quick" = 1 ]; then
  xargs_runs=1
  small_count=300
fi
jobs_max=$(nproc)

# ---- Build
build=$repo/build-bench
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target pnmval pnmval01 -j"$build_jobs" >/dev/null
pnmval=$build/batch/pnmval
pnmval01=$build/builds/pnmval01
bench_tools "$build" measure bytesum make_input make_small
"${CC:-cc}" -O2 -Wall -Wextra -pthread -o "$tools/bare_loop" "$repo/bench/bare_loop.c"

# A program of an earlier commit, built once with the same compiler:
# base_program COMMIT TARGET PATH-IN-BUILD -> prints the program's path.
base_program() {
  local commit folder
  commit=$(git -C "$repo" rev-parse --short=7 "$1^{commit}")
  folder=$cache/base-$commit-$(basename "${CXX:-c++}")
  if [ ! -x "$folder/build/$3" ]; then
    echo "bench: building $2 of $commit in $folder" >&2
    rm -rf "$folder"
    mkdir -p "$folder/source"
    git -C "$repo" archive "$commit" | tar -x -C "$folder/source"
    cmake -S "$folder/source" -B "$folder/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  fi
  [ -x "$folder/build/$3" ] || cmake --build "$folder/build" --target "$2" -j"$build_jobs" >/dev/null
  echo "$folder/build/$3"
}
base_commit=$(git -C "$repo" rev-parse --short=7 "$base^{commit}")
base_pnmval01=$(base_program "$base" pnmval01 builds/pnmval01)
# pnmval as it was before the engine read files of every size through the
# ring, for the small files' goal: no fewer files a second than then.
# (Not in a quick run, which would spend its time on that build.)
engine_base=${PNMVAL_BENCH_ENGINE_BASE:-566628d}
[ "$quick" = 1 ] || engine_base_pnmval=$(base_program "$engine_base" pnmval batch/pnmval)

# ---- Inputs, made once (bench/common.sh).
small=$(small_set "$small_count")
small_files=("$small"/small-*.pgm)
small_list=$cache/small-$small_count.list
printf '%s\0' "${small_files[@]}" >"$small_list"
loop_count=99999
[ "$quick" = 1 ] && loop_count=3000
loop_small=$(small_set "$loop_count")
loop_list=$cache/small-$loop_count.list
printf '%s\0' "$loop_small"/small-*.pgm >"$loop_list"
tiny=$(tiny_input)

measure() { "$tools/measure" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
missed=0
verdict() {  # verdict VALUE LIMIT at-least|at-most
  if [ "$quick" = 1 ]; then echo "-"; return; fi
  if awk -v v="$1" -v l="$2" -v w="$3" 'BEGIN { exit !(w == "at-least" ? v >= l : v <= l) }'; then
    echo yes
  else
    echo NO
  fi
}
judge() {  # judge VALUE LIMIT at-least|at-most: the verdict, noted when missed
  met=$(verdict "$@")
  [ "$met" = NO ] && missed=1
  return 0
}

echo "pnmval bench: $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $jobs_max CPUs,"
echo "  $("${CXX:-c++}" --version | head -1), median of $runs rounds, cache $cache"
[ "$quick" = 1 ] && echo "  quick run: small inputs, goals not judged"
echo

# ---- Many small files
cat "${small_files[@]}" >/dev/null
read -r b x < <(measure "$xargs_runs" -- "$pnmval" -q "${small_files[@]}" \
  -- xargs -0 -a "$small_list" -P"$jobs_max" -n1 "$pnmval01" | awk 'NR == 1 { b = $1 } NR == 2 { x = $1 } END { print b, x }')
speedup=$(ratio "$x" "$b")
printf '%-44s %9s %9s %4s\n' "$small_count small P5 files" seconds "files/s" ""
printf '%-44s %9.3f %9.0f\n' "pnmval -q FILE..." "$b" "$(awk -v n="$small_count" -v t="$b" 'BEGIN { print n / t }')"
printf '%-44s %9.3f %9.0f\n' "xargs -P$jobs_max -n1 pnmval01" "$x" "$(awk -v n="$small_count" -v t="$x" 'BEGIN { print n / t }')"
judge "$speedup" 50 at-least
printf '%-44s %9s x  goal >= 50 x: %s\n' "pnmval -q against xargs" "$speedup" "$met"
echo
printf '%-6s %9s %9s %9s\n' "-j" seconds "files/s" "x -j 1"
one=""
for ((j = 1; j <= jobs_max; j++)); do
  t=$(measure "$runs" -- "$pnmval" -q -j "$j" "${small_files[@]}" | awk '{ print $1 }')
  [ -z "$one" ] && one=$t
  printf '%-6s %9.4f %9.0f %9s\n' "$j" "$t" "$(awk -v n="$small_count" -v t="$t" 'BEGIN { print n / t }')" "$(ratio "$one" "$t")"
done
echo

# ---- Against a bare loop of open, read and close on the same files, in each
# way of reading: io_uring (where this machine offers it) and the threads'
# fallback, forced by PNMVAL_READ. measure puts the variable in the child's
# environment itself: an env(1) before pnmval alone would add an exec, about
# 0.5 ms, to its runs and not to the loop's. The default way is pnmval with
# no PNMVAL_READ at all.
unset PNMVAL_READ
find "$loop_small" -type f -exec cat {} + >/dev/null
if env PNMVAL_READ=uring "$pnmval" -q "$tiny" 2>/dev/null; then
  uring=yes
  chosen=uring
else
  uring=no
  chosen=threads
fi
echo "pnmval reads through: $chosen (io_uring here: $uring)"
printf '%-6s %12s %12s %6s %-10s %-12s %12s %6s %-10s\n' "-j" "bare loop/s" "uring/s" ratio "goal" "never falls" \
  "threads/s" ratio "goal"
last_rate=0
last_bare_rate=0
for j in $(printf '%s\n' 1 2 4 8 "$jobs_max" | awk -v m="$jobs_max" '$1 <= m' | sort -n -u); do
  ways=(-- PNMVAL_READ=threads "$pnmval" -q -j "$j" --files0-from="$loop_list")
  [ "$uring" = yes ] && ways+=(-- PNMVAL_READ=uring "$pnmval" -q -j "$j" --files0-from="$loop_list")
  read -r l t u < <(measure "$runs" -- "$tools/bare_loop" "$j" "$loop_list" "${ways[@]}" |
    awk 'NR == 1 { l = $1 } NR == 2 { t = $1 } NR == 3 { u = $1 } END { print l, t, (u == "" ? "-" : u) }')
  bare_rate=$(awk -v n="$loop_count" -v t="$l" 'BEGIN { printf "%.0f", n / t }')
  # Goals: io_uring at least 1.3 x the loop at -j 1, 4 and 8 and 1.0 x at
  # every -j; the threads' way at least 1.15 x at -j 8 and 0.9 x at every -j.
  goal_uring=1.0
  case $j in 1 | 4 | 8) goal_uring=1.3 ;; esac
  goal_threads=0.9
  [ "$j" = 8 ] && goal_threads=1.15
  rt=$(ratio "$l" "$t")
  judge "$rt" "$goal_threads" at-least
  met_threads=">= $goal_threads: $met"
  threads_rate=$(awk -v n="$loop_count" -v t="$t" 'BEGIN { printf "%.0f", n / t }')
  if [ "$u" = - ]; then
    ru=- uring_rate=- met_uring=- met_falls=-
    rate=$threads_rate
  else
    ru=$(ratio "$l" "$u")
    judge "$ru" "$goal_uring" at-least
    met_uring=">= $goal_uring: $met"
    uring_rate=$(awk -v n="$loop_count" -v t="$u" 'BEGIN { printf "%.0f", n / t }')
    rate=$uring_rate
  fi
  # The way chosen: at least the figure for fewer threads, within 5 % (the
  # rounds' noise), less as much as the bare loop itself fell there: a fall
  # the loop shows too is the system's, not pnmval's.
  judge "$rate" "$(awk -v r="$last_rate" -v b="$bare_rate" -v lb="$last_bare_rate" \
    'BEGIN { f = lb > 0 && b < lb ? b / lb : 1; print r * f * 0.95 }')" at-least
  met_falls=$met
  [ "$last_bare_rate" -gt 0 ] && [ "$bare_rate" -lt "$last_bare_rate" ] && met_falls="$met (loop fell)"
  printf '%-6s %12s %12s %6s %-10s %-12s %12s %6s %-10s\n' "$j" "$bare_rate" "$uring_rate" "$ru" "$met_uring" \
    "$met_falls" "$threads_rate" "$rt" "$met_threads"
  last_rate=$rate
  last_bare_rate=$bare_rate
done
echo "(ratio: pnmval's files a second over the bare loop's, each the median of $runs rounds)"
[ "$quick" = 1 ] && echo "against $engine_base: not in a quick run"
[ "$quick" = 1 ] || printf '%-6s %14s %12s %6s %s\n' "-j" "$engine_base/s" "this/s" ratio "goal: >= 1.0"
for j in 1 4 8; do
  [ "$quick" = 0 ] && [ "$j" -le "$jobs_max" ] || continue
  read -r o n < <(measure "$runs" -- "$engine_base_pnmval" -q -j "$j" --files0-from="$loop_list" \
    -- "$pnmval" -q -j "$j" --files0-from="$loop_list" | awk 'NR == 1 { o = $1 } NR == 2 { n = $1 } END { print o, n }')
  r=$(ratio "$o" "$n")
  judge "$r" 1.0 at-least
  printf '%-6s %14.0f %12.0f %6s %s\n' "$j" "$(awk -v c="$loop_count" -v t="$o" 'BEGIN { print c / t }')" \
    "$(awk -v c="$loop_count" -v t="$n" 'BEGIN { print c / t }')" "$r" "$met"
done
[ "$quick" = 1 ] || echo "(the default way, this commit against $engine_base, the median of $runs rounds)"

# ---- Collections of real sizes: P6 files of 12 KiB (64 x 64), 48 KiB
# (128 x 128) and 192 KiB (256 x 256), and a mix from 300 B to 1 MiB,
# against the bare loop that reads each file to its end in 128 KiB reads,
# in each way of reading. Goals: the default way at least 1.2 / 1.1 / 1.0 x
# the loop at -j 1, 4 and 8 on the 12 / 48 / 192 KiB files (and the mix
# held to 1.0), at least 1.0 x at the machine's cores, and never more than
# 0.05 below the threads' way.
collection() {  # collection NAME COUNT SIDE|mix -> prints the list of its files, made once
  local folder=$cache/collection-$1-$2
  if [ ! -f "$folder.list" ]; then
    rm -rf "$folder"
    mkdir -p "$folder"
    python3 - "$folder" "$2" "$3" <<'PY'
import os, random, sys
folder, count, side = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(31)
names = []
for i in range(count):
    if side == "mix":  # sizes spread evenly on a log scale from 300 B to 1 MiB
        size = int(300 * (1024 * 1024 / 300) ** rng.random())
        width = max(1, (size - 16) // 3)
        data = b"P6\n%d 1\n255\n" % width + bytes([i % 251]) * (3 * width)
    else:
        width = int(side)
        data = b"P6\n%d %d\n255\n" % (width, width) + bytes([i % 251]) * (3 * width * width)
    name = os.path.join(folder, "%06d.ppm" % i)
    with open(name, "wb") as file:
        file.write(data)
    names.append(name)
with open(folder + ".list", "wb") as file:
    file.write(b"".join(name.encode() + b"\0" for name in names))
PY
  fi
  echo "$folder.list"
}
if [ "$quick" = 1 ]; then
  collections=("12KiB 200 64" "48KiB 200 128" "192KiB 100 256" "mix 100 mix")
else
  collections=("12KiB 20000 64" "48KiB 20000 128" "192KiB 4000 256" "mix 4000 mix")
fi
echo
printf '%-8s %-4s %11s %11s %6s %11s %6s %11s %6s %-22s\n' collection "-j" "loop/s" "default/s" ratio "threads/s" \
  ratio "uring/s" ratio "goal (default)"
for row in "${collections[@]}"; do
  read -r cname ccount cside <<<"$row"
  clist=$(collection "$cname" "$ccount" "$cside")
  xargs -0 -a "$clist" cat >/dev/null
  for j in $(printf '%s\n' 1 4 8 "$jobs_max" | awk -v m="$jobs_max" '$1 <= m' | sort -n -u); do
    ways=(-- "$pnmval" -q -j "$j" --files0-from="$clist"
      -- PNMVAL_READ=threads "$pnmval" -q -j "$j" --files0-from="$clist")
    [ "$uring" = yes ] && ways+=(-- PNMVAL_READ=uring "$pnmval" -q -j "$j" --files0-from="$clist")
    read -r l d t u < <(measure "$runs" -- "$tools/bare_loop" "$j" "$clist" whole "${ways[@]}" |
      awk 'NR == 1 { l = $1 } NR == 2 { d = $1 } NR == 3 { t = $1 } NR == 4 { u = $1 }
           END { print l, d, t, (u == "" ? "-" : u) }')
    rate() { awk -v n="$ccount" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
    rd=$(ratio "$l" "$d")
    rt=$(ratio "$l" "$t")
    goal=1.0
    if [ "$j" != "$jobs_max" ]; then
      case $cname in 12KiB) goal=1.2 ;; 48KiB) goal=1.1 ;; esac
    fi
    judge "$rd" "$goal" at-least
    met_goal=">= $goal: $met"
    judge "$rd" "$(awk -v r="$rt" 'BEGIN { print r - 0.05 }')" at-least
    met_goal="$met_goal, vs threads: $met"
    if [ "$u" = - ]; then
      ur=- ru=-
    else
      ur=$(rate "$u") ru=$(ratio "$l" "$u")
    fi
    printf '%-8s %-4s %11s %11s %6s %11s %6s %11s %6s %-22s\n' "$cname" "$j" "$(rate "$l")" "$(rate "$d")" "$rd" \
      "$(rate "$t")" "$rt" "$ur" "$ru" "$met_goal"
  done
done
echo "(ratio: pnmval's files a second over the whole-file bare loop's, each the median of $runs rounds)"

# The same files with the page cache dropped before each run (as root, where
# /proc/sys/vm/drop_caches may be written; never in a quick run): at least
# the bare loop at the same -j. Timed here, not by measure, whose first
# round would fill the cache.
cold_jobs=$(printf '%s\n' 1 8 "$jobs_max" | awk -v m="$jobs_max" '$1 <= m' | sort -n -u)
if [ "$quick" = 0 ] && { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  cold_runs=3
  cold() {  # cold COMMAND...: median seconds of cold_runs runs, each on a dropped cache
    local r start times=()
    for ((r = 0; r < cold_runs; ++r)); do
      sync
      echo 3 >/proc/sys/vm/drop_caches
      start=$(date +%s.%N)
      "$@" >/dev/null
      times+=("$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
  }
  printf '%-6s %12s %12s %6s %12s %6s %s\n' "cold -j" "bare loop/s" "uring/s" ratio "threads/s" ratio \
    "goal: the way chosen >= 1.0"
  for j in $cold_jobs; do
    l=$(cold "$tools/bare_loop" "$j" "$loop_list")
    t=$(cold env PNMVAL_READ=threads "$pnmval" -q -j "$j" --files0-from="$loop_list")
    u=-
    [ "$uring" = yes ] && u=$(cold env PNMVAL_READ=uring "$pnmval" -q -j "$j" --files0-from="$loop_list")
    rt=$(ratio "$l" "$t")
    ru=-
    uring_rate=-
    [ "$u" != - ] && ru=$(ratio "$l" "$u") && uring_rate=$(awk -v n="$loop_count" -v t="$u" 'BEGIN { printf "%.0f", n / t }')
    if [ "$chosen" = uring ]; then judge "$ru" 1.0 at-least; else judge "$rt" 1.0 at-least; fi
    printf '%-6s %12.0f %12s %6s %12.0f %6s %s\n' "$j" "$(awk -v n="$loop_count" -v t="$l" 'BEGIN { print n / t }')" \
      "$uring_rate" "$ru" "$(awk -v n="$loop_count" -v t="$t" 'BEGIN { print n / t }')" "$rt" "$met"
  done
  echo "(page cache, dentries and inodes dropped before each run; median of $cold_runs runs)"
  cat "$loop_list" >/dev/null
  find "$loop_small" -type f -exec cat {} + >/dev/null
elif [ "$quick" = 1 ]; then
  echo "cold cache: not in a quick run"
else
  echo "cold cache: not measured, /proc/sys/vm/drop_caches cannot be written here (not root, or a container)"
fi
read -r text_t json_t < <(measure "$runs" -- "$pnmval" -j "$jobs_max" --files0-from="$loop_list" \
  -- "$pnmval" --format=json -j "$jobs_max" --files0-from="$loop_list" | awk 'NR == 1 { t = $1 } NR == 2 { j = $1 } END { print t, j }')
r=$(ratio "$json_t" "$text_t")
judge "$r" 1.1 at-most
printf '%-44s %9.4f s, text %9.4f s: %s x  goal <= 1.1: %s\n' "--format=json, a record a file, -j $jobs_max" "$json_t" \
  "$text_t" "$r" "$met"
echo

# ---- Bounded memory, whatever the list holds
many_names=10000000
long_name=300000000
if [ "$quick" = 1 ]; then
  many_names=100000
  long_name=3000000
fi
many_list=$cache/names-$many_names.list
long_list=$cache/name-$long_name.list
if [ ! -f "$many_list" ]; then
  echo "bench: making $many_list" >&2
  # yes, outside the pipeline, whose SIGPIPE pipefail would count.
  head -c $((many_names * 6)) < <(yes s.pgm) | tr '\n' '\0' >"$many_list.part"
  mv "$many_list.part" "$many_list"
fi
if [ ! -f "$long_list" ]; then
  echo "bench: making $long_list" >&2
  head -c "$long_name" /dev/zero | tr '\0' n >"$long_list.part"
  mv "$long_list.part" "$long_list"
fi
cp "$loop_small/small-00000.pgm" "$cache/s.pgm"
printf '%-44s %12s %s\n' "pnmval's peak memory" "KiB" "goal < 16 MiB"
read -r _ _ kib < <(measure 1 -- sh -c 'cd "$1" && exec "$2" -q --files0-from="$3"' sh "$cache" "$pnmval" "$many_list")
judge "$kib" 16384 at-most
printf '%-44s %12s %s\n' "a list of $many_names names" "$kib" "$met"
# That name is too long: status 1, the one this run must give.
read -r _ _ kib < <(measure 1 -- sh -c '"$1" --files0-from="$2" >/dev/null; [ $? = 1 ]' sh "$pnmval" "$long_list")
judge "$kib" 16384 at-most
printf '%-44s %12s %s\n' "a list of one name of $long_name bytes" "$kib" "$met"
echo

# ---- One large file
printf '%-16s %9s %9s %9s %-12s %4s\n' file MiB pnmval pnmval01 "x pnmval01" goal
large() {  # large LABEL KIND BYTES
  local file size p o r
  file=$(input "$2" $(($3 / scale)))
  cat "$file" >/dev/null
  size=$(stat -c %s "$file")
  read -r p o < <(measure "$runs" -- "$pnmval" "$file" -- "$pnmval01" "$file" | awk 'NR == 1 { p = $1 } NR == 2 { o = $1 } END { print p, o }')
  r=$(ratio "$p" "$o")
  judge "$r" 1.1 at-most
  printf '%-16s %9.1f %9.3f %9.3f %-12s %s\n' "$1" "$(awk -v s="$size" -v m="$mib" 'BEGIN { print s / m }')" "$p" "$o" \
    "$r" "<= 1.1: $met"
}
large "P5 255" p5-255 $((1024 * mib))
large "P2 plain" p2 100000000
echo

# ---- The twelve programs against the base commit
printf '%-16s %9s %9s %9s %-9s %7s %7s %7s %7s %4s\n' file "pnmval01" "$base_commit" against "" "ratio" "base" change \
  "x base" "<=0.1"
against_base() {  # against_base LABEL KIND BYTES cat|loop: the ratio bench/run.sh judges, for both
  local file n o c rn ro d reference
  file=$(input "$2" $(($3 / scale)))
  cat "$file" >/dev/null
  if [ "$4" = loop ]; then reference=("$tools/bytesum" "$file"); else reference=(cat "$file"); fi
  read -r n o c < <(measure "$runs" -- "$pnmval01" "$file" -- "$base_pnmval01" "$file" -- "${reference[@]}" |
    awk 'NR == 1 { n = $1 } NR == 2 { o = $1 } NR == 3 { c = $1 } END { print n, o, c }')
  rn=$(ratio "$n" "$c")
  ro=$(ratio "$o" "$c")
  d=$(awk -v a="$rn" -v b="$ro" 'BEGIN { printf "%+.2f", a - b }')
  judge "$d" 0.1 at-most
  printf '%-16s %9.3f %9.3f %9.3f %-9s %7s %7s %7s %7s %4s\n' "$1" "$n" "$o" "$c" "$4" "$rn" "$ro" "$d" \
    "$(ratio "$n" "$o")" "$met"
}
against_base "P5 255" p5-255 $((1024 * mib)) cat
against_base "P6 255" p6-255 $((1024 * mib)) cat
against_base "P5 200" p5-200 $((1024 * mib)) cat
against_base "P5 65535 16-bit" p5-65535 $((512 * mib)) cat
against_base "P5 1000 16-bit" p5-1000 $((512 * mib)) cat
against_base "P4" p4 $((256 * mib)) cat
against_base "P1 plain" p1 100000000 loop
against_base "P2 plain" p2 100000000 loop
against_base "P3 plain" p3 100000000 loop
read -r n o t < <(measure "$startup_runs" -- "$pnmval01" "$tiny" -- "$base_pnmval01" "$tiny" -- /bin/true |
  awk 'NR == 1 { n = $1 } NR == 2 { o = $1 } NR == 3 { t = $1 } END { print n, o, t }')
rn=$(ratio "$n" "$t")
ro=$(ratio "$o" "$t")
d=$(awk -v a="$rn" -v b="$ro" 'BEGIN { printf "%+.2f", a - b }')
judge "$d" 0.1 at-most
printf '%-16s %7.0fus %7.0fus %7.0fus %-9s %7s %7s %7s %7s %4s\n' "100-byte P5" "$(awk -v x="$n" 'BEGIN { print x * 1e6 }')" \
  "$(awk -v x="$o" 'BEGIN { print x * 1e6 }')" "$(awk -v x="$t" 'BEGIN { print x * 1e6 }')" true "$rn" "$ro" "$d" \
  "$(ratio "$n" "$o")" "$met"
echo "(seconds; against: cat FILE, the byte loop of bench/run.sh, or /bin/true; ratio and base: each"
echo " pnmval01's time over that, as bench/run.sh gives it; change: the first less the second;"
echo " x base: this pnmval01's time over the base's)"

if [ "$quick" = 0 ] && [ "$missed" = 1 ]; then
  echo
  echo "bench: a goal was missed"
  exit 1
fi
