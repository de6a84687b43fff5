#!/usr/bin/env bash
# What a user gets from an install and from the Debian package.
#
#   ctest --test-dir build -L package --output-on-failure
#   bash tests/install_check.sh SOURCE_DIR BUILD_DIR CPACK CMAKE CXX VERSION PROGRAM...
#
# The manual pages, as the build wrote them (version and date on the .TH
# line), lint clean with groff and mandoc and render with man -l; the date
# comes from SOURCE_DATE_EPOCH, else the last commit, else today.
# `cmake --install` into a fresh prefix lays out every program in bin/ (at
# least the PROGRAMs that pnmval_add_build defined), each with its page, the
# pages compressed with gzip -9n, the copyright file and the changelog; `man
# PROGRAM` finds the page there. The .deb that CPack makes holds the same
# files under /usr, its programs run, and lintian reports no tag at all.
# The batch program pnmval is checked too. Two fresh builds of the source tree with one SOURCE_DATE_EPOCH, in two
# different folders, give byte-identical .deb files. Needs the Debian
# packages groff-base, mandoc, man-db, dpkg, dpkg-dev and lintian.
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

for tool in groff mandoc man dpkg-deb gzip lintian; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (Debian packages groff-base, mandoc, man-db, dpkg, gzip, lintian)" >&2
    exit 1
  }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The pages of the source tree, man/*.1, by name.
source_pages=()
for source in "$source_dir"/man/*.1; do
  source_pages+=("$(basename "$source")")
done

# ---- The pages: linters and rendering ---------------------------------------
# groff exits 0 on warnings: any output at all is a failure.
for name in "${source_pages[@]}"; do
  generated=$build_dir/man/$name
  out=$(groff -ww -z -man "$generated" 2>&1) || fail "groff $name exited $?"
  [ -z "$out" ] || fail "groff -ww -z -man $name: $out"
  out=$(mandoc -T lint "$generated" 2>&1) || fail "mandoc -T lint $name exited $?"
  [ -z "$out" ] || fail "mandoc -T lint $name: $out"
  grep -q '@[A-Z_]*@' "$generated" && fail "$name keeps a placeholder: $(grep -o '@[A-Z_]*@' "$generated" | head -1)"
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
expected_layout() { # the files an install holds, relative to its root
  local program name
  for program in "${installed_programs[@]}"; do
    echo "$1/bin/$program"
    [ -f "$source_dir/man/$program.1" ] || echo "$1/share/man/man1/$program.1.gz -> pnmval.1.gz"
  done
  for name in "${source_pages[@]}"; do
    echo "$1/share/man/man1/$name.gz"
  done
  echo "$1/share/doc/pnmval/copyright"
  echo "$1/share/doc/pnmval/changelog.gz"
}
for program in "${programs[@]}"; do
  [ -e "$prefix/bin/$program" ] || fail "$program is not installed in bin/"
done
expected_layout . | sort >"$tmp/expected"
layout "$prefix" >"$tmp/installed"
diff "$tmp/expected" "$tmp/installed" >"$tmp/diff" || fail "installed files differ from the expected: $(cat "$tmp/diff")"
for name in "${source_pages[@]}"; do
  cmp -s "$build_dir/man/$name.gz" "$prefix/share/man/man1/$name.gz" || fail "the installed $name.gz is not the built one"
done
cmp -s "$build_dir/package/copyright" "$prefix/share/doc/pnmval/copyright" || fail "the installed copyright is not the built one"
for program in "${installed_programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not executable"
  own=pnmval.1.gz
  [ -f "$source_dir/man/$program.1" ] && own=$program.1.gz
  found=$(MANPATH=$prefix/share/man man -w "$program" 2>&1) || fail "man -w $program: $found"
  [ "$found" = "$prefix/share/man/man1/$own" ] || fail "man -w $program finds $found, want the page $own"
  MANPATH=$prefix/share/man MANWIDTH=80 man "$program" 2>&1 | grep -qx DIAGNOSTICS ||
    fail "man $program does not show the page"
done
"$prefix/bin/pnmval01" "$source_dir/examples/valid/gradient.pgm" || fail "installed pnmval01 rejects a valid example"
message=$("$prefix/bin/pnmval05" "$source_dir/examples/invalid/line-too-long.pgm" 2>&1) &&
  fail "installed pnmval05 accepts an invalid example"
[ "$message" = "Line 3 too long : read characters 71 superior to 70" ] ||
  fail "installed pnmval05 says '$message'"

# The batch program (its page, pnmval(1), is checked with the others above).
[ -x "$prefix/bin/pnmval" ] || fail "$prefix/bin/pnmval is not executable"
lines=$("$prefix/bin/pnmval" "$source_dir/examples/valid/gradient.pgm" "$source_dir/examples/invalid/line-too-long.pgm") &&
  fail "installed pnmval accepts an invalid example"
[ "$lines" = "$source_dir/examples/valid/gradient.pgm: OK
$source_dir/examples/invalid/line-too-long.pgm: Line 3 too long : read characters 71 superior to 70" ] ||
  fail "installed pnmval says '$lines'"

# ---- The Debian package -----------------------------------------------------
# One .deb made by `cpack` from BUILD_DIR into OUTPUT_DIR; its path on stdout.
make_deb() { # BUILD_DIR OUTPUT_DIR
  "$cpack" --config "$1/CPackConfig.cmake" -B "$2" >"$2.log" 2>&1 || fail "cpack exited $?: $(cat "$2.log")"
  local debs=("$2"/*.deb)
  if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made no single .deb: ${debs[*]}"
    return 1
  fi
  echo "${debs[0]}"
}
if deb=$(make_deb "$build_dir" "$tmp/package"); then
  echo "== dpkg-deb -c $(basename "$deb")"
  dpkg-deb -c "$deb"
  [ "$(basename "$deb")" = "pnmval_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is named $(basename "$deb")"
  [ "$(dpkg-deb -f "$deb" Package)" = pnmval ] || fail "package name is not pnmval"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
  [ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "section is not graphics"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == libc6* ]] || fail "Depends is '$depends', want libc6"
  dpkg-deb -x "$deb" "$tmp/root"
  expected_layout ./usr | sort >"$tmp/expected-deb"
  layout "$tmp/root" >"$tmp/packaged"
  diff "$tmp/expected-deb" "$tmp/packaged" >"$tmp/diff" || fail "packaged files differ from the expected: $(cat "$tmp/diff")"
  cmp -s "$page.gz" "$tmp/root/usr/share/man/man1/pnmval.1.gz" || fail "the packaged pnmval.1.gz is not the built one"
  zcat "$tmp/root/usr/share/doc/pnmval/changelog.gz" | head -1 | grep -qF "pnmval ($version) " ||
    fail "the changelog's last entry is not version $version"
  for program in "${programs[@]}"; do
    "$tmp/root/usr/bin/$program" "$source_dir/examples/valid/checker.pbm" || fail "packaged $program rejects a valid example"
    ! "$tmp/root/usr/bin/$program" "$source_dir/examples/invalid/empty-file.pbm" 2>/dev/null ||
      fail "packaged $program accepts an empty file"
  done
  "$tmp/root/usr/bin/pnmval" -q "$source_dir"/examples/valid/* >/dev/null || fail "packaged pnmval rejects the valid examples"
  # Debian's package checker: no error, no warning, and no tag of the
  # default display at all. (--allow-root: CI runs as root, and lintian then
  # says so on standard error.)
  echo "== lintian --fail-on error,warning $(basename "$deb")"
  out=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1) || fail "lintian exited $?: $out"
  [ -z "$out" ] || fail "lintian: $out"
else
  fail "the build made no package"
fi

# ---- Two builds, one package -------------------------------------------------
# The source tree built twice from scratch, in two folders, at two times,
# with one SOURCE_DATE_EPOCH: the two .deb files are the same bytes.
echo "== two builds with SOURCE_DATE_EPOCH=1700000000"
reproduced=()
for round in 1 2; do
  [ "$round" = 2 ] && sleep 1
  dir=$tmp/reproduce-$round
  if SOURCE_DATE_EPOCH=1700000000 "$cmake" -S "$source_dir" -B "$dir/build" -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF \
    >"$dir.log" 2>&1 && SOURCE_DATE_EPOCH=1700000000 "$cmake" --build "$dir/build" -j4 >>"$dir.log" 2>&1; then
    if made=$(SOURCE_DATE_EPOCH=1700000000 make_deb "$dir/build" "$dir/package"); then
      reproduced+=("$made")
    else
      fail "build $round made no package"
    fi
  else
    fail "build $round exited $?: $(tail -20 "$dir.log")"
  fi
done
if [ "${#reproduced[@]}" = 2 ]; then
  cmp "${reproduced[0]}" "${reproduced[1]}" || fail "two builds with one SOURCE_DATE_EPOCH differ"
  zcat "$tmp/reproduce-1/build/man/pnmval.1.gz" | head -1 | grep -q ' 2023-11-14 ' ||
    fail "the page's date is not SOURCE_DATE_EPOCH's: $(zcat "$tmp/reproduce-1/build/man/pnmval.1.gz" | head -1)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "install, manual pages and package: all checks passed"
