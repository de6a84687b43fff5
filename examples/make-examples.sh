#!/bin/sh
# Writes the example images of examples/valid and examples/invalid.
#
#   sh examples/make-examples.sh            (rewrites the files in the tree)
#   sh examples/make-examples.sh DIR        (writes them under DIR instead)
#
# Every image is a few bytes written by printf, so each one reads as what it
# shows. An invalid image is named for what is wrong with it; the verdict of
# every image, and the message pnmval05 writes for it, stand in the case table
# of tests/cli_test.cpp. The test examples_match_generator checks that the
# files in the tree are the ones this script writes.
set -eu

out=${1:-$(dirname "$0")}
mkdir -p "$out/valid" "$out/invalid"

# image PATH FORMAT: writes printf's output for FORMAT (escapes such as \n
# and \377 are expanded; no image needs a conversion) to PATH under $out.
image() {
  # shellcheck disable=SC2059
  printf "$2" >"$out/$1"
}

# repeat TEXT COUNT: TEXT COUNT times.
repeat() {
  i=0
  while [ "$i" -lt "$2" ]; do
    printf '%s' "$1"
    i=$((i + 1))
  done
}

# ---- Valid: ASCII -----------------------------------------------------------
image valid/checker.pbm 'P1\n# a 4 x 3 checker\n4 3\n1 0 1 0\n0 1 0 1\n1 0 1 0\n'
image valid/packed-digits.pbm 'P1\n# eight pixels to a token\n8 2\n00111100\n11000011\n'
image valid/gradient.pgm 'P2\n3 2\n255\n0 128 255\n255 128 0\n'
image valid/comment-before-magic-number.pgm '# one grey pixel\nP2\n1 1\n255\n128\n'
image valid/crlf-lines.pgm 'P2\r\n2 2\r\n255\r\n0 255\r\n255 0\r\n'
# The raster line holds 69 bytes and its line feed: the most a line may hold.
image valid/line-of-70-bytes.pgm "P2\n23 1\n255\n100 $(repeat '10 ' 21)10\n"
image valid/red-blue.ppm 'P3\n2 1\n255\n255 0 0  0 0 255\n'
image valid/comments-between-samples.ppm 'P3\n# two pixels, four bits a sample\n2 1\n15\n# red\n15 0 0\n# blue\n0 0 15\n'

# ---- Valid: binary ----------------------------------------------------------
image valid/stripes-binary.pbm 'P4\n10 2\n\252\200\125\100'
# Width 9: each row is two bytes, the second holding one pixel and 7 bits of padding.
image valid/padded-rows-binary.pbm 'P4\n9 2\n\377\200\000\177'
image valid/ramp-binary.pgm 'P5\n4 1\n255\n\000\125\252\377'
# Max value 1000: two bytes a sample, most significant first (0, 500, 1000).
image valid/ramp-16bit-binary.pgm 'P5\n3 1\n1000\n\000\000\001\364\003\350'
image valid/red-blue-16bit.ppm 'P6\n1 2\n65535\n\377\377\000\000\000\000\000\000\000\000\377\377'
image valid/trailing-data-binary.ppm 'P6\n1 1\n255\n\377\200\000bytes after the raster are never read\n'

# ---- Invalid: the header ----------------------------------------------------
image invalid/empty-file.pbm ''
image invalid/lowercase-magic-number.pgm 'p2\n1 1\n255\n0\n'
image invalid/unknown-magic-number.pnm 'P7\n1 1\n255\n0\n'
image invalid/zero-width.pgm 'P5\n0 1\n255\n'
image invalid/missing-max-value.ppm 'P6\n1 1\n'
image invalid/max-value-over-65536.pgm 'P2\n1 1\n65537\n0\n'

# ---- Invalid: lines and comments --------------------------------------------
# The raster line holds 70 bytes and then its line feed, the 71st.
image invalid/line-too-long.pgm "P2\n23 1\n255\n100 100 $(repeat '10 ' 20)10\n"
# A comment after the height, on the same line: its # is a raster character.
image invalid/comment-inside-line.pbm 'P1\n2 1 # two pixels\n0 1\n'
# A comment line after the max value is raster data: # is the sample 35.
image invalid/comment-before-binary-raster.pgm 'P5\n2 1\n15\n# note\n\017\000'
# The carriage return ends the max value; the line feed is the first sample, 10.
image invalid/crlf-before-binary-raster.pgm 'P5\r\n1 1\r\n9\r\n\005'

# ---- Invalid: the raster ----------------------------------------------------
image invalid/digit-2-in-bitmap.pbm 'P1\n3 1\n0 2 1\n'
image invalid/sample-over-max-value.pgm 'P2\n2 1\n100\n50 101\n'
image invalid/too-few-values.ppm 'P3\n2 1\n255\n255 0 0\n0 0\n'
image invalid/negative-sample.ppm 'P3\n1 1\n255\n0 -1 0\n'
# Width 10: two bytes a row; the second row stops after one.
image invalid/short-row-binary.pbm 'P4\n10 2\n\377\300\377'
image invalid/two-byte-sample-over-max.pgm 'P5\n2 1\n1000\n\003\350\003\351'
# 2 x 2 pixels of three samples: 12 bytes announced, 9 there.
image invalid/short-raster-binary.ppm 'P6\n2 2\n255\n\377\000\000\000\377\000\000\000\377'
