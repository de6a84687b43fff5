#!/usr/bin/env bash
# The static library's global names cannot clash with a program's: every
# symbol that libpnmval.a defines for other objects to see is a pnmval_
# name of the header or a C++ name in a namespace of the library's own
# (pnmval_internal, pnmval_library), so a program that links it beside its
# own code meets none of its names.
#
#   bash tests/static_symbols.sh LIBPNMVAL_A [NM [CXXFILT]]
set -euo pipefail

archive=$1
nm=${2:-nm}
cxxfilt=${3:-c++filt}
[ -f "$archive" ] || {
  echo "FAIL: no $archive" >&2
  exit 1
}
# Defined, global or weak: what a program's link can meet.
names=$("$nm" -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u)
[ -n "$names" ] || {
  echo "FAIL: $nm lists no defined global symbol in $archive" >&2
  exit 1
}
grep -qx 'pnmval_check_memory' <<<"$names" || {
  echo "FAIL: $archive does not define pnmval_check_memory" >&2
  exit 1
}
# A C++ name in a namespace demangles to NAMESPACE::...; a guard variable or
# the like to "guard variable for NAMESPACE::...".
clashing=$("$cxxfilt" <<<"$names" | sed -E 's/^(guard variable|vtable|typeinfo|typeinfo name|TLS init function|TLS wrapper function) for //' |
  grep -Ev '^pnmval_[a-z0-9_]+$|^pnmval_(internal|library)::' || true)
if [ -n "$clashing" ]; then
  echo "FAIL: $archive defines global names outside pnmval_ and the library's namespaces:" >&2
  sed 's/^/  /' <<<"$clashing" >&2
  exit 1
fi
echo "every global name of $archive is pnmval_ or in pnmval_internal or pnmval_library ($(wc -l <<<"$names") names)"
