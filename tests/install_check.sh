#!/usr/bin/env bash
# What a user gets from an install and from the Debian package.
#
#   ctest --test-dir build -L package --output-on-failure
#   bash tests/install_check.sh SOURCE_DIR BUILD_DIR CPACK_COMMAND CMAKE_COMMAND PROGRAM...
#
# The manual page lints clean with groff and mandoc and renders with man -l;
# `cmake --install` into a fresh prefix lays out every PROGRAM (the builds
# that pnmval_add_build defined) and its page, `man PROGRAM` finds the page
# there; the .deb that CPack makes holds the same files under /usr and its
# programs run, the batch program pnmval among them. Needs the Debian packages groff-base, mandoc, man-db and
# dpkg (dpkg-dev for the computed Depends).
set -euo pipefail

if [ "$#" -lt 5 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR CPACK_COMMAND CMAKE_COMMAND PROGRAM..." >&2
  exit 2
fi
source_dir=$1
build_dir=$2
cpack=$3
cmake=$4
shift 4
programs=("$@")
page=$source_dir/man/pnmval.1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in groff mandoc man dpkg-deb; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (Debian packages groff-base, mandoc, man-db, dpkg)" >&2
    exit 1
  }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---- The page: linters and rendering ----------------------------------------
# groff exits 0 on warnings: any output at all is a failure.
out=$(groff -ww -z -man "$page" 2>&1) || fail "groff exited $?"
[ -z "$out" ] || fail "groff -ww -z -man: $out"
out=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint exited $?"
[ -z "$out" ] || fail "mandoc -T lint: $out"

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

# ---- cmake --install into a fresh prefix ------------------------------------
prefix=$tmp/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" || fail "cmake --install exited $?"
expected_files() { # the files an install holds, relative to its root
  local program
  for program in "${programs[@]}"; do
    echo "$1/bin/$program"
    echo "$1/share/man/man1/$program.1"
  done
  echo "$1/bin/pnmval"
  echo "$1/share/man/man1/pnmval.1"
}
expected_files . | sort >"$tmp/expected"
(cd "$prefix" && find . -type f | sort) >"$tmp/installed"
diff "$tmp/expected" "$tmp/installed" >"$tmp/diff" || fail "installed files differ from the expected: $(cat "$tmp/diff")"
cmp -s "$page" "$prefix/share/man/man1/pnmval.1" || fail "the installed pnmval.1 is not man/pnmval.1"
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not executable"
  found=$(MANPATH=$prefix/share/man man -w "$program" 2>&1) || fail "man -w $program: $found"
  [ "$found" = "$prefix/share/man/man1/pnmval.1" ] || fail "man -w $program finds $found, want the page pnmval.1"
  MANPATH=$prefix/share/man MANWIDTH=80 man "$program" 2>&1 | grep -qx DIAGNOSTICS ||
    fail "man $program does not show the page"
done
"$prefix/bin/pnmval01" "$source_dir/examples/valid/gradient.pgm" || fail "installed pnmval01 rejects a valid example"
message=$("$prefix/bin/pnmval05" "$source_dir/examples/invalid/line-too-long.pgm" 2>&1) &&
  fail "installed pnmval05 accepts an invalid example"
[ "$message" = "Line 3 too long : read characters 71 superior to 70" ] ||
  fail "installed pnmval05 says '$message'"

# The batch program: its page is pnmval(1) itself.
[ -x "$prefix/bin/pnmval" ] || fail "$prefix/bin/pnmval is not executable"
found=$(MANPATH=$prefix/share/man man -w pnmval 2>&1) || fail "man -w pnmval: $found"
[ "$found" = "$prefix/share/man/man1/pnmval.1" ] || fail "man -w pnmval finds $found, want the page pnmval.1"
lines=$("$prefix/bin/pnmval" "$source_dir/examples/valid/gradient.pgm" "$source_dir/examples/invalid/line-too-long.pgm") &&
  fail "installed pnmval accepts an invalid example"
[ "$lines" = "$source_dir/examples/valid/gradient.pgm: OK
$source_dir/examples/invalid/line-too-long.pgm: Line 3 too long : read characters 71 superior to 70" ] ||
  fail "installed pnmval says '$lines'"

# ---- The Debian package -----------------------------------------------------
"$cpack" --config "$build_dir/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack exited $?: $(cat "$tmp/cpack.log")"
debs=("$tmp"/package/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single .deb: ${debs[*]}"
else
  deb=${debs[0]}
  echo "== dpkg-deb -c $(basename "$deb")"
  dpkg-deb -c "$deb" | tee "$tmp/contents"
  awk '$1 !~ /^d/ { print $6 }' "$tmp/contents" | sort >"$tmp/packaged"
  expected_files ./usr | sort >"$tmp/expected-deb"
  diff "$tmp/expected-deb" "$tmp/packaged" >"$tmp/diff" || fail "packaged files differ from the expected: $(cat "$tmp/diff")"
  [ "$(dpkg-deb -f "$deb" Package)" = pnmval ] || fail "package name is not pnmval"
  [ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "section is not graphics"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == libc6* ]] || fail "Depends is '$depends', want libc6"
  dpkg-deb -x "$deb" "$tmp/root"
  cmp -s "$page" "$tmp/root/usr/share/man/man1/pnmval.1" || fail "the packaged pnmval.1 is not man/pnmval.1"
  for program in "${programs[@]}"; do
    "$tmp/root/usr/bin/$program" "$source_dir/examples/valid/checker.pbm" || fail "packaged $program rejects a valid example"
    ! "$tmp/root/usr/bin/$program" "$source_dir/examples/invalid/empty-file.pbm" 2>/dev/null ||
      fail "packaged $program accepts an empty file"
  done
  "$tmp/root/usr/bin/pnmval" -q "$source_dir"/examples/valid/* || fail "packaged pnmval rejects the valid examples"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "install, manual page and package: all checks passed"
