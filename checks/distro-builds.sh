#!/usr/bin/env bash
# Distributions build st from the source on hosts of their own:
#   - each family's configure line and flags (Fedora's %cmake, Alpine's
#     MinSizeRel, Debian's and Arch's None), dynamic: the installed program
#     keeps its symbol table and debug information for the family's debug
#     package, and was compiled with the family's flags and optimisation
#     level, not ours; from Fedora's tree, the deb and rpm targets still pass
#     lintian and rpmlint;
#   - a host without dpkg (its commands and database hidden in a mount
#     namespace): configuring says that deb is missing and why, and rpm,
#     archpkg and bintar give the same bytes as a default build made here
#     with dpkg, beside it, with the same tools.
# Needs root, for the mount namespace.
#   checks/distro-builds.sh REPOSITORY
set -euo pipefail
(($# == 1)) || { echo "usage: checks/distro-builds.sh REPOSITORY" >&2; exit 2; }
repo=$(cd "$1" && pwd)
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"

fail() { printf 'FAIL distro-builds: %s\n' "$*" >&2; exit 1; }
say() { printf 'distro-builds: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
git clone -q "$repo" "$tmp/src"
src=$tmp/src

# Each family: its configure options, its CXXFLAGS (those of x86-64, without
# the -specs files of its own compiler set-up), and what the compiler
# must have recorded of them in the debug information.
#  family | cmake options | CXXFLAGS | recorded
families=(
    "fedora|-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCMAKE_INSTALL_DO_STRIP=OFF -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON|-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -m64 -mtune=generic -fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer|-O2 -flto -fstack-protector-strong -fstack-clash-protection"
    "alpine|-G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=True|-Os -fstack-clash-protection -Wformat -Werror=format-security -fno-plt -g|-Os -fstack-clash-protection -fno-plt"
    "debian|-DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu|-g -O2 -ffile-prefix-map=$src=. -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -D_FORTIFY_SOURCE=2|-O2 -fstack-protector-strong"
    "arch|-DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -Wno-dev|-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -Wp,-D_GLIBCXX_ASSERTIONS -g -ffile-prefix-map=$src=/usr/src/debug/st|-O2 -fno-plt -fstack-clash-protection"
)
for row in "${families[@]}"; do
    IFS='|' read -r family options cxxflags recorded <<<"$row"
    read -ra options <<<"$options"
    dir=$tmp/$family
    CXXFLAGS=$cxxflags cmake -S "$src" -B "$dir" -DBUILD_TESTING=OFF -DST_STATIC=OFF "${options[@]}" \
        >"$tmp/log" 2>&1 || fail "$family: configuring failed: $(cat "$tmp/log")"
    cmake --build "$dir" >"$tmp/log" 2>&1 || fail "$family: the build failed: $(tail -n 20 "$tmp/log")"
    DESTDIR=$dir/dest cmake --install "$dir" >/dev/null
    program=$dir/dest/usr/bin/st
    "$program" | cmp -s - <(printf '\n Hi pelun!') || fail "$family: the installed st wrote the wrong bytes"
    readelf --dynamic "$program" | grep -q '(NEEDED)' || fail "$family: the installed st is not dynamic"
    sections=$(readelf -S --wide "$program")
    for section in .symtab .debug_info; do
        grep -qF " $section " <<<"$sections" || fail "$family: the installed st has no $section"
    done
    # The compile of st.cpp, as the compiler recorded it.
    producer=$(readelf --debug-dump=info "$program" 2>/dev/null |
        sed -n 's/.*DW_AT_producer *:.*: \(GNU C++.*\)/\1/p' | head -n 1)
    [[ -n $producer ]] || fail "$family: no record of how st.cpp was compiled"
    for flag in $recorded; do
        [[ " $producer " == *" $flag "* ]] || fail "$family: st.cpp was compiled without $flag: $producer"
    done
    levels=$(grep -oE ' -O[0-9a-z]*' <<<"$producer" | sort -u | tr -d ' \n')
    [[ $levels == "${recorded%% *}" ]] || fail "$family: st.cpp was compiled with $levels, not only ${recorded%% *}"
    say "$family: installed st has .symtab and .debug_info; compiled with $recorded"
done

# Fedora's tree is a Release one, which the package targets take: the
# program is stripped for them, as the package tools want it.
cmake --build "$tmp/fedora" --target deb rpm >"$tmp/log" 2>&1 || fail "fedora: deb, rpm: $(tail -n 20 "$tmp/log")"
lintian --fail-on error,warning "$tmp"/fedora/st_*.deb || fail "fedora: lintian"
home=$(st_rpm_home "$tmp/rpm")
st_rpmlint "$home" "$tmp"/fedora/st-pelun-*.rpm >"$tmp/log" 2>&1 || fail "fedora: rpmlint: $(cat "$tmp/log")"
say "fedora: the deb and rpm targets pass lintian and rpmlint"

# A host without dpkg: its commands whited out of /usr/bin, and an empty
# /var/lib/dpkg.
packages=(rpm archpkg bintar)
cmake -S "$src" -B "$tmp/withdpkg" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$tmp/withdpkg" --target "${packages[@]}" >/dev/null
dpkgs=(/usr/bin/dpkg*)
st_without "$tmp/overlay" "${dpkgs[@]##*/}" -- bash -c 'mount -t tmpfs none /var/lib/dpkg &&
    if command -v dpkg dpkg-deb; then echo "dpkg is still there" >&2; exit 1; fi &&
    cmake -S "$1/src" -B "$1/nodpkg" -DBUILD_TESTING=OFF >"$1/configure.log" &&
    cmake --build "$1/nodpkg" --target "${@:2}" >/dev/null' bash "$tmp" "${packages[@]}" ||
    fail "without dpkg, the packages could not be built"
grep -qx -- '--   no deb: dpkg-deb is not installed' "$tmp/configure.log" ||
    fail "without dpkg, configuring did not say why deb is missing: $(cat "$tmp/configure.log")"
cd "$tmp/withdpkg"
for file in st-pelun-*.rpm st-pelun-*.pkg.tar.zst st-*-linux-*.tar.gz; do
    cmp "$file" "$tmp/nodpkg/$file" || fail "$file differs when built without dpkg"
    say "without dpkg, the same bytes as with it: $(sha256sum "$file")"
done
