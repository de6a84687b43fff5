#!/usr/bin/env bash
# Throughput, memory and start-up benchmark of pnmval01.
#
#   bench/run.sh            full run (inputs of about 5 GB, made once)
#   bench/run.sh --quick    small inputs, a smoke run of the whole bench
#
# Builds pnmval01 (Release, in build-bench/; CXX picks the compiler), for
# the plain rasters bench/forced_check.cpp (pnmval01 with a kernel forced by
# name: the baseline one, SSE2 on x86-64, the portable one elsewhere; the
# token path alone, "none"; on x86-64 the x86-64-v2 and the AVX2 one), the
# kernel probe and the bench's own C tools, makes its inputs once in a cache folder
# outside the repository (PNMVAL_BENCH_CACHE, default
# ${XDG_CACHE_HOME:-~/.cache}/pnmval-bench), and prints, from one run: the
# ASCII kernel this machine selects, the time of pnmval01 against
# `cat FILE > /dev/null`, for plain rasters also that of the forced kernels
# (AVX2 where the machine selects AVX-512)
# and of the token path, the peak resident set of every pnmval01 run, the
# time per GiB at three sizes, and the start-up cost on a 100-byte image
# against /bin/true; and a file read on a second thread while this one scans
# against read, then scan (bench/read_overlap.c). Every file is
# read from the page cache: each command runs once unmeasured first. Each
# figure is the median of PNMVAL_BENCH_RUNS rounds (default 7) in which the
# compared commands alternate. Last, libpnmval's tables from
# bench/library_bench.cpp (built against the static library in
# build-bench/): on every input above loaded into memory, the memory entry
# against the path entry and memchr; on sets of small images of each
# format made once in the cache, the memory entry against the path entry
# per image; plain inputs once for each ASCII kernel the machine runs. The
# full run exits with status 1 when a goal is missed.
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_start "$@"

# ---- Build
build=$repo/build-bench
# The baseline kernel: SSE2 on x86-64, the portable one elsewhere.
baseline=portable
case "$(uname -m)" in x86_64 | amd64) baseline=sse2 ;; esac
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target pnmval01 forced_check ascii_kernel_probe library_bench -j"$build_jobs" >/dev/null
pnmval=$build/builds/pnmval01
# pnmval01 with a kernel forced by name (bench/forced_check.cpp).
forced=$build/bench/forced_check
kernel=$("$build/bench/ascii_kernel_probe")
# On x86-64 also the x86-64-v2 kernel, shown where the machine runs it.
show_v2=0
if [ "$baseline" = sse2 ] && "$build/bench/ascii_kernel_probe" x86-64-v2; then
  show_v2=1
fi
# The AVX2 kernel forced, shown where the machine selects AVX-512.
show_avx2=0
[ "$kernel" = avx512 ] && show_avx2=1
bench_tools "$build" measure bytesum make_input make_small read_overlap

# ---- Inputs, made once (bench/common.sh): a name carries its kind and size.
tiny=$(tiny_input)

measure() {  # measure RUNS -- COMMAND... [-- COMMAND...]: one line per command
  "$tools/measure" "$@"
}

echo "pnmval01 bench: $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),"
echo "  $("${CXX:-c++}" --version | head -1), median of $runs rounds, cache $cache"
echo "  ASCII kernel selected on this machine: $kernel"
[ "$quick" = 1 ] && echo "  quick run: small inputs, goals not judged"
echo

missed=0
verdict() {  # verdict RATIO LIMIT
  if [ "$quick" = 1 ]; then echo "-"; return; fi
  if awk -v r="$1" -v l="$2" 'BEGIN { exit !(r <= l) }'; then echo "yes"; else echo "NO"; fi
}
rss_verdict() {  # rss_verdict KIB
  if [ "$quick" = 1 ]; then echo "-"; return; fi
  if [ "$1" -lt 4096 ]; then echo "yes"; else echo "NO"; fi
}

# ---- Throughput against cat, and against the byte loop for plain files
printf '%-16s %9s %9s %9s %7s %9s %7s %9s %-15s %4s\n' \
  file MiB pnmval01 cat "x cat" "byte loop" "x loop" "RSS KiB" goal met
row() {  # row LABEL KIND BYTES GOAL_LIMIT AGAINST(cat|loop)
  local label=$1 kind=$2 bytes=$(($3 / scale)) limit=$4 against=$5 file
  file=$(input "$kind" "$bytes")
  cat "$file" >/dev/null
  local size
  size=$(stat -c %s "$file")
  local p c l rss ratio_cat ratio_loop="-" loop_time="-" goal
  if [ "$against" = loop ]; then
    read -r p _ rss c l < <(measure "$runs" -- "$pnmval" "$file" -- cat "$file" -- "$tools/bytesum" "$file" |
      awk 'NR == 1 { p = $1; rss = $3 } NR == 2 { c = $1 } NR == 3 { l = $1 } END { print p, 0, rss, c, l }')
    loop_time=$(printf '%.3f' "$l")
    ratio_loop=$(awk -v a="$p" -v b="$l" 'BEGIN { printf "%.2f", a / b }')
    goal="<= $limit x loop"
  else
    read -r p _ rss c < <(measure "$runs" -- "$pnmval" "$file" -- cat "$file" |
      awk 'NR == 1 { p = $1; rss = $3 } NR == 2 { c = $1 } END { print p, 0, rss, c }')
    goal="<= $limit x cat"
  fi
  ratio_cat=$(awk -v a="$p" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
  local judged
  if [ "$against" = loop ]; then judged=$ratio_loop; else judged=$ratio_cat; fi
  local met rss_met
  met=$(verdict "$judged" "$limit")
  rss_met=$(rss_verdict "$rss")
  [ "$rss_met" = NO ] && met="NO (RSS)"
  case "$met" in NO*) missed=1 ;; esac
  printf '%-16s %9.1f %9.3f %9.3f %7s %9s %7s %9s %-15s %4s\n' \
    "$label" "$(awk -v s="$size" -v m="$mib" 'BEGIN { print s / m }')" "$p" "$c" "$ratio_cat" "$loop_time" \
    "$ratio_loop" "$rss" "$goal" "$met"
}
# Goal: every binary raster within 1.2 x cat.
row "P5 255" p5-255 $((1024 * mib)) 1.2 cat
row "P6 255" p6-255 $((1024 * mib)) 1.2 cat
row "P5 200" p5-200 $((1024 * mib)) 1.2 cat
row "P5 65535 16-bit" p5-65535 $((512 * mib)) 1.2 cat
row "P5 1000 16-bit" p5-1000 $((512 * mib)) 1.2 cat
row "P4" p4 $((256 * mib)) 1.2 cat
echo "(seconds; RSS is the largest peak resident set of the pnmval01 runs)"
echo

# ---- Plain rasters: pnmval01 with the kernel the machine selects, with the
# baseline kernel forced, and on the token path alone, against cat (on an
# x86-64 machine that runs it, also the x86-64-v2 kernel, without a goal).
# Goals: the best kernel at most 1.3 x cat on P1, P2 and P3 and 2 x cat on
# the others, the baseline one at most 4 x cat (AVX2 forced, where shown,
# as the best kernel: it is the best one of an AVX2 machine);
# where the fast path declines everywhere, neither slower than the token
# path by more than 10 %.
printf '%-13s %6s %8s %7s %6s %8s %6s %9s %6s %8s %6s %8s %7s %8s %-24s %4s\n' \
  file MiB pnmval01 cat "x cat" avx2 "x cat" x86-64-v2 "x cat" "$baseline" "x cat" "token" "x token" "RSS KiB" goal met
plain_row() {  # plain_row LABEL KIND BYTES BEST_LIMIT PORTABLE_LIMIT (limits x cat, or "token")
  local label=$1 kind=$2 bytes=$(($3 / scale)) best_limit=$4 portable_limit=$5 file
  file=$(input "$kind" "$bytes")
  cat "$file" >/dev/null
  local size p q c t s v a rss
  size=$(stat -c %s "$file")
  local v2_command=() avx2_command=()
  [ "$show_v2" = 1 ] && v2_command=(-- "$forced" x86-64-v2 "$file")
  # The AVX2 command stands seventh: when the x86-64-v2 one is absent, so is it.
  [ "$show_avx2" = 1 ] && [ "$show_v2" = 1 ] && avx2_command=(-- "$forced" avx2 "$file")
  # The selected kernel forced too: the token path is compared within one
  # program, forced_check, since the token loops' speed moves with where
  # the linker places them (two programs differ by up to 20 %).
  read -r p q c t s v a rss < <(measure "$runs" -- "$pnmval" "$file" -- "$forced" "$baseline" "$file" -- cat "$file" -- "$forced" none "$file" -- "$forced" "$kernel" "$file" "${v2_command[@]}" "${avx2_command[@]}" |
    awk 'NR == 1 { p = $1; rss = $3 } NR == 2 { q = $1; if ($3 > rss) rss = $3 } NR == 3 { c = $1 } NR == 4 { t = $1 } NR == 5 { s = $1 } NR == 6 { v = $1 } NR == 7 { a = $1 }
         END { print p, q, c, t, s, (v == "" ? "-" : v), (a == "" ? "-" : a), rss }')
  local best_cat portable_cat best_token portable_token v2_cat="-" avx2_cat="-" goal met1 met2 met3=yes met
  best_cat=$(awk -v a="$p" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
  portable_cat=$(awk -v a="$q" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
  best_token=$(awk -v a="$s" -v b="$t" 'BEGIN { printf "%.2f", a / b }')
  portable_token=$(awk -v a="$q" -v b="$t" 'BEGIN { printf "%.2f", a / b }')
  if [ "$v" != - ]; then
    v2_cat=$(awk -v a="$v" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
    v=$(printf '%.3f' "$v")
  fi
  if [ "$a" != - ]; then
    avx2_cat=$(awk -v x="$a" -v b="$c" 'BEGIN { printf "%.2f", x / b }')
    a=$(printf '%.3f' "$a")
  fi
  if [ "$best_limit" = token ]; then
    goal="both <= 1.1 x token"
    met1=$(verdict "$best_token" 1.1)
    met2=$(verdict "$portable_token" 1.1)
  else
    goal="<= $best_limit, <= $portable_limit x cat"
    met1=$(verdict "$best_cat" "$best_limit")
    met2=$(verdict "$portable_cat" "$portable_limit")
    [ "$avx2_cat" != - ] && met3=$(verdict "$avx2_cat" "$best_limit")
  fi
  met=$met1
  [ "$met2" = NO ] && met=NO
  [ "$met3" = NO ] && met=NO
  [ "$(rss_verdict "$rss")" = NO ] && met="NO (RSS)"
  case "$met" in NO*) missed=1 ;; esac
  printf '%-13s %6.1f %8.3f %7.3f %6s %8s %6s %9s %6s %8.3f %6s %8.3f %7s %8s %-24s %4s\n' \
    "$label" "$(awk -v s="$size" -v m="$mib" 'BEGIN { print s / m }')" "$p" "$c" "$best_cat" "$a" "$avx2_cat" "$v" "$v2_cat" "$q" \
    "$portable_cat" "$t" "$best_token" "$rss" "$goal" "$met"
}
plain_row "P1" p1 50000000 1.3 4
plain_row "P2" p2 100000000 1.3 4
plain_row "P3" p3 100000000 1.3 4
plain_row "P1 packed" p1-packed 50000000 2 4
plain_row "P2 CRLF" p2-crlf 100000000 2 4
plain_row "P2 70-byte" p2-70 100000000 2 4
plain_row "P2 comments" p2-comments 100000000 token token
plain_row "P2 zeros" p2-zeros 100000000 token token
echo "(seconds; pnmval01 with the $kernel kernel, with the AVX2 (where the machine selects avx512), the x86-64-v2 and the"
echo " $baseline kernel forced, and on the token path alone;"
echo " \"x token\" is the $kernel kernel's time over the token path's, both forced in forced_check;"
echo " RSS is the largest peak of the first two)"
echo

# ---- Reading the next block on a second thread while this thread scans
# the one before (bench/read_overlap.c), on the plain P2 input: memchr
# passes stand in for the scan; "x serial" below 1 would be a gain. Then
# the same on one CPU, as when every core is busy (`pnmval -j N`, a loaded
# machine). Shown, not judged: it is why the check reads and scans on one
# thread (docs/performance.md).
overlap_input=$(input p2 $((100000000 / scale)))
echo "Read on a second thread against read, then scan (bench/read_overlap.c), $(basename "$overlap_input"):"
"$tools/read_overlap" "$runs" "$overlap_input"
if command -v taskset >/dev/null; then
  echo "The same on one CPU (taskset -c 0):"
  taskset -c 0 "$tools/read_overlap" "$runs" "$overlap_input"
fi
echo

# ---- Linear cost: time per GiB of P5 with max value 200 (every byte
# compared); the smaller files carry the start-up cost over fewer bytes.
printf '%-16s %9s %9s %9s %7s %9s\n' file MiB pnmval01 cat "x cat" "s per GiB"
for size in 64 256 1024; do
  file=$(input p5-200 $((size * mib / scale)))
  cat "$file" >/dev/null
  bytes=$(stat -c %s "$file")
  read -r p c < <(measure "$runs" -- "$pnmval" "$file" -- cat "$file" | awk 'NR == 1 { p = $1 } NR == 2 { c = $1 } END { print p, c }')
  printf '%-16s %9.1f %9.3f %9.3f %7.2f %9.3f\n' "P5 200" "$(awk -v s="$bytes" -v m="$mib" 'BEGIN { print s / m }')" "$p" "$c" \
    "$(awk -v a="$p" -v b="$c" 'BEGIN { print a / b }')" "$(awk -v t="$p" -v s="$bytes" -v m="$mib" 'BEGIN { print t * 1024 * m / s }')"
done
echo

# ---- Start-up: a 100-byte image against /bin/true
read -r p t < <(measure "$startup_runs" -- "$pnmval" "$tiny" -- /bin/true | awk 'NR == 1 { p = $1 } NR == 2 { t = $1 } END { print p, t }')
ratio=$(awk -v a="$p" -v b="$t" 'BEGIN { printf "%.2f", a / b }')
printf '%-16s %9s %9s %7s %9s %4s\n' file pnmval01 true "x true" goal met
met=$(verdict "$ratio" 1.3)
[ "$met" = NO ] && missed=1
printf '%-16s %7.0fus %7.0fus %7s %9s %4s\n' "100-byte P5" "$(awk -v x="$p" 'BEGIN { print x * 1e6 }')" \
  "$(awk -v x="$t" 'BEGIN { print x * 1e6 }')" "$ratio" "<= 1.3" "$met"
echo "(median of $startup_runs alternating runs each)"

echo

# ---- libpnmval: the memory entry on each input loaded into memory once,
# against the path entry on the same file in the page cache and memchr over
# the same bytes; then sets of small images of each format (1 to 64 pixels
# square, bench/make_small.c), the memory entry against the path entry per
# image. Plain inputs once for each kernel the machine runs. Goals: the
# memory entry no slower than the path entry on a large file, and at least
# 5 x faster on a small image (judged with the kernel the machine selects;
# the forced kernels' rows of small plain images are shown, not judged).
small_count=1000
[ "$quick" = 1 ] && small_count=100
library_arguments=()
for input_row in "P5 255:p5-255:$((1024 * mib))" "P6 255:p6-255:$((1024 * mib))" "P5 200:p5-200:$((1024 * mib))" \
  "P5 65535 16-bit:p5-65535:$((512 * mib))" "P5 1000 16-bit:p5-1000:$((512 * mib))" "P4:p4:$((256 * mib))" \
  "P1:p1:50000000" "P2:p2:100000000" "P3:p3:100000000" "P1 packed:p1-packed:50000000" "P2 CRLF:p2-crlf:100000000" \
  "P2 70-byte:p2-70:100000000" "P2 comments:p2-comments:100000000" "P2 zeros:p2-zeros:100000000"; do
  IFS=: read -r label kind bytes <<<"$input_row"
  library_arguments+=(--large "$label=$(input "$kind" $((bytes / scale)))")
done
for format in p1 p2 p3 p4 p5 p6; do
  library_arguments+=(--small "$(tr p P <<<"$format")=$(small_set "$small_count" "$format")")
done
[ "$quick" = 0 ] && library_arguments+=(--judge)
echo "libpnmval (the static library, standard rules), median of $runs rounds:"
"$build/bench/library_bench" --runs "$runs" "${library_arguments[@]}" || missed=1

if [ "$quick" = 0 ] && [ "$missed" = 1 ]; then
  echo
  echo "bench: a goal was missed"
  exit 1
fi
