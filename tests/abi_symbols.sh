#!/usr/bin/env bash
# What libpnmval.so exports and loads, against its public header.
#
#   bash tests/abi_symbols.sh HEADER LIBRARY plain|sanitized
#
# - The dynamic symbols that LIBRARY defines (nm -D --defined-only) are
#   functions, and are exactly the functions that HEADER declares with
#   PNMVAL_API, each named pnmval_...: the header is parsed, so no second
#   list is kept by hand.
# - The file is libpnmval.so.MAJOR.MINOR.PATCH and its SONAME is
#   libpnmval.so.MAJOR, the numbers those of PNMVAL_VERSION_MAJOR, _MINOR and
#   _PATCH in HEADER.
# - The library's NEEDED entries are libc and the dynamic loader alone: no
#   libstdc++, no libgcc_s.
#
# sanitized is for the sanitizer build: its NEEDED entries are not checked
# (the library then loads the sanitizers' runtimes, or libstdc++ for them),
# and the weak type_info objects and names of function types that clang's
# -fsanitize=function emits (_ZTIF...E, _ZTSF...E, nm type V) are left out
# of the exported names.
#
# Needs nm and readelf (binutils) and perl.
set -euo pipefail

if [ "$#" -ne 3 ] || { [ "$3" != plain ] && [ "$3" != sanitized ]; }; then
  echo "usage: $0 HEADER LIBRARY plain|sanitized" >&2
  exit 2
fi
header=$1
library=$2
build_kind=$3

# The lines of $1 on one line.
words() {
  tr '\n' ' ' <<<"$1" | sed 's/ *$//'
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# ---- The header's functions -------------------------------------------------
# Comments and preprocessor lines (with their continuations) removed, each
# PNMVAL_API declaration gives the name before its first "(".
declared=$(perl -0777 -ne '
  s{/\*.*?\*/}{ }gs;
  s{//[^\n]*}{}g;
  s{^[ \t]*#(?:[^\n]*\\\n)*[^\n]*}{}mg;
  while (/\bPNMVAL_API\b([^;{}]*?)\b([A-Za-z_]\w*)\s*\(/g) { print "$2\n"; }
' "$header" | LC_ALL=C sort)
declarations=$(perl -0777 -ne '
  s{/\*.*?\*/}{ }gs;
  s{//[^\n]*}{}g;
  s{^[ \t]*#(?:[^\n]*\\\n)*[^\n]*}{}mg;
  my $n = () = /\bPNMVAL_API\b/g; print "$n\n";
' "$header")
[ -n "$declared" ] || fail "no PNMVAL_API function declaration found in $header"
[ "$(grep -c . <<<"$declared")" -eq "$declarations" ] ||
  fail "$header has $declarations PNMVAL_API declarations, of which only these name a function: $(words "$declared")"
[ -z "$(uniq -d <<<"$declared")" ] || fail "$header declares twice: $(uniq -d <<<"$declared")"
while read -r name; do
  [[ $name == pnmval_* ]] || fail "$header declares $name, not a pnmval_ name"
done <<<"$declared"

# ---- The library's dynamic symbols ------------------------------------------
symbols=$(nm -D --defined-only "$library") || {
  echo "FAIL: nm -D --defined-only $library exited $?" >&2
  exit 1
}
# Each line: address, type, name (with @VERSION when a version script is used).
if [ "$build_kind" = sanitized ]; then
  symbols=$(grep -Ev ' V _ZT[IS]F[A-Za-z0-9_]*E$' <<<"$symbols" || true)
fi
exported=$(awk '{ name = $NF; sub(/@.*/, "", name); print name }' <<<"$symbols" | LC_ALL=C sort -u)
not_functions=$(awk '$(NF-1) != "T" { print $NF " (" $(NF-1) ")" }' <<<"$symbols")
[ -z "$not_functions" ] || fail "$library exports symbols that are not functions in .text: $(words "$not_functions")"
foreign=$(grep -v '^pnmval_' <<<"$exported" || true)
[ -z "$foreign" ] || fail "$library exports names other than pnmval_...: $(words "$foreign")"
undeclared=$(LC_ALL=C comm -13 <(echo "$declared") <(echo "$exported"))
[ -z "$undeclared" ] || fail "$library exports what $header does not declare: $(words "$undeclared")"
missing=$(LC_ALL=C comm -23 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || fail "$header declares what $library does not export: $(words "$missing")"

# ---- File name and SONAME ---------------------------------------------------
version_part() {
  sed -n "s/^#define PNMVAL_VERSION_$1 \\([0-9][0-9]*\\)\$/\\1/p" "$header"
}
major=$(version_part MAJOR)
minor=$(version_part MINOR)
patch=$(version_part PATCH)
if [ -z "$major" ] || [ -z "$minor" ] || [ -z "$patch" ]; then
  fail "$header lacks a plain PNMVAL_VERSION_MAJOR, _MINOR or _PATCH number"
else
  [ "$(basename "$library")" = "libpnmval.so.$major.$minor.$patch" ] ||
    fail "the library is $(basename "$library"), not libpnmval.so.$major.$minor.$patch"
  dynamic=$(readelf -d -W "$library")
  soname=$(sed -n 's/.*(SONAME) .*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  [ "$soname" = "libpnmval.so.$major" ] || fail "SONAME is '$soname', not libpnmval.so.$major"
fi

# ---- NEEDED -----------------------------------------------------------------
if [ "$build_kind" = plain ]; then
  needed=$(readelf -d -W "$library" | sed -n 's/.*(NEEDED) .*\[\(.*\)\]$/\1/p')
  grep -qx 'libc\.so\.[0-9]*' <<<"$needed" || fail "$library does not load libc: NEEDED $(words "$needed")"
  others=$(grep -Evx 'libc\.so\.[0-9]+|ld-linux[-a-z0-9_.]*\.so\.[0-9]+' <<<"$needed" || true)
  [ -z "$others" ] || fail "$library loads more than libc: NEEDED $(words "$others")"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "$(basename "$library") (SONAME libpnmval.so.$major) exports the $(grep -c . <<<"$declared") functions of $(basename "$header"): $(words "$declared")"
