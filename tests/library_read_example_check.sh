#!/usr/bin/env bash
# The library's example program examples/library/read.c: the description
# and a pixel of images written here, and an invalid one's error.
#
#   bash tests/library_read_example_check.sh PROGRAM
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: $0 PROGRAM" >&2
  exit 2
fi
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# expect STATUS EXPECTED_OUTPUT ARGUMENT...
expect() {
  local want_status=$1 want=$2 status=0
  shift 2
  "$program" "$@" >"$tmp/out" || status=$?
  [ "$status" = "$want_status" ] || {
    echo "FAIL: $* exits $status, not $want_status" >&2
    failures=$((failures + 1))
  }
  printf '%s' "$want" | diff - "$tmp/out" >"$tmp/diff" || {
    echo "FAIL: $*: $(cat "$tmp/diff")" >&2
    failures=$((failures + 1))
  }
}

printf 'P6\n3 2\n255\n\001\002\003\012\024\036\004\005\006\007\010\011\012\013\014\015\016\017' >"$tmp/rgb.ppm"
expect 0 "$tmp/rgb.ppm: P6 3 x 2, max value 255, 3 samples of 1 byte a pixel
$tmp/rgb.ppm: pixel 1 0: 10 20 30
" "$tmp/rgb.ppm" 1 0
# Two-byte samples, most significant first: 0x0102 is 258.
printf 'P5 2 1 65535\n\000\377\001\002' >"$tmp/deep.pgm"
expect 0 "$tmp/deep.pgm: P5 2 x 1, max value 65535, 1 sample of 2 bytes a pixel
$tmp/deep.pgm: pixel 1 0: 258
" "$tmp/deep.pgm" 1 0
printf 'P1\n# a comment\n3 2\n0 1 0\n1 1 1\n' >"$tmp/bits.pbm"
expect 0 "$tmp/bits.pbm: P1 3 x 2, max value 1, 1 sample of 1 byte a pixel
$tmp/bits.pbm: pixel 0 0: 0
" "$tmp/bits.pbm"
printf 'P2 2 2 9\n1 2\n3 10\n' >"$tmp/over.pgm"
expect 1 "$tmp/over.pgm: sample-over-max-value: value 10 in PPM/PGM superior to max value 9
" "$tmp/over.pgm"

[ "$failures" = 0 ] || exit 1
echo "$(basename "$program"): descriptions, pixels and an invalid image as expected"
