#!/usr/bin/env bash
# What a user gets from an install and from the Debian package.
#
#   ctest --test-dir build -L package --output-on-failure
#   bash tests/install_check.sh SOURCE_DIR BUILD_DIR CPACK CMAKE CXX VERSION PROGRAM...
#
# The manual pages, sections 1 and 3, as the build wrote them (version and
# date on the .TH line), lint clean with groff and mandoc and render with
# man -l; the date comes from SOURCE_DATE_EPOCH, else the last commit, else
# today. libpnmval(3) names every function that the library exports and
# every error and rule set with the number and name the library gives it,
# and its example program compiles and runs.
# `cmake --install` into a fresh prefix lays out every program in bin/ (at
# least the PROGRAMs that pnmval_add_build defined), each with its page, the
# pages compressed with gzip -9n, the copyright file and the changelog; `man
# PROGRAM` finds the page there, and `man FUNCTION` the library's. It lays
# out the library too: libpnmval.so.1 and its links, libpnmval.a, pnmval.h,
# pnmval.pc and the CMake package, and a C program (examples/library) built
# against it with pkg-config and with find_package, shared and static, gives
# the verdict and message of pnmval05 for every bundled image.
# The .debs that CPack makes, pnmval, libpnmval1 and libpnmval-dev, hold
# those files under /usr between them, each its own, with the fields and
# control files of Debian's libraries; their programs run, the example
# builds against them, and lintian reports no tag at all; built with the
# hardening flags of dpkg-buildflags, none of its hardening tags either,
# informational ones included (--pedantic -I), and every binary has
# BIND_NOW. pnmval(1) leads with pnmval: its synopsis and its description
# begin with it.
# The batch program pnmval is checked too. In a build with PNMVAL_PYTHON=ON,
# the install holds the Python package pnmval in the interpreter's folder,
# which imports from there and checks, and the .deb python3-pnmval holds it
# in /usr/lib/python3/dist-packages, with its Depends and maintainer
# scripts. Two fresh builds of the source
# tree with one SOURCE_DATE_EPOCH, in two different folders, give
# byte-identical .deb files. Needs the Debian packages groff-base, mandoc,
# man-db, dpkg, dpkg-dev, lintian, binutils, gcc (cc) and pkg-config.
set -euo pipefail

if [ "$#" -lt 7 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR CPACK CMAKE CXX VERSION PROGRAM..." >&2
  exit 2
fi
source_dir=$1
build_dir=$2
cpack=$3
cmake=$4
cxx=$5
version=$6
shift 6
programs=("$@")
page=$build_dir/man/pnmval.1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in groff mandoc man dpkg-deb gzip lintian cc nm readelf pkg-config; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (Debian packages groff-base, mandoc, man-db, dpkg, gzip, lintian, gcc, binutils, pkg-config)" >&2
    exit 1
  }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The pages of the source tree, man/*.1 and man/*.3, by name.
source_pages=()
for source in "$source_dir"/man/*.[13]; do
  source_pages+=("$(basename "$source")")
done
library_page=$build_dir/man/libpnmval.3
[ -f "$source_dir/man/libpnmval.3" ] || fail "man/libpnmval.3 is missing"

# Where the library goes, as the build was configured; its SONAME's number.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
build_type=$(cache_value CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
# The sanitizer build's library calls the sanitizers' runtime, which the
# programs that load it must carry, and which loads the C++ runtime.
sanitize=$(cache_value PNMVAL_SANITIZE)
# The Python package, when built: its folder under the prefix, the module's
# file name, the interpreter and its version.
python=""
case $(cache_value PNMVAL_PYTHON) in ON | on | 1 | TRUE | true) python=on ;; esac
python_dir=$(cache_value PNMVAL_PYTHON_INSTALL_DIR)
python_version=$(cache_value PNMVAL_PYTHON_VERSION)
python_exe=$(cache_value Python3_EXECUTABLE)
# pnmval reads through liburing when the build found it.
uring=""
case $(cache_value PNMVAL_LIBURING) in ON | on | 1 | TRUE | true)
  case $(cache_value PNMVAL_LIBURING_LIBRARY) in "" | *-NOTFOUND) ;; *) uring=on ;; esac ;;
esac
python_module=$(cd "$build_dir/python/pnmval" 2>/dev/null && ls -- _pnmval.*.so 2>/dev/null || true)
[ -z "$python" ] || [ -n "$python_module" ] || fail "the build has no Python module in python/pnmval"
case $libdir$includedir in /*) fail "CMAKE_INSTALL_LIBDIR '$libdir' or _INCLUDEDIR '$includedir' is absolute: this check lays out relative ones" ;; esac
major=${version%%.*}
library=$build_dir/library/libpnmval.so.$version
# The functions that the library exports, from the built library, from the
# header (PNMVAL_API) and from libpnmval1's symbols file.
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" { print $3 }' | sort)
declared=$(sed -n 's/^PNMVAL_API .*[ *]\([a-z_0-9]*\)(.*$/\1/p' "$source_dir/include/pnmval.h" | sort)
symbols=$(sed -n 's/^ \([a-z_0-9]*\)@Base .*$/\1/p' "$source_dir/package/libpnmval$major.symbols" | sort)
[ -n "$exported" ] || fail "$library exports no function"
[ "$exported" = "$declared" ] || fail "the library exports '$(echo $exported)', the header declares '$(echo $declared)'"
[ "$exported" = "$symbols" ] || fail "the library exports '$(echo $exported)', package/libpnmval$major.symbols lists '$(echo $symbols)'"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = "libpnmval.so.$major" ] || fail "the library's SONAME is '$soname', want libpnmval.so.$major"

# ---- The pages: linters and rendering ---------------------------------------
# groff exits 0 on warnings: any output at all is a failure.
for name in "${source_pages[@]}"; do
  generated=$build_dir/man/$name
  out=$(groff -ww -z -man "$generated" 2>&1) || fail "groff $name exited $?"
  [ -z "$out" ] || fail "groff -ww -z -man $name: $out"
  out=$(mandoc -T lint "$generated" 2>&1) || fail "mandoc -T lint $name exited $?"
  [ -z "$out" ] || fail "mandoc -T lint $name: $out"
  grep -q '@[A-Z_]*@' "$generated" && fail "$name keeps a placeholder: $(grep -o '@[A-Z_]*@' "$generated" | head -1)"
  [ "$(head -1 "$generated" | cut -d' ' -f5-)" = "\"pnmval $version\" \"$(case $name in *.3) echo Library Functions Manual ;; *) echo User Commands ;; esac)\"" ] ||
    fail "$name begins '$(head -1 "$generated")'"
  gzip -9n -c "$generated" | cmp -s - "$generated.gz" || fail "$name.gz is not gzip -9n of $name"
done

th=$(head -1 "$page")
[[ $th =~ ^\.TH\ PNMVAL\ 1\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ \"pnmval\ ([^\"]*)\"\ \"User\ Commands\"$ ]] ||
  fail "pnmval.1 begins '$th'"
[ "${BASH_REMATCH[1]:-}" = "$version" ] || fail "pnmval.1 names version '${BASH_REMATCH[1]:-}', want $version"

MANWIDTH=80 man -l "$page" >"$tmp/page.txt" 2>"$tmp/page.err" || fail "man -l exited $?"
[ -s "$tmp/page.err" ] && fail "man -l wrote to standard error: $(cat "$tmp/page.err")"
for heading in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' DIAGNOSTICS EXAMPLES CAVEATS 'SEE ALSO'; do
  grep -qx "$heading" "$tmp/page.txt" || fail "the rendered page has no section $heading"
done
for program in "${programs[@]}"; do
  grep -q "\<$program\>" "$tmp/page.txt" || fail "the rendered page does not name $program"
done
long=$(LC_ALL=C.UTF-8 grep -c '.\{81\}' "$tmp/page.txt" || true)
[ "$long" = 0 ] || fail "$long rendered lines are wider than MANWIDTH=80"

# libpnmval(3): its sections, its width, every exported function in NAME.
th=$(head -1 "$library_page")
[[ $th =~ ^\.TH\ LIBPNMVAL\ 3\ [0-9]{4}-[0-9]{2}-[0-9]{2}\  ]] || fail "libpnmval.3 begins '$th'"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$library_page" >"$tmp/page3.txt" 2>"$tmp/page3.err" || fail "man -l libpnmval.3 exited $?"
[ -s "$tmp/page3.err" ] && fail "man -l libpnmval.3 wrote to standard error: $(cat "$tmp/page3.err")"
for heading in NAME LIBRARY SYNOPSIS DESCRIPTION 'RETURN VALUE' ERRORS EXAMPLES 'SEE ALSO'; do
  grep -qx "$heading" "$tmp/page3.txt" || fail "libpnmval(3) has no section $heading"
done
long=$(LC_ALL=C.UTF-8 grep -c '.\{81\}' "$tmp/page3.txt" || true)
[ "$long" = 0 ] || fail "$long lines of libpnmval(3) are wider than MANWIDTH=80"
section() { sed -n "/^$2\$/,/^[A-Z]/p" "$1" | sed '1d;$d'; } # PAGE HEADING: the section's text
# pnmval(1) leads with pnmval itself, the twelve programs after it.
for heading in SYNOPSIS DESCRIPTION; do
  # (awk reads to the end: a reader that quits early would end sed by SIGPIPE)
  first=$(section "$tmp/page.txt" "$heading" | awk 'NF && !seen { sub(/^ +/, ""); print; seen = 1 }')
  [[ $first == "pnmval "* ]] || fail "pnmval(1)'s $heading begins '$first', not with pnmval"
done
names=$(section "$tmp/page3.txt" NAME | tr -s ' \n,' '\n\n\n')
synopsis=$(section "$tmp/page3.txt" SYNOPSIS)
for function in $exported; do
  grep -qx "$function" <<<"$names" || fail "libpnmval(3) does not name $function in NAME"
  grep -q "[ *]$function(" <<<"$synopsis" || fail "libpnmval(3) does not declare $function in SYNOPSIS"
done
grep -qx 'pnmval(1)' <<<"$(section "$tmp/page3.txt" 'SEE ALSO' | tr -s ' ,' '\n\n')" ||
  fail "libpnmval(3) does not refer to pnmval(1)"

# ---- The date of the pages --------------------------------------------------
# The build's script, run on pnmval.1 alone: SOURCE_DATE_EPOCH first, then
# the last commit when the source tree is a Git work tree's top, then today.
date_of() { # SETTINGS_GIT [ENVIRONMENT...]: the date the script writes
  local git=$1
  shift
  cat >"$tmp/settings.cmake" <<SETTINGS
set(PNMVAL_SOURCE_DIR [==[$source_dir]==])
set(PROJECT_VERSION [==[$version]==])
set(PNMVAL_MAINTAINER "")
set(PNMVAL_GIT [==[$git]==])
set(PNMVAL_GZIP gzip)
set(PNMVAL_TEMPLATES [==[$source_dir/man/pnmval.1]==])
set(PNMVAL_OUTPUTS [==[$tmp/dated.1]==])
SETTINGS
  rm -f "$tmp/dated.1"
  env -u SOURCE_DATE_EPOCH "$@" "$cmake" -DPNMVAL_SETTINGS="$tmp/settings.cmake" \
    -P "$source_dir/cmake/pnmval_write_dated_files.cmake" || fail "the dating script exited $?"
  head -1 "$tmp/dated.1" | cut -d' ' -f4
}
git=$(command -v git || true)
have=$(date_of "$git" SOURCE_DATE_EPOCH=1000000000)
[ "$have" = 2001-09-09 ] || fail "with SOURCE_DATE_EPOCH=1000000000 the page's date is '$have', want 2001-09-09"
if [ -n "$git" ] && [ "$(cd "$source_dir" && git rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source_dir" && pwd -P)" ]; then
  want=$(cd "$source_dir" && TZ=UTC0 git log -1 --format=%cd --date=format-local:%Y-%m-%d)
  have=$(date_of "$git")
  [ "$have" = "$want" ] || fail "without SOURCE_DATE_EPOCH the page's date is '$have', want the last commit's, $want"
else
  echo "SKIP: the date of the last commit: $source_dir is not the top of a Git work tree"
fi
want=$(date -u +%F)
have=$(date_of "")
[ "$have" = "$want" ] || [ "$have" = "$(date -u +%F)" ] || # the day may turn meanwhile
  fail "without SOURCE_DATE_EPOCH and Git the page's date is '$have', want today, $want"

# ---- cmake --install into a fresh prefix ------------------------------------
# The layout of a tree: one line per file, "path" or "path -> link target".
layout() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%p' \( -type l -printf ' -> %l\n' -o -printf '\n' \) | sort)
}
prefix=$tmp/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" || fail "cmake --install exited $?"
installed_programs=()
for file in "$prefix"/bin/*; do
  installed_programs+=("$(basename "$file")")
done
# The files of each part, relative to the root of a tree: ROOT [DOC], where
# DOC names the package whose doc folder the part holds.
programs_layout() {
  local program name
  for program in "${installed_programs[@]}"; do
    echo "$1/bin/$program"
    [ -f "$source_dir/man/$program.1" ] || echo "$1/share/man/man1/$program.1.gz -> pnmval.1.gz"
  done
  for name in "${source_pages[@]}"; do
    [[ $name == *.1 ]] && echo "$1/share/man/man1/$name.gz"
  done
  echo "$1/share/doc/pnmval/copyright"
  echo "$1/share/doc/pnmval/changelog.gz"
}
library_layout() {
  echo "$1/$libdir/libpnmval.so.$version"
  echo "$1/$libdir/libpnmval.so.$major -> libpnmval.so.$version"
  if [ -n "${2:-}" ]; then
    echo "$1/share/doc/$2/copyright"
    echo "$1/share/doc/$2/changelog.gz"
  fi
}
development_layout() {
  local function name
  echo "$1/$includedir/pnmval.h"
  echo "$1/$libdir/libpnmval.so -> libpnmval.so.$major"
  echo "$1/$libdir/libpnmval.a"
  echo "$1/$libdir/pkgconfig/pnmval.pc"
  for name in pnmvalConfig pnmvalConfigVersion pnmvalTargets "pnmvalTargets-${build_type:-noconfig}"; do
    echo "$1/$libdir/cmake/pnmval/$name.cmake"
  done
  for name in "${source_pages[@]}"; do
    [[ $name == *.3 ]] && echo "$1/share/man/man3/$name.gz"
  done
  for function in $exported; do
    echo "$1/share/man/man3/$function.3.gz -> libpnmval.3.gz"
  done
  if [ -n "${2:-}" ]; then
    echo "$1/share/doc/$2/copyright"
    echo "$1/share/doc/$2/changelog.gz"
  fi
}
python_layout() { # ROOT FOLDER [DOC]: the package pnmval in FOLDER
  local name
  for name in __init__.py __init__.pyi _pnmval.pyi py.typed "$python_module"; do
    echo "$1/$2/pnmval/$name"
  done
  if [ -n "${3:-}" ]; then
    echo "$1/share/doc/$3/copyright"
    echo "$1/share/doc/$3/changelog.gz"
  fi
}
python_deb_layout() { python_layout "$1" lib/python3/dist-packages "${2:-}"; }
# The package imported from FOLDER, there, checks two bundled images.
check_python_package() { # FOLDER WHAT
  local out
  out=$(cd / && PYTHONPATH=$1 "$python_exe" -c 'import sys, pnmval
assert pnmval.__file__ == sys.argv[1] + "/pnmval/__init__.py", pnmval.__file__
print(pnmval.check(sys.argv[2]).valid, pnmval.check(sys.argv[3]).message)' "$1" "$source_dir/examples/valid/gradient.pgm" \
    "$source_dir/examples/invalid/line-too-long.pgm" 2>&1) || fail "$2: the Python package: $out"
  [ "$out" = "True Line 3 too long : read characters 71 superior to 70" ] || fail "$2: the Python package says '$out'"
}
for program in "${programs[@]}"; do
  [ -e "$prefix/bin/$program" ] || fail "$program is not installed in bin/"
done
{ programs_layout . && library_layout . && development_layout . && { [ -z "$python" ] || python_layout . "$python_dir"; }; } |
  sort >"$tmp/expected"
layout "$prefix" >"$tmp/installed"
diff "$tmp/expected" "$tmp/installed" >"$tmp/diff" || fail "installed files differ from the expected: $(cat "$tmp/diff")"
for name in "${source_pages[@]}"; do
  cmp -s "$build_dir/man/$name.gz" "$prefix/share/man/man${name##*.}/$name.gz" || fail "the installed $name.gz is not the built one"
done
cmp -s "$build_dir/package/copyright" "$prefix/share/doc/pnmval/copyright" || fail "the installed copyright is not the built one"
for program in "${installed_programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not executable"
  own=pnmval.1.gz
  [ -f "$source_dir/man/$program.1" ] && own=$program.1.gz
  found=$(MANPATH=$prefix/share/man man -w "$program" 2>&1) || fail "man -w $program: $found"
  [ "$found" = "$prefix/share/man/man1/$own" ] || fail "man -w $program finds $found, want the page $own"
  grep -qx DIAGNOSTICS <<<"$(MANPATH=$prefix/share/man MANWIDTH=80 man "$program" 2>&1)" ||
    fail "man $program does not show the page"
done
for function in $exported; do
  found=$(MANPATH=$prefix/share/man man -w 3 "$function" 2>&1) || fail "man -w 3 $function: $found"
  [ "$found" = "$prefix/share/man/man3/libpnmval.3.gz" ] || fail "man -w 3 $function finds $found, want libpnmval.3.gz"
  grep -qx 'RETURN VALUE' <<<"$(MANPATH=$prefix/share/man MANWIDTH=80 man 3 "$function" 2>&1)" ||
    fail "man 3 $function does not show libpnmval(3)"
done
"$prefix/bin/pnmval01" "$source_dir/examples/valid/gradient.pgm" || fail "installed pnmval01 rejects a valid example"
message=$("$prefix/bin/pnmval05" "$source_dir/examples/invalid/line-too-long.pgm" 2>&1) &&
  fail "installed pnmval05 accepts an invalid example"
[ "$message" = "Line 3 too long : read characters 71 superior to 70" ] ||
  fail "installed pnmval05 says '$message'"

[ -z "$python" ] || check_python_package "$prefix/$python_dir" "the installed tree"

# The batch program (its page, pnmval(1), is checked with the others above).
[ -x "$prefix/bin/pnmval" ] || fail "$prefix/bin/pnmval is not executable"
lines=$("$prefix/bin/pnmval" "$source_dir/examples/valid/gradient.pgm" "$source_dir/examples/invalid/line-too-long.pgm") &&
  fail "installed pnmval accepts an invalid example"
[ "$lines" = "$source_dir/examples/valid/gradient.pgm: OK
$source_dir/examples/invalid/line-too-long.pgm: Line 3 too long : read characters 71 superior to 70" ] ||
  fail "installed pnmval says '$lines'"

# ---- Programs built against the installed library --------------------------
# C programs compiled as C99 by cc, warnings fatal: examples/library/check.c
# and the example of libpnmval(3), each with pkg-config's flags against the
# shared and the static library, and examples/library with find_package
# against the prefix. Each is run on the bundled images
# (tests/library_example_check.sh).
c_flags=(-std=c99 -Wall -Wextra -Werror -pedantic)
# The sanitizer build's libpnmval.a needs the C++ runtime's type data too.
static_libs=()
case $sanitize in
  ON | on | 1 | TRUE | true) c_flags+=(-fsanitize=address,undefined -fno-sanitize-recover=all) && static_libs=(-lstdc++) ;;
  *) sanitize="" ;;
esac
needs_library() { # PROGRAM: whether it loads libpnmval.so.MAJOR
  grep -q "(NEEDED).*\[libpnmval\.so\.$major\]" <<<"$(readelf -d "$1")"
}
run_example() { # PROGRAM: on every bundled image
  bash "$source_dir/tests/library_example_check.sh" "$1" "$prefix/bin/pnmval05" "$source_dir/examples" ||
    fail "$(basename "$1") on the examples"
}
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
have=$(pkg-config --modversion pnmval 2>&1) || fail "pkg-config finds no pnmval: $have"
[ "$have" = "$version" ] || fail "pkg-config gives version '$have', want $version"
grep -qx "prefix=$prefix" "$prefix/$libdir/pkgconfig/pnmval.pc" || fail "pnmval.pc does not name the prefix $prefix"
mkdir "$tmp/c"
# The page's example, as the page shows it.
section "$tmp/page3.txt" EXAMPLES | awk '/^           / { code = 1 } code && !/^(           |$)/ { exit } code' |
  sed 's/^           //' >"$tmp/c/page.c"
grep -q 'pnmval_check_fd' "$tmp/c/page.c" || fail "libpnmval(3) shows no example program: $(cat "$tmp/c/page.c")"
for source in "$source_dir/examples/library/check.c" "$tmp/c/page.c"; do
  name=$(basename "$source" .c)
  # shellcheck disable=SC2046 # pkg-config's flags are words
  if cc "${c_flags[@]}" -o "$tmp/c/$name-shared" "$source" $(pkg-config --cflags --libs pnmval) \
    -Wl,-rpath,"$prefix/$libdir" 2>"$tmp/c/$name.err"; then
    needs_library "$tmp/c/$name-shared" || fail "$name-shared does not load libpnmval.so.$major"
    grep -qF "$prefix/$libdir/libpnmval.so.$major" <<<"$(ldd "$tmp/c/$name-shared")" || fail "$name-shared loads another libpnmval"
    run_example "$tmp/c/$name-shared"
  else
    fail "cc with pkg-config --cflags --libs pnmval on $name.c: $(cat "$tmp/c/$name.err")"
  fi
  # shellcheck disable=SC2046
  if cc "${c_flags[@]}" -o "$tmp/c/$name-static" "$source" $(pkg-config --cflags pnmval) \
    -Wl,-Bstatic $(pkg-config --static --libs pnmval) -Wl,-Bdynamic "${static_libs[@]}" 2>"$tmp/c/$name.err"; then
    needs_library "$tmp/c/$name-static" && fail "$name-static loads libpnmval.so.$major"
    run_example "$tmp/c/$name-static"
  else
    fail "cc with pkg-config --static --libs pnmval on $name.c: $(cat "$tmp/c/$name.err")"
  fi
done
out=$("$tmp/c/page-shared" <"$source_dir/examples/valid/gradient.pgm") || fail "the page's example rejects standard input"
[ "$out" = "-: ok" ] || fail "the page's example on standard input says '$out'"
unset PKG_CONFIG_PATH

# examples/library with find_package(pnmval): PREFIX and the folder to build
# in; the package found must be PREFIX's.
build_consumer() { # PREFIX DIR
  if "$cmake" -S "$source_dir/examples/library" -B "$2" -DCMAKE_PREFIX_PATH="$1" -DCMAKE_C_COMPILER=cc \
    -DCMAKE_C_FLAGS="${c_flags[*]:1}" -DCMAKE_C_STANDARD_LIBRARIES="${static_libs[*]}" >"$2.log" 2>&1 && "$cmake" --build "$2" >>"$2.log" 2>&1; then
    found=$(sed -n 's/^pnmval_DIR:PATH=//p' "$2/CMakeCache.txt")
    [ "$found" = "$1/$libdir/cmake/pnmval" ] || fail "find_package(pnmval) found $found, want $1/$libdir/cmake/pnmval"
    needs_library "$2/pnmval-check" || fail "pnmval-check of $2 does not load libpnmval.so.$major"
    needs_library "$2/pnmval-check-static" && fail "pnmval-check-static of $2 loads libpnmval.so.$major"
    grep -q -- '-std=c99' "$2/CMakeFiles/pnmval-check.dir/flags.make" || fail "examples/library is not built as C99"
    return 0
  fi
  fail "examples/library against $1: $(tail -20 "$2.log")"
  return 1
}
if build_consumer "$prefix" "$tmp/consumer"; then
  run_example "$tmp/consumer/pnmval-check"
  run_example "$tmp/consumer/pnmval-check-static"
fi

# The enumerators of the header, "KIND NUMBER ENUMERATOR" (KIND error or
# rules), each with the name that the library gives its number: libpnmval(3)
# lists each as "ENUMERATOR (NUMBER, NAME)".
cat >"$tmp/c/names.c" <<'NAMES'
#include <pnmval.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  char kind[16], enumerator[64];
  int number;
  while (scanf("%15s %d %63s", kind, &number, enumerator) == 3) {
    const char *name = strcmp(kind, "error") == 0 ? pnmval_error_name((pnmval_error)number)
                                                  : pnmval_rules_name((pnmval_rules)number);
    printf("%s %d %s %s\n", kind, number, enumerator, name);
  }
  return 0;
}
NAMES
sed -n 's/^ *\(PNMVAL_OK\|PNMVAL_ERROR_[A-Z_]*\) = \([0-9]*\).*/error \2 \1/p;
        s/^ *\(PNMVAL_RULES_[A-Z_]*\) = \([0-9]*\).*/rules \2 \1/p' "$source_dir/include/pnmval.h" >"$tmp/c/enumerators.txt"
grep -q '^error 0 PNMVAL_OK$' "$tmp/c/enumerators.txt" && grep -q '^rules 0 ' "$tmp/c/enumerators.txt" ||
  fail "no enumerators read from include/pnmval.h: $(cat "$tmp/c/enumerators.txt")"
if cc "${c_flags[@]}" -I"$prefix/$includedir" -o "$tmp/c/names" "$tmp/c/names.c" "$prefix/$libdir/libpnmval.a" "${static_libs[@]}" 2>"$tmp/c/names.err"; then
  "$tmp/c/names" <"$tmp/c/enumerators.txt" >"$tmp/c/names.txt" || fail "names exited $?"
  while read -r kind number enumerator name; do
    [ "$name" != unknown ] || fail "the library has no name for $enumerator ($number)"
    grep -qF "$enumerator ($number, $name)" "$tmp/page3.txt" ||
      fail "libpnmval(3) does not list '$enumerator ($number, $name)'"
  done <"$tmp/c/names.txt"
  [ "$(wc -l <"$tmp/c/names.txt")" = "$(wc -l <"$tmp/c/enumerators.txt")" ] || fail "names did not name every enumerator"
else
  fail "names.c against libpnmval.a: $(cat "$tmp/c/names.err")"
fi

# ---- The Debian packages ----------------------------------------------------
# The .debs made by `cpack` from BUILD_DIR into OUTPUT_DIR, pnmval,
# libpnmval1 and libpnmval-dev: their paths on stdout, in that order.
arch=$(dpkg --print-architecture)
packages=(pnmval "libpnmval$major" libpnmval-dev)
[ -z "$python" ] || packages+=(python3-pnmval)
make_debs() { # BUILD_DIR OUTPUT_DIR
  "$cpack" --config "$1/CPackConfig.cmake" -B "$2" >"$2.log" 2>&1 || fail "cpack exited $?: $(cat "$2.log")"
  local made want package
  made=$(cd "$2" && ls -- *.deb 2>/dev/null | sort)
  want=$(for package in "${packages[@]}"; do echo "${package}_${version}_$arch.deb"; done | sort)
  if [ "$made" != "$want" ]; then
    fail "cpack made '$(echo $made)', want '$(echo $want)'"
    return 1
  fi
  for package in "${packages[@]}"; do
    echo "$2/${package}_${version}_$arch.deb"
  done
}
if made=$(make_debs "$build_dir" "$tmp/package"); then
  mapfile -t debs <<<"$made"
  sections=(graphics libs libdevel python)
  layouts=(programs_layout library_layout development_layout python_deb_layout)
  for index in "${!packages[@]}"; do
    deb=${debs[$index]}
    package=${packages[$index]}
    echo "== dpkg-deb -c $(basename "$deb")"
    dpkg-deb -c "$deb"
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$(basename "$deb"): package name is not $package"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package: version is not $version"
    [ "$(dpkg-deb -f "$deb" Section)" = "${sections[$index]}" ] || fail "$package: section is not ${sections[$index]}"
    [ "$(dpkg-deb -f "$deb" Source)" = pnmval ] || fail "$package: source is not pnmval"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$package: no maintainer"
    dpkg-deb -x "$deb" "$tmp/$package"
    dpkg-deb -x "$deb" "$tmp/root" # all three, for the programs built below
    doc=$package
    [ "$package" = pnmval ] && doc=""
    { "${layouts[$index]}" ./usr $doc && { [ "$package" != pnmval ] || echo ./usr/share/lintian/overrides/pnmval; }; } |
      sort >"$tmp/expected-deb"
    layout "$tmp/$package" >"$tmp/packaged"
    diff "$tmp/expected-deb" "$tmp/packaged" >"$tmp/diff" || fail "$package: files differ from the expected: $(cat "$tmp/diff")"
    grep -qF "pnmval ($version) " <<<"$(zcat "$tmp/$package/usr/share/doc/$package/changelog.gz" | head -1)" ||
      fail "$package: the changelog's last entry is not version $version"
    cmp -s "$build_dir/package/copyright" "$tmp/$package/usr/share/doc/$package/copyright" ||
      fail "$package: the copyright file is not the built one"
  done
  depends=$(dpkg-deb -f "${debs[0]}" Depends)
  [[ $depends == libc6* ]] || fail "pnmval: Depends is '$depends', want libc6"
  [[ $depends != *libpnmval* ]] || fail "pnmval: Depends is '$depends': the programs do not load the library"
  if [ -n "$uring" ]; then
    [[ $depends == *liburing2* ]] || fail "pnmval: Depends is '$depends', want liburing2 too: pnmval loads it"
  else
    [[ $depends != *liburing* ]] || fail "pnmval: Depends is '$depends': this build has no liburing"
  fi
  depends=$(dpkg-deb -f "${debs[1]}" Depends)
  [[ $depends == libc6* ]] && { [ -n "$sanitize" ] || [[ $depends != *,* ]]; } ||
    fail "libpnmval$major: Depends is '$depends', want libc6 alone"
  depends=$(dpkg-deb -f "${debs[2]}" Depends)
  [ "$depends" = "libpnmval$major (= $version)" ] || fail "libpnmval-dev: Depends is '$depends', want libpnmval$major (= $version)"
  if [ -n "$python" ]; then
    # The module is built for one Python version, and loads libc alone.
    depends=$(dpkg-deb -f "${debs[3]}" Depends)
    next=${python_version%.*}.$((${python_version#*.} + 1))
    [[ $depends == "python3 (>= $python_version~), python3 (<< $next), libc6"* && $depends != *libpnmval* ]] ||
      fail "python3-pnmval: Depends is '$depends', want python3 (>= $python_version~), python3 (<< $next), libc6"
    dpkg-deb -e "${debs[3]}" "$tmp/python-control"
    [ "$(cd "$tmp/python-control" && ls | sort | tr '\n' ' ')" = "control md5sums postinst prerm " ] ||
      fail "python3-pnmval's control files are $(cd "$tmp/python-control" && ls | tr '\n' ' ')"
    for script in postinst prerm; do
      cmp -s "$tmp/python-control/$script" "$source_dir/python/package/$script" ||
        fail "python3-pnmval's $script is not python/package/$script"
      [ -x "$tmp/python-control/$script" ] || fail "python3-pnmval's $script is not executable"
    done
    check_python_package "$tmp/python3-pnmval/usr/lib/python3/dist-packages" "python3-pnmval"
  fi
  # libpnmval1's control files: the symbols file of the tree, shlibs, the
  # ldconfig trigger, and no maintainer script.
  dpkg-deb -e "${debs[1]}" "$tmp/control"
  [ "$(cd "$tmp/control" && ls | sort | tr '\n' ' ')" = "control md5sums shlibs symbols triggers " ] ||
    fail "libpnmval$major's control files are $(cd "$tmp/control" && ls | tr '\n' ' ')"
  cmp -s "$tmp/control/symbols" "$source_dir/package/libpnmval$major.symbols" ||
    fail "libpnmval$major's symbols file is not package/libpnmval$major.symbols"
  [ "$(cat "$tmp/control/shlibs")" = "libpnmval $major libpnmval$major (>= $version)" ] ||
    fail "libpnmval$major's shlibs: $(cat "$tmp/control/shlibs")"
  [ "$(cat "$tmp/control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "libpnmval$major's triggers: $(cat "$tmp/control/triggers")"
  grep -qx 'prefix=/usr' "$tmp/libpnmval-dev/usr/$libdir/pkgconfig/pnmval.pc" || fail "the packaged pnmval.pc's prefix is not /usr"
  cmp -s "$page.gz" "$tmp/root/usr/share/man/man1/pnmval.1.gz" || fail "the packaged pnmval.1.gz is not the built one"
  cmp -s "$library_page.gz" "$tmp/root/usr/share/man/man3/libpnmval.3.gz" || fail "the packaged libpnmval.3.gz is not the built one"
  for program in "${programs[@]}"; do
    "$tmp/root/usr/bin/$program" "$source_dir/examples/valid/checker.pbm" || fail "packaged $program rejects a valid example"
    ! "$tmp/root/usr/bin/$program" "$source_dir/examples/invalid/empty-file.pbm" 2>/dev/null ||
      fail "packaged $program accepts an empty file"
  done
  "$tmp/root/usr/bin/pnmval" -q "$source_dir"/examples/valid/* >/dev/null || fail "packaged pnmval rejects the valid examples"
  # examples/library against the three packages, unpacked together.
  if build_consumer "$tmp/root/usr" "$tmp/consumer-deb"; then
    grep -qF "$tmp/root/usr/$libdir/libpnmval.so.$major" <<<"$(ldd "$tmp/consumer-deb/pnmval-check")" ||
      fail "pnmval-check built against the packages loads another libpnmval"
    run_example "$tmp/consumer-deb/pnmval-check"
    run_example "$tmp/consumer-deb/pnmval-check-static"
  fi
  # Debian's package checker: no error, no warning, and no tag of the
  # default display at all. (--allow-root: CI runs as root, and lintian then
  # says so on standard error.)
  echo "== lintian --fail-on error,warning $(cd "$tmp/package" && echo *.deb)"
  out=$(lintian --allow-root --fail-on error,warning "${debs[@]}" 2>&1) || fail "lintian exited $?: $out"
  [ -z "$out" ] || fail "lintian: $out"
  # The hardening flags of dpkg-buildflags (cmake/pnmval_hardening.cmake):
  # no hardening tag of lintian's, even among its informational ones, and no
  # override that lintian no longer needs; BIND_NOW in every binary, and
  # fortified calls in pnmval05. (A build with -DPNMVAL_HARDENING=OFF
  # fails here: its packages are not what Debian would ship.)
  {
    tags=hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie,unused-override,mismatched-override
    echo "== lintian --pedantic -I --tags $tags"
    out=$(lintian --allow-root --pedantic -I --tags "$tags" "${debs[@]}" 2>&1) || fail "lintian --tags exited $?: $out"
    [ -z "$out" ] || fail "lintian: $out"
    while IFS= read -r -d '' binary; do
      [ "$(od -An -c -N 4 "$binary" | tr -d ' ')" = '177ELF' ] || continue
      grep -q 'FLAGS.*\<NOW\>\|BIND_NOW' <<<"$(readelf -d "$binary")" || fail "${binary#"$tmp/root/"}: no BIND_NOW"
    done < <(find "$tmp/root/usr/bin" "$tmp/root/usr/$libdir" "$tmp/root/usr/lib/python3" -type f -print0 2>/dev/null)
    grep -q ' U __[a-z]*_chk@' <<<"$(nm -D "$tmp/root/usr/bin/pnmval05")" || fail "packaged pnmval05 calls no fortified function"
  }
else
  fail "the build made no packages"
fi

# ---- Two builds, the same packages -------------------------------------------
# The source tree built twice from scratch, in two folders, at two times,
# with one SOURCE_DATE_EPOCH: each .deb of one is the same bytes as the
# other's.
echo "== two builds with SOURCE_DATE_EPOCH=1700000000"
reproduced=()
for round in 1 2; do
  [ "$round" = 2 ] && sleep 1
  dir=$tmp/reproduce-$round
  python_options=()
  [ -z "$python" ] || python_options=(-DPNMVAL_PYTHON=ON -DPython3_EXECUTABLE="$python_exe")
  if SOURCE_DATE_EPOCH=1700000000 "$cmake" -S "$source_dir" -B "$dir/build" -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF \
    "${python_options[@]}" >"$dir.log" 2>&1 && SOURCE_DATE_EPOCH=1700000000 "$cmake" --build "$dir/build" -j4 >>"$dir.log" 2>&1; then
    if SOURCE_DATE_EPOCH=1700000000 make_debs "$dir/build" "$dir/package" >/dev/null; then
      reproduced+=("$dir/package")
    else
      fail "build $round made no packages"
    fi
  else
    fail "build $round exited $?: $(tail -20 "$dir.log")"
  fi
done
if [ "${#reproduced[@]}" = 2 ]; then
  for package in "${packages[@]}"; do
    name=${package}_${version}_$arch.deb
    cmp "${reproduced[0]}/$name" "${reproduced[1]}/$name" || fail "two builds with one SOURCE_DATE_EPOCH differ in $name"
  done
  for name in pnmval.1 libpnmval.3; do
    grep -q ' 2023-11-14 ' <<<"$(zcat "$tmp/reproduce-1/build/man/$name.gz" | head -1)" ||
      fail "the date of $name is not SOURCE_DATE_EPOCH's: $(zcat "$tmp/reproduce-1/build/man/$name.gz" | head -1)"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "install, manual pages, library and packages: all checks passed"
