#!/usr/bin/env bash
# Packagers' set-ups other than CI's own, each of which must give the
# promised result or a clear refusal with the way on that fits:
#   - a checkout owned by another user, which git refuses to read: a clear
#     error with git's reason, or, given SOURCE_DATE_EPOCH, the same bytes
#     (dist, which needs git itself, offers no SOURCE_DATE_EPOCH);
#   - Debug and RelWithDebInfo builds, and Ninja Multi-Config's default
#     (Debug): each package refuses, the Windows zip too, naming the
#     configurations that are packaged and how to get one for the generator;
#   - a dynamic build: the Arch package and the static tarball refuse;
#   - tools installed after configuring (rpmbuild, bsdtar and zstd, dpkg's
#     database, dpkg-shlibdeps, zip): the target refuses, naming them, until
#     they are there, then builds, without configuring again; so do the
#     cases with qemu-user and wine, which skip until they are there, and the
#     Windows ones leave nothing in /tmp;
#   - no static C library: archpkg and bintar refuse, saying to configure
#     again; configured again once it is there, st is static;
#   - a compiler for a processor that packaging/arches does not list (ARMv6):
#     each package target refuses, saying why;
#   - clang with libc++, and clang with libstdc++, static: Built-Using names
#     the source of each runtime linked in, and lintian passes; where it
#     cannot tell, the build stops;
#   - a compiler with a launcher before it (CXX="ccache g++"): distcheck
#     builds the tarball with both;
#   - no pseudo-terminal (a container without devpts): the terminal cases
#     skip, and nothing fails.
# What configuring prints in these set-ups and others is checked by
# configure.sh, the umask set-ups by reproducible.sh; the dynamic .deb and
# RPM are installed and removed by deb.sh and rpm.sh. Needs root, for chown
# and the mount namespace, and, beside the packages' tools, the Windows and ARMv6
# cross compilers (g++-mingw-w64-x86-64, g++-arm-linux-gnueabihf, with
# qemu-user-static), clang with libc++, ninja and ccache (as .ci/run
# installs them).
#   checks/setups.sh REPOSITORY BUILD_DIR
# BUILD_DIR is a default build of REPOSITORY, with its tests.
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# == 2)) || { echo "usage: checks/setups.sh REPOSITORY BUILD_DIR" >&2; exit 2; }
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
packages=(deb rpm archpkg bintar)
cmake --build "$tmp/default" --target "${packages[@]}" >/dev/null
files=("$tmp"/default/{st_*.deb,st-pelun-*.rpm,st-pelun-*.pkg.tar.zst,st-*-linux-*.tar.gz})
((${#files[@]} == ${#packages[@]})) || fail "expected ${#packages[@]} packages, got: ${files[*]}"

# Another user's checkout. git's ownership check is what refuses it; it is
# not overridden, so the build must stop and say why. A date is a way on for
# the packages, not for the source tarball, which lists the files git tracks.
git clone -q "$repo" "$tmp/theirs"
chown -R nobody: "$tmp/theirs"
cmake -S "$tmp/theirs" -B "$tmp/theirs-build" -DBUILD_TESTING=OFF >/dev/null
for target in deb dist distcheck; do
    if cmake --build "$tmp/theirs-build" --target "$target" >"$tmp/log" 2>&1; then
        fail "$target built from a checkout that git refuses to read"
    fi
    tr -s ' \n' '  ' <"$tmp/log" >"$tmp/$target.log"
    grep -q 'dubious ownership' "$tmp/$target.log" || fail "$target: no word of git's reason: $(cat "$tmp/log")"
    grep -q 'git config --global --add safe.directory' "$tmp/$target.log" ||
        fail "$target: the message does not say how to go on"
done
grep -q 'set SOURCE_DATE_EPOCH' "$tmp/deb.log" || fail "the message does not offer SOURCE_DATE_EPOCH"
for target in dist distcheck; do
    if grep -q SOURCE_DATE_EPOCH "$tmp/$target.log"; then
        fail "$target offers SOURCE_DATE_EPOCH, which cannot make it list the files: $(cat "$tmp/$target.log")"
    fi
done
epoch=$(git -C "$repo" log -1 --format=%ct)
SOURCE_DATE_EPOCH=$epoch cmake --build "$tmp/theirs-build" --target "${packages[@]}" >/dev/null
for file in "${files[@]}"; do
    cmp "$file" "$tmp/theirs-build/${file##*/}" || fail "another user's checkout gave other bytes: ${file##*/}"
done
# The source tarball lists the files git tracks, which git will not tell.
if SOURCE_DATE_EPOCH=$epoch cmake --build "$tmp/theirs-build" --target dist >"$tmp/log" 2>&1; then
    fail "dist built from a checkout that git refuses to read, given SOURCE_DATE_EPOCH"
fi
tr -s ' \n' '  ' <"$tmp/log" | grep 'dubious ownership' >/dev/null || fail "dist: no word of git's reason: $(cat "$tmp/log")"
say "another user's checkout: refused with git's reason, SOURCE_DATE_EPOCH offered for the packages only; with it, the same packages, and still no source tarball"

# Configurations that are not packaged. The way on depends on the
# generator: a multi-configuration one builds another configuration with
# --config, where a single one needs the folder configured again.
cmake -G "Ninja Multi-Config" -S "$tmp/src" -B "$tmp/multi" -DBUILD_TESTING=OFF >/dev/null
configure "$tmp/debug" -DCMAKE_BUILD_TYPE=Debug
configure "$tmp/relwithdebinfo" -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure "$tmp/windows-debug" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/mingw-w64.cmake"
# refused DIR TARGET MESSAGE [NOT]: building TARGET in DIR fails with
# MESSAGE (CMake wraps it across lines), and without NOT.
refused() {
    if cmake --build "$1" --target "$2" >"$tmp/log" 2>&1; then
        fail "${1##*/}: $2 packaged what it should refuse"
    fi
    tr -s ' \n' '  ' <"$tmp/log" >"$tmp/refusal"
    grep -q -- "$3" "$tmp/refusal" || fail "${1##*/}: $2 failed, but not with the refusal: $(tail -n 20 "$tmp/log")"
    if [[ -n ${4:-} ]] && grep -q -- "$4" "$tmp/refusal"; then
        fail "${1##*/}: $2's refusal says $4, which does not apply: $(tail -n 20 "$tmp/log")"
    fi
}
single='only Release and MinSizeRel builds are packaged .* Configure it for Release (cmake -DCMAKE_BUILD_TYPE=Release /'
for target in deb rpm archpkg bintar; do
    refused "$tmp/multi" "$target" 'only Release and MinSizeRel builds are packaged .* Build with --config Release'
    for dir in debug relwithdebinfo; do
        refused "$tmp/$dir" "$target" "$single" --config
    done
done
refused "$tmp/windows-debug" zip "$single" --config
cmake --build "$tmp/multi" --config Release --target deb >/dev/null
# lintian leaves folders of its own in TMPDIR: here, in this check's.
TMPDIR=$tmp lintian --fail-on error,warning "$tmp"/multi/st_*.deb || fail "lintian: Ninja Multi-Config Release"
say "Debug and RelWithDebInfo builds: every package refused, the zip too, each with its generator's way on; Ninja Multi-Config Release: packaged, lintian passes"

# A dynamic st: the Arch package and the tarball, which hold a static one,
# refuse it (deb.sh and rpm.sh check the packages that take it).
configure "$tmp/dynamic" -DST_STATIC=OFF
refused "$tmp/dynamic" archpkg 'with -DST_STATIC=ON'
refused "$tmp/dynamic" bintar 'with -DST_STATIC=ON'
say "dynamic build: the Arch package and the static tarball refused"

# Tools installed after configuring (checks/configure.sh checks what
# configuring says without them): each target whose tools were missing then
# builds at once, the same bytes as the default build's, without configuring
# again; before they are there, building it names what is missing.
# after NAME HIDDEN TARGET WHAT [OPTIONS...]: configures NAME with HIDDEN
# (words: what st_without takes) hidden, builds TARGET, which must stop
# naming WHAT, then builds it with HIDDEN there.
after() {
    local name=$1 hidden target=$3 what=$4
    read -ra hidden <<<"$2"
    st_without "$tmp/$name-hidden" "${hidden[@]}" -- bash -c 'cmake -S "$1" -B "$2" -DBUILD_TESTING=OFF "${@:4}" &&
        if cmake --build "$2" --target "$3"; then exit 3; fi' bash "$tmp/src" "$tmp/$name" "$target" "${@:5}" \
        >"$tmp/log" 2>&1 || {
        [[ $? == 3 ]] && fail "$name: $target built with $2 hidden"
        fail "$name: configuring failed: $(cat "$tmp/log")"
    }
    tr -s ' \n' '  ' <"$tmp/log" | grep -F -- "$what" >/dev/null ||
        fail "$name: $target did not stop naming what is missing, [$what]: $(tail -n 20 "$tmp/log")"
    cmake --build "$tmp/$name" --target "$target" >"$tmp/log" 2>&1 ||
        fail "$name: $target failed once $2 was there: $(tail -n 20 "$tmp/log")"
}
after rpm-after rpmbuild rpm "rpm: rpmbuild is not installed (Debian package rpm, Fedora's rpm-build)"
after archpkg-after "bsdtar zstd" archpkg \
    "archpkg: bsdtar and zstd are not installed (Debian packages libarchive-tools and zstd)"
# dpkg's database, which tells a Debian system, is looked for again too.
after deb-after-dpkg /var/lib/dpkg deb "deb: dpkg knows no package that holds the C library"
for file in "$tmp"/rpm-after/st-pelun-*.rpm "$tmp"/archpkg-after/st-pelun-*.pkg.tar.zst "$tmp"/deb-after-dpkg/st_*.deb; do
    cmp "$tmp/default/${file##*/}" "$file" || fail "${file##*/}, built once its tools were there, differs"
done
after deb-after dpkg-shlibdeps deb "dpkg-shlibdeps, which is not installed (Debian package dpkg-dev)" -DST_STATIC=OFF
TMPDIR=$tmp lintian --fail-on error,warning "$tmp"/deb-after/st_*.deb || fail "lintian: the deb built once dpkg-shlibdeps was there"
after zip-after zip zip "zip: zip is not installed (Debian package zip)" -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/mingw-w64.cmake"
say "rpm, archpkg, a deb, a dynamic deb and the zip: refused naming what they missed, then built once it was there, without configuring again"

# An emulator installed after configuring: the cases that run st skip while
# it is missing, saying so, and run once it is there, without configuring
# again. The Windows cases leave nothing in /tmp, even where wine's own
# TMPDIR is dropped (env -i).
# emulator NAME HIDDEN OPTIONS...: configures and builds NAME with its tests,
# HIDDEN hidden, and runs a case that starts st with it still hidden, then
# with it there.
emulator() {
    local name=$1 missing=$2
    st_without "$tmp/$name-hidden" "$missing" -- bash -c 'cmake -S "$1" -B "$2" "${@:3}" >/dev/null && cmake --build "$2" >/dev/null &&
        ctest --test-dir "$2" -R "^st.args-none$" -V' bash "$tmp/src" "$tmp/$name" "${@:3}" >"$tmp/log" 2>&1 ||
        fail "$name: configuring, building or testing with $missing hidden failed: $(tail -n 20 "$tmp/log")"
    grep -q "SKIP args-none: st runs here only under ${missing##*/}, which is not installed" "$tmp/log" ||
        fail "$name: args-none did not skip, naming ${missing##*/}: $(tail -n 20 "$tmp/log")"
    ctest --test-dir "$tmp/$name" -R "^(st.args-none|st.env-empty|wine-.*)$" --output-on-failure >"$tmp/log" 2>&1 ||
        fail "$name: once ${missing##*/} was there, the cases failed: $(tail -n 20 "$tmp/log")"
    ! grep -q '\*\*\*Skipped' "$tmp/log" || fail "$name: once ${missing##*/} was there, a case still skipped: $(cat "$tmp/log")"
}
table=$(st_arch_table triple qemu) || fail "$table"
foreign=
while IFS=$'\t' read -r triple qemu; do
    [[ -n $foreign || $triple == "$(g++ -dumpmachine)" ]] || foreign=$triple foreign_qemu=qemu-$qemu-static
done <<<"$table"
emulator "cross-after" "$foreign_qemu" -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/linux-cross.cmake" -DST_TRIPLE="$foreign"
wine_before=$(find /tmp -maxdepth 1 -name 'wine-*' | sort)
emulator "windows-after" wine -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/mingw-w64.cmake"
wine_after=$(find /tmp -maxdepth 1 -name 'wine-*' | sort)
[[ $wine_after == "$wine_before" ]] ||
    fail "the Windows cases left in /tmp: $(comm -13 <(echo "$wine_before") <(echo "$wine_after"))"
say "$foreign_qemu and wine installed after configuring: the cases skipped without them, naming them, and ran once they were there; nothing left in /tmp"

# No static C library, as on Fedora without glibc-static: archpkg and
# bintar refuse, saying to configure again once it is there
# (checks/configure.sh checks the warning); configured again then, st is
# static, and every target is there.
libc_a=$(c++ -print-file-name=libc.a)
libc_a=$(realpath "$libc_a")
st_without "$tmp/libc" "$libc_a" -- cmake -S "$tmp/src" -B "$tmp/no-static" >"$tmp/log" 2>&1 ||
    fail "configuring without libc.a failed: $(cat "$tmp/log")"
refused "$tmp/no-static" bintar "once they are installed, configure again (cmake $tmp/no-static)"
refused "$tmp/no-static" archpkg "once they are installed, configure again (cmake $tmp/no-static)"
cmake "$tmp/no-static" >"$tmp/log" 2>&1 || fail "configuring again with libc.a failed: $(cat "$tmp/log")"
if grep -q 'cannot link a static' "$tmp/log"; then fail "with libc.a back, configuring still warns: $(cat "$tmp/log")"; fi
grep -q '^-- Package targets for .*: deb rpm archpkg bintar$' "$tmp/log" ||
    fail "with libc.a back, configuring did not define every package target: $(cat "$tmp/log")"
cmake --build "$tmp/no-static" --target bintar >/dev/null || fail "with libc.a back, bintar failed"
if readelf --dynamic "$tmp/no-static/st" | grep '(NEEDED)' >/dev/null; then fail "with libc.a back, st is still dynamic"; fi
say "no static C library: archpkg and bintar refused, saying to configure again; configured again once it is there: static, every package target"

# A processor that packaging/arches does not list: each package target
# configuring names stops, saying why (checks/configure.sh checks its lines).
cmake -S "$tmp/src" -B "$tmp/armv6" -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/linux-cross.cmake" \
    -DST_TRIPLE=arm-linux-gnueabihf "-DCMAKE_CXX_FLAGS=-march=armv6+fp -marm" >"$tmp/log" 2>&1 ||
    fail "configuring for ARMv6 failed: $(cat "$tmp/log")"
for target in deb rpm archpkg bintar; do
    refused "$tmp/armv6" "$target" "$target: /usr/bin/arm-linux-gnueabihf-g++ builds for none of the processors in packaging/arches"
done
say "a processor packaging/arches does not list: ARMv6 (cross), each package target refused, saying why"

# built_using NAME FLAGS: packages a static clang build with FLAGS for both
# compiling and linking, and prints its Built-Using field, after lintian.
built_using() {
    CXX=clang++ CXXFLAGS=$2 LDFLAGS=$2 configure "$tmp/$1"
    cmake --build "$tmp/$1" --target deb >/dev/null
    TMPDIR=$tmp lintian --fail-on error,warning "$tmp/$1"/st_*.deb >&2 || fail "lintian: $1"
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

# A compiler given as users give it, with a launcher before it (CMake keeps
# the words after the first apart): distcheck builds the tarball with the
# launcher too. ccache keeps its cache here.
while IFS= read -r cxx; do
    dir=$tmp/cxx-${#cxx}
    CXX=$cxx CCACHE_DIR=$tmp/ccache configure "$dir"
    CCACHE_DIR=$tmp/ccache cmake --build "$dir" --target distcheck >"$tmp/log" 2>&1 ||
        fail "CXX=\"$cxx\": distcheck failed: $(tail -n 20 "$tmp/log")"
    grep -q '^-- Check for working CXX compiler: /usr/bin/ccache' "$tmp/log" ||
        fail "CXX=\"$cxx\": distcheck's build of the tarball did not run ccache: $(grep -i compiler "$tmp/log")"
    say "CXX=\"$cxx\": distcheck builds the tarball with it, and it passes"
done <<'EOF'
ccache g++
/usr/bin/ccache /usr/bin/g++ -fno-inline
EOF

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
