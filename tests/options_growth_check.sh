#!/usr/bin/env bash
# Options that grow: a caller built with version 1.2's options struct, laid
# out by hand (tests/options_growth.c), against the library of this build
# and against one built from a scratch copy of the source whose options
# have a field more at their end, as a later version's will.
#
#   bash tests/options_growth_check.sh WORK_DIR LIBRARY_DIR [CMAKE [CC [GENERATOR]]]
#
# LIBRARY_DIR holds this build's libpnmval.so.1. The scratch copy is built
# in WORK_DIR at -O0 (its checks are few), the shared library alone.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
work_dir=$1
library_dir=$2
cmake=${3:-cmake}
cc=${4:-cc}
generator=${5:-}

generator_args=()
if [ -n "$generator" ]; then
  generator_args=(-G "$generator")
fi

rm -rf "$work_dir"
mkdir -p "$work_dir/source"
# The tree without its builds and history.
tar -C "$source_dir" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$work_dir/source" -xf -
header=$work_dir/source/include/pnmval.h
grep -q '^} pnmval_checker_options;$' "$header" || {
  echo "FAIL: no end of pnmval_checker_options in $header" >&2
  exit 1
}
sed -i 's/^} pnmval_checker_options;$/  uint64_t a_later_field; \/* added by tests\/options_growth_check.sh *\/\n} pnmval_checker_options;/' \
  "$header"

log=$work_dir/build.log
if ! "$cmake" -S "$work_dir/source" -B "$work_dir/build" "${generator_args[@]}" -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" >"$log" 2>&1 ||
  ! "$cmake" --build "$work_dir/build" --target pnmval_shared -j"$(nproc)" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "FAIL: the scratch copy with a field more did not build" >&2
  exit 1
fi

status=0
for library in "$library_dir" "$work_dir/build/library"; do
  program=$work_dir/options_growth_$(basename "$(dirname "$library")")
  "$cc" -std=c11 -Wall -Werror -I"$source_dir/include" "$source_dir/tests/options_growth.c" -L"$library" -lpnmval \
    -Wl,-rpath,"$library" -o "$program"
  if "$program"; then
    echo "ok: the 1.2 struct against $library"
  else
    echo "FAIL: the 1.2 struct against $library" >&2
    status=1
  fi
done
exit $status
