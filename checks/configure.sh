#!/usr/bin/env bash
# What configuring prints of the package targets and of the tests, in each
# set-up a builder's machine may be in: every tool there, tools missing (a
# minimal Debian, bsdtar or zstd alone, a dynamic st without dpkg-shlibdeps,
# dpkg without its database, Windows without zip), a dynamic st, no static C
# library, a processor that packaging/arches does not list (cross and
# native) or that no Arch port runs on, and a cross or Windows build whose
# emulator is missing or cannot start. Each set-up is configured in a mount
# namespace of its own, where what it lacks is hidden (st_without), side by
# side with the others; its lines must be the ones below, as configuring
# prints them, and every set-up whose lines differ is reported, not only the
# first. A disk too full to link the static test program stops configuring,
# naming the full disk. Runs in well under a minute; needs root, for the
# mount namespaces, and the cross compilers, mingw-w64 and wine that .ci/run
# installs.
#   checks/configure.sh REPOSITORY
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# == 1)) || { echo "usage: checks/configure.sh REPOSITORY" >&2; exit 2; }
repo=$(cd "$1" && pwd)

fail() { printf 'FAIL configure: %s\n' "$*" >&2; exit 1; }
say() { printf 'configure: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
git clone -q "$repo" "$tmp/src"
start=$SECONDS

# The processors the set-ups need, from packaging/arches: this machine's, a
# foreign one, and one that no Arch port runs on.
native=$(g++ -dumpmachine)
uname='' foreign='' foreign_uname='' foreign_qemu='' portless='' portless_uname=''
while IFS=$'\t' read -r triple name arch qemu; do
    if [[ $triple == "$native" ]]; then
        uname=$name
    elif [[ -z $foreign ]]; then
        foreign=$triple foreign_uname=$name foreign_qemu=qemu-$qemu-static
    fi
    if [[ $arch == - && $triple != "$native" && -z $portless ]]; then
        portless=$triple portless_uname=$name
    fi
done < <(st_arch_table triple uname arch qemu)
[[ -n $uname && -n $foreign ]] || fail "packaging/arches has no line for $native, or no other line"
libc=$(realpath "$(c++ -print-file-name=libc.so)")
libc_a=$(realpath "$(c++ -print-file-name=libc.a)")
macro=
while IFS=$'\t' read -r triple macros; do
    [[ $triple != "$native" ]] || macro=${macros%%,*}
done < <(st_arch_table triple macros)

# setup NAME HIDDEN OPTION...: configures the set-up NAME in the background,
# with HIDDEN (words: what st_without takes) hidden and the cmake OPTIONs;
# the lines it must print are on stdin. ENV, if set, is one VAR=VALUE for
# cmake's environment.
names=()
setup() {
    local name=$1 hidden options=("${@:3}")
    read -ra hidden <<<"$2"
    names+=("$name")
    mkdir "$tmp/$name"
    cat >"$tmp/$name/expected"
    while (($(jobs -rp | wc -l) >= 2 * $(nproc))); do wait -n || true; done
    st_without "$tmp/$name/hidden" "${hidden[@]}" -- env ${ENV:+"$ENV"} \
        cmake -S "$tmp/src" -B "$tmp/$name/build" ${options[@]+"${options[@]}"} >"$tmp/$name/log" 2>&1 &
}
toolchain=-DCMAKE_TOOLCHAIN_FILE=$tmp/src/cmake/linux-cross.cmake
windows=-DCMAKE_TOOLCHAIN_FILE=$tmp/src/cmake/mingw-w64.cmake

setup everything "" <<EOF
-- Package targets for $uname: deb rpm archpkg bintar
EOF
setup minimal "rpmbuild bsdtar zstd dpkg-shlibdeps" <<EOF
-- Package targets for $uname: deb bintar
--   rpm once rpmbuild is installed (Debian package rpm, Fedora's rpm-build)
--   archpkg once bsdtar and zstd are installed (Debian packages libarchive-tools and zstd)
EOF
setup no-bsdtar bsdtar <<EOF
-- Package targets for $uname: deb rpm bintar
--   archpkg once bsdtar is installed (Debian package libarchive-tools)
EOF
setup no-zstd zstd <<EOF
-- Package targets for $uname: deb rpm bintar
--   archpkg once zstd is installed (Debian package zstd)
EOF
setup dynamic "" -DST_STATIC=OFF <<EOF
-- Package targets for $uname: deb rpm
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically: configure with -DST_STATIC=ON
EOF
setup dynamic-no-shlibdeps dpkg-shlibdeps -DST_STATIC=OFF <<EOF
-- Package targets for $uname: rpm
--   deb once dpkg-shlibdeps is installed (Debian package dpkg-dev)
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically: configure with -DST_STATIC=ON
EOF
setup not-debian /var/lib/dpkg <<EOF
-- Package targets for $uname: rpm archpkg bintar
--   no deb: dpkg knows no package that holds the C library ($libc): a deb is built on Debian or a derivative
EOF
setup no-static "$libc_a" <<EOF
-- Package targets for $uname: deb rpm
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically, as no static C and C++ libraries were found: once they are installed, configure again (cmake $tmp/no-static/build)
EOF
ENV=CXXFLAGS=-U$macro setup unlisted-native "" <<EOF
-- Package targets for $(dpkg --print-architecture): deb
--   no rpm, archpkg, bintar: packaging/arches does not list this processor
EOF
setup armv6 "" "$toolchain" -DST_TRIPLE=arm-linux-gnueabihf "-DCMAKE_CXX_FLAGS=-march=armv6+fp -marm" <<EOF
-- No package targets: /usr/bin/arm-linux-gnueabihf-g++ builds for none of the processors in packaging/arches
EOF
if [[ -n $portless ]]; then
    setup no-arch-port "" "$toolchain" "-DST_TRIPLE=$portless" <<EOF
-- Package targets for $portless_uname: deb rpm bintar
--   no archpkg: no Arch Linux port runs on $portless_uname
EOF
fi
setup cross-no-qemu "$foreign_qemu" "$toolchain" "-DST_TRIPLE=$foreign" <<EOF
-- Package targets for $foreign_uname: deb rpm archpkg bintar
-- Tests: st runs here only under $foreign_qemu, which is not installed (Debian package qemu-user-static). The tests that run st skip until it can: they look for it again each time they run.
EOF
setup cross-no-qemu-no-tests "$foreign_qemu" "$toolchain" "-DST_TRIPLE=$foreign" -DBUILD_TESTING=OFF <<EOF
-- Package targets for $foreign_uname: deb rpm archpkg bintar
EOF
setup windows "" "$windows" <<EOF
-- Package targets for Windows: zip
EOF
setup windows-no-zip zip "$windows" <<EOF
-- Package targets for Windows: none
--   zip once zip is installed (Debian package zip)
EOF
setup windows-no-wine wine "$windows" <<EOF
-- Package targets for Windows: zip
-- Tests: st runs here only under wine, which is not installed (Debian packages wine and wine64). The tests that run st skip until it can: they look for it again each time they run.
EOF
wine_error=$(st_without "$tmp/wine-error" /usr/lib/wine/wine64 -- wine --version 2>&1 | tr -s ' \t\r\n' '    ') || true
setup windows-no-wine64 /usr/lib/wine/wine64 "$windows" <<EOF
-- Package targets for Windows: zip
-- Tests: st runs here only under wine, which cannot start here: ${wine_error% } (Debian packages wine and wine64). The tests that run st skip until it can: they look for it again each time they run.
EOF
wait

# The lines looked at in each log: those that start as any set-up's expected
# lines start, by their first words (or their indent), so that the words are
# held here only as they are printed.
for name in "${names[@]}"; do
    while IFS= read -r line; do
        if [[ $line == '--   '* ]]; then
            echo '--   '
        else
            read -r dashes first second _ <<<"$line"
            printf '%s %s %s\n' "$dashes" "$first" "$second"
        fi
    done <"$tmp/$name/expected"
done | sort -u >"$tmp/starts"
# Every set-up, then every difference.
differ=()
for name in "${names[@]}"; do
    log=$tmp/$name/log
    if ! grep -q '^-- Generating done' "$log"; then
        differ+=("$name: configuring failed: $(tail -n 20 "$log")")
        continue
    fi
    awk 'NR == FNR { starts[n++] = $0; next }
        { for (i = 0; i < n; i++) if (index($0, starts[i]) == 1) { print; next } }' "$tmp/starts" "$log" >"$tmp/$name/got"
    if ! cmp -s "$tmp/$name/expected" "$tmp/$name/got"; then
        differ+=("$name: configuring said
$(cat "$tmp/$name/got")
where it should say
$(cat "$tmp/$name/expected")")
    fi
done
# Without libc.a, configuring also warns, naming the packages and quoting the
# linker.
tr -s ' \n' '  ' <"$tmp/no-static/log" >"$tmp/no-static/warning"
for words in 'static C and C++ libraries installed (Fedora: glibc-static libstdc++-static)?' \
    'The linker said: /usr/bin/ld: cannot find -lc'; do
    grep -qF "$words" "$tmp/no-static/warning" ||
        differ+=("no-static: configuring did not warn [$words]: $(cat "$tmp/no-static/log")")
done
((${#differ[@]} == 0)) || fail "$(printf '%s\n' "${differ[@]}")"
say "${#names[@]} set-ups, each with the lines it should print: $(echo "${names[@]}")"

# A disk with room for CMake's own checks, not for a static C++ program:
# configuring stops, naming the full disk, rather than build st dynamically.
mkdir "$tmp/full"
unshare --mount bash -c 'mount -t tmpfs -o size=1m none "$1" && exec cmake -S "$2" -B "$1/build"' \
    bash "$tmp/full" "$tmp/src" >"$tmp/full.log" 2>&1 && fail "configuring on a full disk succeeded: $(cat "$tmp/full.log")"
tr -s ' \n' '  ' <"$tmp/full.log" >"$tmp/full.said"
grep -qF "failed for want of room on the disk of $tmp/full/build: /usr/bin/ld: final link failed: No space left on device" "$tmp/full.said" ||
    fail "configuring on a full disk did not say so: $(cat "$tmp/full.log")"
! grep -q 'static C and C++ libraries installed' "$tmp/full.said" ||
    fail "configuring on a full disk blames the static libraries: $(cat "$tmp/full.log")"
say "a full disk: $(grep -o 'ST_STATIC: .*device' "$tmp/full.said")"
say "$((SECONDS - start)) s"
