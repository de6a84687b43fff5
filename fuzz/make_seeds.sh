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
