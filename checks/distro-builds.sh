#!/usr/bin/env bash
# Distributions build st from the source on hosts of their own:
#   - each family's configure line, read out of PACKAGING.md's table ("A
#     distribution's own build") and run as it stands, with the family's
#     CXXFLAGS, dynamic: the installed program keeps its symbol table and
#     debug information for the family's debug package, and was compiled with
#     the family's flags and optimisation level, not ours; then the family's
#     test line, read out of the same row, as its builder runs it (as nobody,
#     without network, Alpine's under BusyBox), where every test must pass
#     or skip saying why; from Fedora's tree, the deb and rpm targets still
#     pass lintian and rpmlint. The doc is what is run, so it cannot drift
#     from what is checked;
#   - a host without dpkg (its commands and database hidden in a mount
#     namespace): configuring says that deb is missing and why, and rpm,
#     archpkg and bintar give the same bytes as a default build made here
#     with dpkg, beside it, with the same tools.
# Needs root, for the mount and network namespaces and the change of user,
# and busybox, ninja, lintian, rpmlint and the package targets' tools (as
# .ci/run installs them).
#   checks/distro-builds.sh REPOSITORY
set -euo pipefail
(($# == 1)) || { echo "usage: checks/distro-builds.sh REPOSITORY" >&2; exit 2; }
repo=$(cd "$1" && pwd)
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

fail() { printf 'FAIL distro-builds: %s\n' "$*" >&2; exit 1; }
say() { printf 'distro-builds: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
# The test lines run as nobody, who must reach the clones.
chmod 755 "$tmp"
busybox=$(st_busybox_bin "$tmp/busybox") || fail "no BusyBox userland for Alpine's test line"
git clone -q "$repo" "$tmp/src"
src=$tmp/src

# The default build, which the end compares with one made without dpkg; its
# version is what a PKGBUILD calls $pkgver.
cmake -S "$src" -B "$tmp/withdpkg" -DBUILD_TESTING=OFF >/dev/null
pkgver=$(st_cache "$tmp/withdpkg" CMAKE_PROJECT_VERSION)
[[ -n $pkgver ]] || fail "the default build records no CMAKE_PROJECT_VERSION"

# PACKAGING.md's configure and test lines, one row of the table under "A
# distribution's own build" for each family: the row's first word names the
# family, and its second and third cells, one code span each, are the lines.
declare -A lines tests
while IFS= read -r row; do
    family=${row#| }
    family=${family%% *}
    family=${family,,}
    family=${family//[^a-z]/}
    IFS='|' read -ra cells <<<"$row"
    ((${#cells[@]} == 4)) || fail "PACKAGING.md: a row that is not family, configure and test: $row"
    for i in 2 3; do
        cell=${cells[i]# }
        cell=${cell%"${cell##*[! ]}"}
        [[ $cell =~ ^\`([^\`]+)\`$ ]] || fail "PACKAGING.md: a cell that is not one code span: $cell, in: $row"
        # A version written out goes stale at the next release.
        [[ ${BASH_REMATCH[1]} != *"$pkgver"* ]] || fail "PACKAGING.md's $family row names the version $pkgver: $row"
        cells[i]=${BASH_REMATCH[1]}
    done
    [[ -z ${lines[$family]+set} ]] || fail "PACKAGING.md has two rows for $family"
    lines[$family]=${cells[2]}
    tests[$family]=${cells[3]}
done < <(st_doc_section "$src/PACKAGING.md" "A distribution's own build" | awk '/^\| / && !/^\| *(---|family)/')

# Each family: the folder its configure line runs in (the source folder, or
# makepkg's $srcdir, which holds it as st-$pkgver), its CXXFLAGS (those of
# x86-64, without the -specs files of its own compiler set-up), and what the
# compiler must have recorded of them in the debug information, the
# optimisation level first.
#  family | runs in | CXXFLAGS | recorded
families=(
    "fedora|source|-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -m64 -mtune=generic -fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer|-O2 -flto -fstack-protector-strong -fstack-clash-protection"
    "alpine|source|-Os -fstack-clash-protection -Wformat -Werror=format-security -fno-plt -g|-Os -fstack-clash-protection -fno-plt"
    "debian|source|-g -O2 -ffile-prefix-map=$tmp/debian/st-$pkgver=. -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -D_FORTIFY_SOURCE=2|-O2 -fstack-protector-strong"
    "arch|srcdir|-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -Wp,-D_GLIBCXX_ASSERTIONS -g -ffile-prefix-map=$tmp/arch=/usr/src/debug/st-pelun|-O2 -fno-plt -fstack-clash-protection"
)
known=" "
for row in "${families[@]}"; do
    known+="${row%%|*} "
done
for family in "${!lines[@]}"; do
    [[ $known == *" $family "* ]] ||
        fail "PACKAGING.md has a configure line for $family, whose flags this check does not know: ${lines[$family]}"
done

for row in "${families[@]}"; do
    IFS='|' read -r family runs_in cxxflags recorded <<<"$row"
    line=${lines[$family]:-}
    [[ -n $line ]] || fail "PACKAGING.md shows no configure line for $family"
    srcdir=$tmp/$family
    git clone -q "$src" "$srcdir/st-$pkgver"
    cwd=$srcdir
    [[ $runs_in == srcdir ]] || cwd=$srcdir/st-$pkgver
    (cd "$cwd" && CXXFLAGS=$cxxflags pkgver=$pkgver srcdir=$srcdir bash -c "set -e; $line") \
        >"$tmp/log" 2>&1 || fail "$family: configuring failed: $line
$(cat "$tmp/log")"
    caches=$(find "$srcdir" -name CMakeCache.txt)
    [[ -n $caches && $caches != *$'\n'* ]] || fail "$family: not one build folder after $line: ${caches:-none}"
    dir=${caches%/CMakeCache.txt}
    cmake --build "$dir" >"$tmp/log" 2>&1 || fail "$family: the build failed: $(tail -n 20 "$tmp/log")"
    DESTDIR=$srcdir/dest cmake --install "$dir" >/dev/null
    program=$srcdir/dest/usr/bin/st
    [[ -x $program ]] || fail "$family: installed no /usr/bin/st: $(cd "$srcdir/dest" && find . -type f)"
    "$program" | cmp -s - <(printf '\n Hi pelun!') || fail "$family: the installed st wrote the wrong bytes"
    readelf --dynamic "$program" | grep '(NEEDED)' >/dev/null || fail "$family: the installed st is not dynamic"
    sections=$(readelf -S --wide "$program")
    for section in .symtab .debug_info; do
        grep -qF " $section " <<<"$sections" || fail "$family: the installed st has no $section"
    done
    # The compile of st.cpp, as the compiler recorded it.
    producer=$(readelf --debug-dump=info "$program" 2>/dev/null |
        sed -n 's/.*DW_AT_producer *:.*: \(GNU C++.*\)/\1/p' | sed -n 1p)
    [[ -n $producer ]] || fail "$family: no record of how st.cpp was compiled"
    for flag in $recorded; do
        [[ " $producer " == *" $flag "* ]] || fail "$family: st.cpp was compiled without $flag: $producer"
    done
    levels=$(grep -oE ' -O[0-9a-z]*' <<<"$producer" | sort -u | tr -d ' \n')
    [[ $levels == "${recorded%% *}" ]] || fail "$family: st.cpp was compiled with $levels, not only ${recorded%% *}"
    say "$family: $line: installed st has .symtab and .debug_info; compiled with $recorded"

    # The family's test line, as its builder runs it: as a user without
    # privileges (makepkg and abuild refuse root; sbuild and mock build as a
    # user of their own), without network (sbuild's and mock's way), and
    # Alpine's under BusyBox. RPM_BUILD_NCPUS is rpmbuild's, for %ctest.
    test_line=${tests[$family]}
    path=$PATH how="as nobody, without network"
    [[ $family != alpine ]] || path=$busybox:$PATH how+=", BusyBox first in PATH"
    # nobody reads the clone, whatever the umask, and owns the build folder.
    chmod -R a+rX "$srcdir"
    chown -R nobody: "$dir"
    (cd "$cwd" && unshare --net "${st_nobody[@]}" \
        env HOME=/nonexistent PATH="$path" RPM_BUILD_NCPUS="$(nproc)" bash -c "set -e; $test_line") \
        >"$tmp/log" 2>&1 || true
    verdict=$(st_ctest_verdict "$tmp/log" "$dir" 2>&1) ||
        fail "$family: $test_line: $verdict
$(grep -E '^FAIL |\*\*\*' "$tmp/log")"
    say "$family: $test_line, $how: $verdict"
    [[ $family != fedora ]] || fedora=$dir
done

# Fedora's tree is a Release one, which the package targets take: the
# program is stripped for them, as the package tools want it.
cmake --build "$fedora" --target deb rpm >"$tmp/log" 2>&1 || fail "fedora: deb, rpm: $(tail -n 20 "$tmp/log")"
# lintian leaves folders of its own in TMPDIR: here, in this check's.
TMPDIR=$tmp lintian --fail-on error,warning "$fedora"/st_*.deb || fail "fedora: lintian"
home=$(st_rpm_home "$tmp/rpm")
st_rpmlint "$home" "$fedora"/st-pelun-*.rpm >"$tmp/log" 2>&1 || fail "fedora: rpmlint: $(cat "$tmp/log")"
say "fedora: the deb and rpm targets pass lintian and rpmlint"

# A host without dpkg: its commands whited out of /usr/bin, and an empty
# /var/lib/dpkg.
packages=(rpm archpkg bintar)
cmake --build "$tmp/withdpkg" --target "${packages[@]}" >/dev/null
dpkgs=(/usr/bin/dpkg*)
st_without "$tmp/overlay" "${dpkgs[@]##*/}" -- bash -c 'mount -t tmpfs none /var/lib/dpkg &&
    if command -v dpkg dpkg-deb; then echo "dpkg is still there" >&2; exit 1; fi &&
    cmake -S "$1/src" -B "$1/nodpkg" -DBUILD_TESTING=OFF >"$1/configure.log" &&
    cmake --build "$1/nodpkg" --target "${@:2}" >/dev/null' bash "$tmp" "${packages[@]}" ||
    fail "without dpkg, the packages could not be built"
grep -qx -- '--   no deb: dpkg-deb and dpkg-query are not installed (Debian package dpkg): a deb is built on Debian or a derivative' "$tmp/configure.log" ||
    fail "without dpkg, configuring did not say why deb is missing: $(cat "$tmp/configure.log")"
cd "$tmp/withdpkg"
for file in st-pelun-*.rpm st-pelun-*.pkg.tar.zst st-*-linux-*.tar.gz; do
    cmp "$file" "$tmp/nodpkg/$file" || fail "$file differs when built without dpkg"
    say "without dpkg, the same bytes as with it: $(sha256sum "$file")"
done
