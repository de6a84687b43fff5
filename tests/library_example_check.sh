#!/usr/bin/env bash
# The library's example program, examples/library/check.c, on the bundled
# images: every valid one "FILE: ok" and status 0; every invalid one, and a
# file that does not exist, "FILE: ERROR-NAME: MESSAGE" with an error name
# (neither "ok" nor "unknown") and exactly the message that pnmval05 writes for that file, and
# status 1.
#
#   bash tests/library_example_check.sh PROGRAM PNMVAL05 EXAMPLES_DIR
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 PROGRAM PNMVAL05 EXAMPLES_DIR" >&2
  exit 2
fi
program=$1
pnmval05=$2
examples=$3

failures=0
fail() {
  echo "FAIL: $(basename "$program"): $*" >&2
  failures=$((failures + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

valid=("$examples"/valid/*)
invalid=("$examples"/invalid/* "$tmp/no-such-file.pgm")
[ "${#valid[@]}" -gt 1 ] && [ "${#invalid[@]}" -gt 2 ] || fail "no examples in $examples"

status=0
"$program" "${valid[@]}" >"$tmp/valid.out" || status=$?
[ "$status" = 0 ] || fail "exits $status on the valid examples"
printf '%s: ok\n' "${valid[@]}" | diff - "$tmp/valid.out" >"$tmp/diff" || fail "on the valid examples: $(cat "$tmp/diff")"

status=0
"$program" "${invalid[@]}" >"$tmp/invalid.out" || status=$?
[ "$status" = 1 ] || fail "exits $status on the invalid examples"
index=0
while IFS= read -r line; do
  file=${invalid[$index]:-}
  index=$((index + 1))
  if [ -z "$file" ] || [[ $line != "$file: "* ]]; then
    fail "line $index names another file than ${file:-none}: $line"
    continue
  fi
  rest=${line#"$file: "}
  name=${rest%%: *}
  message=${rest#*: }
  [[ $name =~ ^[a-z]+(-[a-z]+)*$ ]] && [ "$name" != ok ] && [ "$name" != unknown ] ||
    fail "$file: '$name' is no error name"
  want=$("$pnmval05" "$file" 2>&1 >/dev/null) && fail "pnmval05 accepts $file"
  [ "$message" = "$want" ] || fail "$file: message '$message', pnmval05 says '$want'"
done <"$tmp/invalid.out"
[ "$index" = "${#invalid[@]}" ] || fail "$index lines for ${#invalid[@]} invalid files"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$(basename "$program"): ${#valid[@]} valid and ${#invalid[@]} invalid files as pnmval05 finds them"
