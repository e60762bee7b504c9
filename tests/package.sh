#!/usr/bin/env bash
# Builds the Debian package in a build tree, installs it with dpkg, runs st and
# man st, and removes it again. It changes the system and needs root, so CI
# runs it, not ctest.
#   package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

fail() { printf 'FAIL package: %s\n' "$*" >&2; exit 1; }

rm -f "$build"/st_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/st_*_*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "expected one st_VERSION_ARCH.deb, got: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

dpkg -i "$deb"
hash -r
[[ $(command -v st) == /usr/bin/st ]] || fail "st is not /usr/bin/st"
st | cmp - <(printf '\n Hi pelun!') || fail "the installed st wrote the wrong bytes"
[[ $(man -w st) == /usr/share/man/man1/st.1.gz ]] || fail "man -w st: $(man -w st 2>&1)"
man st 2>&1 | grep -q 'st: write error:' || fail "man st does not show the page"

dpkg -r st
hash -r
! command -v st >/dev/null || fail "st is still installed after dpkg -r"
[[ ! -e /usr/share/man/man1/st.1.gz ]] || fail "the manual page is still installed after dpkg -r"
echo "package: built, installed, ran and removed $(basename "$deb")"
