#!/usr/bin/env bash
# Packagers' set-ups other than CI's own, each of which must give the
# promised result or a clear refusal:
#   - a checkout owned by another user, which git refuses to read: a clear
#     error with git's reason, or, given SOURCE_DATE_EPOCH, the same bytes;
#   - Debug builds, and Ninja Multi-Config's default (Debug): each package
#     refuses, naming the configurations that are packaged;
#   - a dynamic build: the Arch package and the static tarball refuse;
#   - clang with libc++, and clang with libstdc++, static: Built-Using names
#     the source of each runtime linked in, and lintian passes; where it
#     cannot tell, the build stops;
#   - the next version, raised before NEWS.md has its entry: release.sh
#     refuses at once, naming NEWS.md; the manual page takes the entry's date;
#   - no pseudo-terminal (a container without devpts): the terminal cases
#     skip, and nothing fails.
# The umask set-ups are in reproducible.sh; the dynamic .deb and RPM are
# installed and removed by package.sh and rpm.sh. Needs root, for chown and the mount namespace.
#   setups.sh REPOSITORY BUILD_DIR
# BUILD_DIR is a default build of REPOSITORY, with its tests.
set -euo pipefail
repo=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

fail() { printf 'FAIL setups: %s\n' "$*" >&2; exit 1; }
say() { printf 'setups: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT

# configure DIR OPTIONS...: a quiet configure of the checkout, without tests.
configure() { cmake -S "$tmp/src" -B "$1" -DBUILD_TESTING=OFF "${@:2}" >/dev/null; }
git clone -q "$repo" "$tmp/src"
configure "$tmp/default"
cmake --build "$tmp/default" --target deb >/dev/null
deb=$(echo "$tmp"/default/st_*.deb)

# Another user's checkout. git's ownership check is what refuses it; it is
# not overridden, so the build must stop and say why.
git clone -q "$repo" "$tmp/theirs"
chown -R nobody: "$tmp/theirs"
cmake -S "$tmp/theirs" -B "$tmp/theirs-build" -DBUILD_TESTING=OFF >/dev/null
for target in deb dist; do
    if cmake --build "$tmp/theirs-build" --target "$target" >"$tmp/log" 2>&1; then
        fail "$target built from a checkout that git refuses to read"
    fi
    tr -s ' \n' '  ' <"$tmp/log" >"$tmp/$target.log"
    grep -q 'dubious ownership' "$tmp/$target.log" || fail "$target: no word of git's reason: $(cat "$tmp/log")"
    grep -q 'git config --global --add safe.directory' "$tmp/$target.log" ||
        fail "$target: the message does not say how to go on"
done
grep -q 'set SOURCE_DATE_EPOCH' "$tmp/deb.log" || fail "the message does not offer SOURCE_DATE_EPOCH"
epoch=$(git -C "$repo" log -1 --format=%ct)
SOURCE_DATE_EPOCH=$epoch cmake --build "$tmp/theirs-build" --target deb >/dev/null
cmp "$deb" "$tmp"/theirs-build/st_*.deb || fail "another user's checkout gave other bytes"
say "another user's checkout: refused with git's reason; with SOURCE_DATE_EPOCH, the same .deb"

# Configurations that are not packaged.
cmake -G "Ninja Multi-Config" -S "$tmp/src" -B "$tmp/multi" -DBUILD_TESTING=OFF >/dev/null
configure "$tmp/debug" -DCMAKE_BUILD_TYPE=Debug
# refused DIR TARGET MESSAGE: building TARGET in DIR fails with MESSAGE
# (CMake wraps it across lines).
refused() {
    if cmake --build "$1" --target "$2" >"$tmp/log" 2>&1; then
        fail "${1##*/}: $2 packaged what it should refuse"
    fi
    tr -s ' \n' '  ' <"$tmp/log" | grep -q "$3" ||
        fail "${1##*/}: $2 failed, but not with the refusal: $(tail -n 20 "$tmp/log")"
}
for target in deb rpm archpkg bintar; do
    refused "$tmp/multi" "$target" 'only Release and MinSizeRel builds are packaged'
    refused "$tmp/debug" "$target" 'only Release and MinSizeRel builds are packaged'
done
cmake --build "$tmp/multi" --config Release --target deb >/dev/null
lintian --fail-on error,warning "$tmp"/multi/st_*.deb || fail "lintian: Ninja Multi-Config Release"
say "Debug builds: every package refused; Ninja Multi-Config Release: packaged, lintian passes"

# A dynamic st: the Arch package and the tarball, which hold a static one,
# refuse it (package.sh and rpm.sh check the packages that take it).
configure "$tmp/dynamic" -DST_STATIC=OFF
refused "$tmp/dynamic" archpkg 'with -DST_STATIC=ON'
refused "$tmp/dynamic" bintar 'with -DST_STATIC=ON'
say "dynamic build: the Arch package and the static tarball refused"

# built_using NAME FLAGS: packages a static clang build with FLAGS for both
# compiling and linking, and prints its Built-Using field, after lintian.
built_using() {
    CXX=clang++ CXXFLAGS=$2 LDFLAGS=$2 configure "$tmp/$1"
    cmake --build "$tmp/$1" --target deb >/dev/null
    lintian --fail-on error,warning "$tmp/$1"/st_*.deb >&2 || fail "lintian: $1"
    dpkg-deb -f "$tmp/$1"/st_*.deb Built-Using
}
# names FIELD SOURCE...: each source package is named, with its version.
names() {
    local source re
    for source in "${@:2}"; do
        re="(^|, )$source \\(= [^)]+\\)"
        [[ $1 =~ $re ]] || fail "Built-Using [$1] does not name $source"
    done
}
field=$(built_using libcxx -stdlib=libc++)
names "$field" glibc 'gcc-[0-9]+' 'llvm-toolchain-[0-9]+'
say "clang with libc++: Built-Using: $field"
field=$(built_using libstdcxx -stdlib=libstdc++)
names "$field" glibc 'gcc-[0-9]+'
[[ $field != *llvm* ]] || fail "Built-Using [$field] names LLVM, which libstdc++ does not need"
say "clang with libstdc++: Built-Using: $field"

# Built-Using is never partial: a runtime archive that no Debian package
# holds, as one built by hand into /usr/local would be, stops the build, and
# so does a missing linker's map.
printf 'int st_extra;\n' >"$tmp/extra.cpp"
c++ -c "$tmp/extra.cpp" -o "$tmp/extra.o"
ar rc "$tmp/libextra.a" "$tmp/extra.o"
configure "$tmp/unowned" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--whole-archive $tmp/libextra.a -Wl,--no-whole-archive"
refused "$tmp/unowned" deb "$tmp/libextra.a is linked into .* and no Debian package holds it"
rm "$tmp/default/st.map"
refused "$tmp/default" deb "the linker's map .* is missing"
say "Built-Using: an archive no Debian package holds, and a missing map, refused"

# The next version, raised in CMakeLists.txt before NEWS.md has its entry:
# release.sh refuses at once, naming NEWS.md, before it builds or writes
# anything, and so it does for an entry without a real date. Configuring
# still works, the manual page dated "unreleased"; once the entry is there,
# the page carries its date, and the build configures again by itself.
git clone -q "$repo" "$tmp/next"
version=$(sed -n 's/^ *VERSION \([0-9]*\.[0-9]*\.[0-9]*\)$/\1/p' "$tmp/next/CMakeLists.txt")
[[ -n $version ]] || fail "no project VERSION line in CMakeLists.txt"
next=${version%.*}.$((${version##*.} + 1))
sed -i "s/^\( *VERSION \)$version\$/\1$next/" "$tmp/next/CMakeLists.txt"
git -C "$tmp/next" -c user.name=setups -c user.email=setups@invalid commit -qam "Version $next"
[[ -z $(git -C "$tmp/next" status --porcelain) ]] || fail "the clone is not clean after raising the version"
cp "$tmp/next/NEWS.md" "$tmp/NEWS.md"
newest=$(grep -m 1 '^## ' "$tmp/NEWS.md")
[[ $newest =~ ^'## '"$version"' ('(.*)')'$ ]] || fail "NEWS.md's newest entry is not $version's: $newest"
released=${BASH_REMATCH[1]}
day=$(date -u -d "$released + 1 day" +%F)

# A cmake that only says it ran: once release.sh gets past its checks, it
# stops at its first build instead of building the whole release.
mkdir "$tmp/spy"
printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$tmp/spy/ran" >"$tmp/spy/cmake"
chmod +x "$tmp/spy/cmake"
# release: runs release.sh in the clone, its output in $tmp/release.log, its
# status in $status and its time in $took (ms); fails if it writes OUT.
release() {
    local start=${EPOCHREALTIME/./}
    status=0
    PATH=$tmp/spy:$PATH "$tmp/next/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1 || status=$?
    took=$(((${EPOCHREALTIME/./} - start) / 1000))
    [[ ! -e $tmp/out ]] || fail "release.sh made OUT: $(cat "$tmp/release.log")"
}
# refuses WHAT MESSAGE: release.sh fails within seconds with MESSAGE, on a
# line naming NEWS.md, before it runs cmake.
refuses() {
    release
    ((status != 0)) || fail "$1: release.sh succeeded"
    [[ ! -e $tmp/spy/ran ]] || fail "$1: release.sh went on to build: $(cat "$tmp/release.log")"
    grep -F NEWS.md "$tmp/release.log" | grep -qF "$2" ||
        fail "$1: release.sh did not say [$2], naming NEWS.md: $(cat "$tmp/release.log")"
    ((took < 10000)) || fail "$1: release.sh took $took ms to refuse"
}
# entry HEADING: the clone's NEWS.md with an entry under HEADING on top.
entry() {
    cp "$tmp/NEWS.md" "$tmp/next/NEWS.md"
    sed -i "0,/^## /s|^## |$1\n\nWhat $next brings.\n\n## |" "$tmp/next/NEWS.md"
}
# dated BUILD_DIR DATE: the built manual page carries DATE and the version.
dated() {
    [[ $(head -n 1 "$1/st.1") == ".TH ST 1 $2 \"st $next\" \"User Commands\"" ]] ||
        fail "the manual page is not dated $2: $(head -n 1 "$1/st.1")"
    bash "$repo/tests/man-lint.sh" "$1/st.1" || fail "the manual page dated $2 does not format cleanly"
}

refuses "no entry" "NEWS.md's newest entry is $version ($released), but CMakeLists.txt says $next: add a '## $next (YYYY-MM-DD)' entry at the top of NEWS.md"
refusal=$(cat "$tmp/release.log")
refused_in=$took
[[ -z $(git -C "$tmp/next" status --porcelain --ignored) ]] || fail "release.sh left files in the checkout"
cmake -S "$tmp/next" -B "$tmp/next-build" -DBUILD_TESTING=OFF >"$tmp/log" 2>&1 ||
    fail "configuring $next before its NEWS.md entry failed: $(cat "$tmp/log")"
dated "$tmp/next-build" unreleased

# Each heading release.sh and configuring refuse for the raised version, and
# what both must say of it.
while IFS='|' read -r heading says; do
    entry "$heading"
    refuses "$heading" "$says"
    if cmake -S "$tmp/next" -B "$tmp/next-bad" -DBUILD_TESTING=OFF >"$tmp/log" 2>&1; then
        fail "$heading: configuring accepted it"
    fi
    tr -s ' \n' '  ' <"$tmp/log" | grep -F "NEWS.md" | grep -qF "$says" ||
        fail "$heading: configuring failed, but not with [$says]: $(cat "$tmp/log")"
done <<EOF
## $next (unreleased)|entry for $next is dated 'unreleased', not a valid YYYY-MM-DD date
## $next (2027-02-29)|entry for $next is dated '2027-02-29', not a valid YYYY-MM-DD date
## $next (2026-12-1)|entry for $next is dated '2026-12-1', not a valid YYYY-MM-DD date
## $next|newest heading is '## $next', not '## X.Y.Z (YYYY-MM-DD)'
EOF

entry "## $next ($day)"
release
[[ -e $tmp/spy/ran ]] || fail "release.sh refused an entry for $next dated $day: $(cat "$tmp/release.log")"
cmake --build "$tmp/next-build" >"$tmp/log" 2>&1 || fail "building $next failed: $(cat "$tmp/log")"
dated "$tmp/next-build" "$day"
say "version $next without a NEWS.md entry: release.sh refused in $refused_in ms, before building: $refusal"
say "version $next: the manual page is dated 'unreleased', then $day from its NEWS.md entry; bad dates refused"

# No pseudo-terminal: an empty /dev/pts, as in a container without devpts.
unshare --mount sh -c 'mount -t tmpfs none /dev/pts && exec "$@"' sh \
    ctest --test-dir "$build" -V >"$tmp/ctest.log" 2>&1 ||
    fail "the suite failed without a pseudo-terminal: $(grep -E 'FAIL|Failed' "$tmp/ctest.log")"
grep -q '^100% tests passed' "$tmp/ctest.log" || fail "no summary: $(tail -n 5 "$tmp/ctest.log")"
for case in stdout-terminal stdin-terminal; do
    grep -q "SKIP $case: no pseudo-terminal can be opened here" "$tmp/ctest.log" ||
        fail "$case did not skip without a pseudo-terminal"
done
say "no pseudo-terminal: $(grep -c '\*\*\*Skipped' "$tmp/ctest.log") cases skipped, none failed"
