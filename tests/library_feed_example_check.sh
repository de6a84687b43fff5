#!/usr/bin/env bash
# The library's example examples/library/feed.c: every image of standard
# input, through a pipe written in small pieces, one line each; the first
# bad image ends the run with status 1; a limit refuses an image after its
# header.
#
#   bash tests/library_feed_example_check.sh PROGRAM
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: $0 PROGRAM" >&2
  exit 2
fi
program=$1
failures=0
fail() {
  echo "FAIL: $(basename "$program"): $*" >&2
  failures=$((failures + 1))
}

# expect NAME STATUS OUTPUT [ARGUMENT...] < INPUT
expect() {
  local name=$1 want_status=$2 want=$3 have status=0
  shift 3
  have=$("$program" "$@") || status=$?
  [ "$status" = "$want_status" ] || fail "$name: status $status, want $want_status"
  [ "$have" = "$want" ] || fail "$name: wrote '$have', want '$want'"
}

three='P5 2 2 200\n\001\002\003\004P2\n2 1\n9\n1 9\nP1 3 1\n1 0 1\n'
# A byte at a time through a pipe, each in its own write.
slowly() { printf "$1" | while IFS= read -r -d '' -n 1 byte; do printf '%s' "$byte"; done; }

expect three-images 0 $'-: image 0: ok\n-: image 1: ok\n-: image 2: ok' < <(printf "$three")
expect three-images-byte-by-byte 0 $'-: image 0: ok\n-: image 1: ok\n-: image 2: ok' < <(slowly "$three")
expect second-bad 1 $'-: image 0: ok\n-: image 1: sample-over-max-value: value 10 in PPM/PGM superior to max value 9' \
  < <(printf 'P5 1 1 255\nxP2 1 1 9 10 P5 1 1 255\nx')
expect short-last 1 $'-: image 0: ok\n-: image 1: short-raster: Incorrect number of values: expected 4, actual 1' \
  < <(printf 'P5 1 1 255\nxP5 2 2 255\nx')
expect over-limit 1 '-: image 0: over-limit: Values 12 over the limit 10' 10 < <(printf 'P6 2 2 255\n')
expect nothing 0 '' < /dev/null

[ "$failures" = 0 ] || exit 1
echo "pnmval-feed: every case as expected"
