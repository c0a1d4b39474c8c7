#!/usr/bin/env bash
# The installed tree and the Debian package, as a user gets them: installs a
# release build to a temporary prefix, runs the installed programs on the
# demo files, formats the manual pages and loads the bash completion; then
# builds the .deb with cpack and checks it with lintian (no errors) and by
# its contents.
#
#   tests/install/installed_tree_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: installed_tree_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for program in tamrix tamrix-cc; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed in bin/"
done
[ -f "$prefix/share/doc/tamrix/README.md" ] || fail "the README is not installed"

# The installed programs do the demo's job.
"$prefix/bin/tamrix-cc" from-srt "$root/samples/demo.srt" "$work/demo.bin"
"$prefix/bin/tamrix" "$root/samples/demo.m2v" "$work/demo.bin" "$work/demo_CC.m2v" > "$work/tamrix.out"
"$prefix/bin/tamrix-cc" to-srt "$work/demo_CC.m2v" "$work/demo.srt"
grep -q "Thank you for watching" "$work/demo.srt" || fail "the installed programs lost the demo's captions"
"$prefix/bin/tamrix-cc" --version | grep -q "^tamrix-cc [0-9]" || fail "tamrix-cc --version"

# The manual pages format without a warning.
for page in tamrix tamrix-cc; do
  file="$prefix/share/man/man1/$page.1.gz"
  [ -f "$file" ] || fail "no manual page $page.1.gz"
  warnings=$(MANWIDTH=80 man -l "$file" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man -l $page.1.gz: $warnings"
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "^NAME" || fail "$page.1.gz has no NAME section"
done

# The completion offers the commands and the files a command reads.
completion="$prefix/share/bash-completion/completions/tamrix-cc"
[ -f "$completion" ] || fail "no bash completion"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir "$work/files" && touch "$work/files/a.srt" "$work/files/b.scc" "$work/files/c.m2v"
  offered=$(cd "$work/files" && bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
                       COMPREPLY=(); _tamrix_cc; printf "%s " "${COMPREPLY[@]}"; echo; }
    complete_words tamrix-cc to-
    complete_words tamrix-cc from-srt ""
    complete_words tamrix-cc to-srt --ch' _ "$completion")
  expected=$'to-scc to-srt to-vtt \na.srt \n--channel '
  [ "$offered" = "$expected" ] || fail "bash completion offered: $offered"
fi

# The Debian package: built from the same tree, lintian finds no error.
(cd "$build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$build"/tamrix_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tamrix ./usr/bin/tamrix-cc ./usr/share/man/man1/tamrix.1.gz \
            ./usr/share/man/man1/tamrix-cc.1.gz ./usr/share/doc/tamrix/copyright \
            ./usr/share/bash-completion/completions/tamrix-cc; do
  grep -q " $path\$" <<< "$contents" || fail "the package lacks $path"
done
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package names no dependencies"
if command -v lintian > /dev/null; then
  lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
else
  fail "lintian is missing; install the Debian package lintian"
fi
echo "installed tree and package: 1 passed, 0 failed"
