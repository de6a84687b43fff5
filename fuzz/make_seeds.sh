#!/usr/bin/env bash
# Writes the seed corpus for fuzzing: tiny valid and broken images of all six
# formats, each a few bytes long.
#
#   bash fuzz/make_seeds.sh DIRECTORY
set -euo pipefail
dir=${1:?usage: make_seeds.sh DIRECTORY}
mkdir -p "$dir"

seed() { printf "$2" >"$dir/$1"; }

# Valid.
seed p1-valid        'P1\n# comment\n4 2\n0101\n1 0 1 0\n'
seed p1-packed       'P1 8 1 01100110'
seed p2-valid        'P2\n3 2\n255\n0 128 255\n7 8 9\n'
seed p2-65536        'P2 2 1 65536\n65536 0\n'
seed p3-valid        'P3 2 1 15\n15 0 7\n# c\n1 2 3\n'
seed p4-valid        'P4\n9 2\n\377\200\001\000'
# Rows of whole bytes: the optimiser turns the padding test into a select
# with no branch, so coverage feedback alone would not lead the fuzzers here.
seed p4-whole-bytes  'P4 16 2\n\001\002\003\004'
seed p5-valid        'P5 3 1 200\n\000\310#'
seed p5-two-bytes    'P5\n2 1\n1000\n\003\350\000\007'
seed p6-valid        'P6 2 1 255\n\001\002\003\375\376\377'
seed p6-two-bytes    'P6 1 1 65535\r\377\377\000\000\022\064'
# Broken.
seed empty           ''
seed p1-bad-digit    'P1 2 1\n0 2\n'
seed p2-over-max     'P2 1 1 7 8'
seed p2-negative     'P2 1 1 255 -1'
seed p3-too-few      'P3 1 1 255\n1 2\n'
seed p4-short        'P4 10 2\n\001\002\003'
seed p4-short-whole  'P4 8 3\n\001\002'
seed p5-over-max     'P5 1 1 256 \001\001'
seed p6-short        'P6 1 1 255 \001\002'
seed bad-magic       'P7 1 1 1'
seed zero-width      'P2 0 1 255\n'
seed huge-size       'P5 46341 46341 255\n0123'
seed max-over-bound  'P5 1 1 65537 \000\000'
seed long-line       'P1 1 1                                                                     1\n'
seed comment-cr      '#\r\nP2\r\n1 1\r\n9\r\n9\r\n'

# Class edges: valid plain rasters of some 300 bytes, P1, P2 with max value
# 255, P3 with max value 65535, each with one byte at a class's edge (the
# neighbours of the digits, of '#' and of each separator, NUL, high bytes,
# bytes that share a separator's or a digit's low nibble) planted in place
# of the raster's byte at 128 bytes plus every offset modulo 64 from the
# raster's start, where a kernel's chunks start; a byte for each offset, in
# turn.
edge_bytes=('\057' '\072' '\062' '\042' '\043' '\044' '\037' '\040' '\041' '\010' '\011' '\012' '\013' '\014' '\015'
  '\016' '\000' '\200' '\377' '\240' '\260' '\271' '\272' '\211' '\212' '\215' '\257' '\020' '\031' '\032' '\035'
  '\100' '\111' '\112' '\115' '\177' '\300' '\060' '\061' '\071')
edge_raster() {  # edge_raster FORMAT: the raster, 6 lines of up to 60 bytes
  local line
  case $1 in
    1) line='0 1 1 0 1 0 0 1 1 1 0 1 0 0 0 1 1 0 1 1 0 1 0 0 1 0 1 1 0 1' ;;
    2) line='12 250 7 99 0 255 31 4 188 66 100 9 201 57 3 254 80 17 2 ' ;;
    *) line='6553 65535 0 1024 77 9 60000 313 2 40960 5 65534 11 6 ' ;;
  esac
  printf '%s\n' "$line" "$line" "$line" "$line" "$line" "$line"
}
for format in 1 2 3; do
  header="P$format"$'\n'
  case $format in
    1) header+=$'180 1\n' ;;
    2) header+=$'114 1\n255\n' ;;
    *) header+=$'28 1\n65535\n' ;;
  esac
  raster=$(edge_raster "$format")$'\n'
  for offset in $(seq 0 63); do
    position=$((128 + offset))
    byte=${edge_bytes[$(((offset * 7 + format) % ${#edge_bytes[@]}))]}
    {
      printf '%s%s' "$header" "${raster:0:position}"
      printf "$byte"
      printf '%s' "${raster:position+1}"
    } >"$dir/edge-p$format-$offset"
  done
done
