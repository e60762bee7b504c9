#!/usr/bin/env bash
# Checks the Debian package of a build tree as a distribution would: lintian,
# then dpkg -i, st and man st, dpkg -r; then the clash with Debian's stterm,
# which also ships /usr/bin/st, in both orders, using a throw-away package of
# that name. It changes the system and needs root, so CI runs it, not ctest;
# whatever it installs, it removes again, also when it fails.
#   checks/deb.sh BUILD_DIR
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
build=$(cd "$1" && pwd)

fail() { printf 'FAIL deb: %s\n' "$*" >&2; exit 1; }

for pkg in st stterm; do
    ! dpkg-query -W -f '${Status}' "$pkg" 2>/dev/null | grep -q ' installed$' ||
        fail "$pkg is installed already: this check would change a real installation"
done
packages() { dpkg-query -W -f '${binary:Package} ${Version} ${db:Status-Abbrev}\n' | sort; }
before=$(packages)
# A refused install leaves its package selected: the first purge drops the
# selection, and dpkg forgets the empty entry when it next writes its records.
cleanup() {
    dpkg --purge st stterm >/dev/null 2>&1
    dpkg --purge st stterm >/dev/null 2>&1
}
tmp=$(mktemp -d) || fail "mktemp failed"
trap 'cleanup; rm -rf "$tmp"' EXIT

rm -f "$build"/st_*.deb
cmake --build "$build" --target deb
debs=("$build"/st_*_*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "expected one st_VERSION_ARCH.deb, got: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

# The summary is project(DESCRIPTION); the body, packaging/description.
summary=$(st_cache "$build" CMAKE_PROJECT_DESCRIPTION)
[[ -n $summary && $(dpkg-deb -f "$deb" Description | head -n 1) == "$summary" ]] ||
    fail "the package's summary is not project(DESCRIPTION), '$summary'"
dpkg-deb -f "$deb" Description | sed '1d; s/^ //; s/^\.$//' |
    cmp -s - "$st_root/packaging/description" || fail "the package's description is not packaging/description"

# Errors and warnings fail. A static st has the one override, for the static
# binary, and names the runtimes linked into it in Built-Using; a dynamic one
# has no override and Depends on its shared libraries instead.
lintian --fail-on error,warning -I "$deb" || fail "lintian"
overrides=$(lintian --fail-on none --show-overrides "$deb" 2>/dev/null | grep '^O: ' || true)
if [[ $(readelf --dynamic "$build/st") == *"(NEEDED)"* ]]; then
    [[ -z $overrides ]] || fail "lintian overrides in a dynamic package: $overrides"
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "a dynamic package without Depends: libc6"
    [[ -z $(dpkg-deb -f "$deb" Built-Using) ]] || fail "Built-Using in a dynamic package"
else
    [[ $overrides == "O: st: statically-linked-binary [usr/bin/st]" ]] ||
        fail "lintian overrides other than the static binary: $overrides"
    [[ $(dpkg-deb -f "$deb" Built-Using) == *glibc* ]] || fail "a static package whose Built-Using leaves out glibc"
    [[ -z $(dpkg-deb -f "$deb" Depends) ]] || fail "Depends in a static package"
fi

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
echo "deb: built, installed, ran and removed $(basename "$deb")"

# A stand-in for Debian's stterm: a package of that name owning /usr/bin/st.
mkdir -p "$tmp/stterm/DEBIAN" "$tmp/stterm/usr/bin"
printf '#!/bin/sh\necho stterm\n' >"$tmp/stterm/usr/bin/st"
chmod 755 "$tmp/stterm/usr/bin/st"
printf '%s\n' 'Package: stterm' 'Version: 0.0-test' "Architecture: all" \
    'Maintainer: st developers <st@example.org>' 'Description: stand-in owning /usr/bin/st' \
    >"$tmp/stterm/DEBIAN/control"
dpkg-deb --root-owner-group --build "$tmp/stterm" "$tmp/stterm.deb" >/dev/null

# refused FIRST SECOND: with FIRST installed, dpkg must refuse SECOND as a
# conflict, and FIRST must keep /usr/bin/st.
refused() {
    local first=$1 second=$2 owner
    dpkg -i "$first" >/dev/null
    if dpkg -i "$second" >"$tmp/dpkg.log" 2>&1; then
        fail "dpkg installed $(basename "$second") beside $(basename "$first")"
    fi
    cat "$tmp/dpkg.log"
    grep -q 'conflicting packages' "$tmp/dpkg.log" || fail "dpkg refused, but not as a conflict"
    owner=$(dpkg -S /usr/bin/st)
    [[ $owner == "$(dpkg-deb -f "$first" Package): /usr/bin/st" ]] || fail "/usr/bin/st now belongs to: $owner"
    dpkg -r "$(dpkg-deb -f "$first" Package)" >/dev/null
}
refused "$tmp/stterm.deb" "$deb"
refused "$deb" "$tmp/stterm.deb"
dpkg -i "$deb" >/dev/null
[[ $(/usr/bin/st) == $'\n Hi pelun!' ]] || fail "st does not run after stterm was removed"
dpkg -r st >/dev/null
echo "deb: dpkg refuses st and stterm together, in both orders"

cleanup
[[ $(packages) == "$before" ]] ||
    fail "the package records changed: $(diff <(echo "$before") <(packages))"
