#!/usr/bin/env bash
# Checks the Debian package of a build tree as a distribution would: lintian,
# then dpkg -i, st and man st, dpkg -r; then INSTALL.md's lines for Debian and
# Ubuntu, read out of it and run as written, with apt and with dpkg; then the
# clash with Debian's stterm, which also ships /usr/bin/st, in both orders,
# using a throw-away package of that name. It changes the system and needs
# root, so CI runs it, not ctest; whatever it installs, it removes again, also
# when it fails.
#   checks/deb.sh BUILD_DIR
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# == 1)) || { echo "usage: checks/deb.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)

fail() { printf 'FAIL deb: %s\n' "$*" >&2; exit 1; }

for pkg in st stterm; do
    ! dpkg-query -W -f '${Status}' "$pkg" 2>/dev/null | grep ' installed$' >/dev/null ||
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
[[ -n $summary && $(dpkg-deb -f "$deb" Description | sed -n 1p) == "$summary" ]] ||
    fail "the package's summary is not project(DESCRIPTION), '$summary'"
dpkg-deb -f "$deb" Description | sed '1d; s/^ //; s/^\.$//' |
    cmp -s - "$st_root/packaging/description" || fail "the package's description is not packaging/description"

# Errors and warnings fail. A static st has the one override, for the static
# binary, and names the runtimes linked into it in Built-Using; a dynamic one
# has no override and Depends on its shared libraries instead.
# lintian leaves folders of its own in TMPDIR: here, in this check's.
TMPDIR=$tmp lintian --fail-on error,warning -I "$deb" || fail "lintian"
overrides=$(TMPDIR=$tmp lintian --fail-on none --show-overrides "$deb" 2>/dev/null | grep '^O: ' || true)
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
man st 2>&1 | grep 'st: write error:' >/dev/null || fail "man st does not show the page"
dpkg -r st
hash -r
! command -v st >/dev/null || fail "st is still installed after dpkg -r"
[[ ! -e /usr/share/man/man1/st.1.gz ]] || fail "the manual page is still installed after dpkg -r"
echo "deb: built, installed, ran and removed $(basename "$deb")"

# INSTALL.md's code block for Debian and Ubuntu, its lines as a user copies
# them.
mapfile -t doc_lines < <(st_doc_lines "$st_root/INSTALL.md" "Debian and Ubuntu")
((${#doc_lines[@]})) || fail "INSTALL.md has no code block under '## Debian and Ubuntu'"
# Its lines name the package of one processor: they are run where the build
# is for that one, and said to be skipped where it is for another.
deb_name=$(basename "$deb")
version=$(dpkg-deb -f "$deb" Version)
mapfile -t globs < <(printf '%s\n' "${doc_lines[@]}" | grep -o '[^[:space:]]*\.deb' | sed 's,^\./,,' | sort -u)
((${#globs[@]})) || fail "INSTALL.md's lines for Debian and Ubuntu name no .deb"
ours=0
doc_arch=
for glob in "${globs[@]}"; do
    # shellcheck disable=SC2053 # $glob is a pattern
    if [[ $deb_name == $glob ]]; then
        ours=$((ours + 1))
        continue
    fi
    doc_arch=$(st_doc_arch debian "st_${version}_ARCH.deb" "$glob") ||
        fail "INSTALL.md's $glob matches neither $deb_name nor the package of any processor in packaging/arches"
done
if ((ours > 0 && ours < ${#globs[@]})); then
    fail "INSTALL.md's lines for Debian and Ubuntu take packages of different processors: ${globs[*]}"
elif ((ours == 0)); then
    echo "SKIP deb: INSTALL.md's lines for Debian and Ubuntu take the $doc_arch package, and this build is $deb_name: not run here"
else
    # A folder with the package as downloaded. CI runs as root, where sudo
    # is not installed: the lines' sudo is a stand-in that runs its arguments.
    mkdir "$tmp/download" "$tmp/bin" "$tmp/apt" "$tmp/apt/lists" "$tmp/apt/sources.list.d"
    cp "$deb" "$tmp/download/"
    printf '#!/bin/sh\nexec "$@"\n' >"$tmp/bin/sudo"
    chmod 755 "$tmp/bin/sudo"
    # apt is shown no repository: it can install the package and nothing
    # else, from the folder, offline, and the machine's lists stay as they
    # are.
    : >"$tmp/apt/sources.list"
    printf '%s\n' "Dir::Etc::SourceList \"$tmp/apt/sources.list\";" \
        "Dir::Etc::SourceParts \"$tmp/apt/sources.list.d\";" "Dir::State::Lists \"$tmp/apt/lists\";" \
        'Dir::Cache::pkgcache "";' 'Dir::Cache::srcpkgcache "";' >"$tmp/apt/apt.conf"
    installed() { [[ $(dpkg-query -W -f '${Status}' st 2>/dev/null) == "install ok installed" ]]; }
    # run_doc HOW LINE...: the LINEs one after another, each in a shell of its
    # own in the download folder, answering yes to apt's question before it
    # removes st. Each must succeed; the first must install st, the last
    # remove it again, and one must run st and show its manual page.
    run_doc() {
        local how=$1 i=0 line ran=
        shift
        for line in "$@"; do
            i=$((i + 1))
            if ! (cd "$tmp/download" && PATH=$tmp/bin:$PATH APT_CONFIG=$tmp/apt/apt.conf bash -c "$line") \
                >"$tmp/doc.out" 2>"$tmp/doc.err" < <(yes); then
                cat "$tmp/doc.out" "$tmp/doc.err" >&2
                fail "INSTALL.md's line for Debian and Ubuntu failed ($how): $line"
            fi
            if ((i == 1)) && ! installed; then
                fail "INSTALL.md's first line for Debian and Ubuntu did not install st ($how): $line"
            fi
            if [[ $(head -c 11 "$tmp/doc.out") == $'\n Hi pelun!' ]]; then
                grep -q 'st: write error:' "$tmp/doc.out" ||
                    fail "INSTALL.md's line ran st but did not show its manual page ($how): $line"
                ran=$line
            fi
        done
        ! installed && [[ ! -e /usr/bin/st ]] ||
            fail "st is still installed after INSTALL.md's lines for Debian and Ubuntu ($how)"
        [[ -n $ran ]] || fail "INSTALL.md's lines for Debian and Ubuntu did not run st and man st ($how)"
        echo "deb: INSTALL.md's lines for Debian and Ubuntu, $how, installed, ran and removed $deb_name:"
        printf '  %s\n' "$@"
    }
    # As they stand, and with each line's "# or:" in its place.
    run_doc "with apt" "${doc_lines[@]}"
    mapfile -t or_lines < <(printf '%s\n' "${doc_lines[@]}" | sed 's/^.*#[[:space:]]*or:[[:space:]]*//')
    run_doc "with each \"# or:\"" "${or_lines[@]}"
fi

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
