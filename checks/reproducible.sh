#!/usr/bin/env bash
# Builds every package of one commit for this machine's processor (the .deb,
# the RPM, the Arch package and the static tarball), the Windows zip and the
# source tarball twice, from two fresh clones in different folders (one with
# spaces and the characters of a glob pattern in its path): the first in the caller's set-up, the second with
# umask 077, another time zone, locale, home and build parallelism, and every
# option that the packing tools read from the environment
# (packaging/common.cmake lists them). The bytes must be the same. Then it
# builds the packages and the zip once more from the source tarball alone,
# where no git history gives the date, under umask 027, and again in the first
# clone, under umask 002, after its files got old time stamps. diffoscope,
# when installed, shows any difference. Needs the zip's tools (x86_64-w64-mingw32-g++, zip)
# beside the packages' own.
#   checks/reproducible.sh REPOSITORY [CMAKE-OPTIONS...]
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# >= 1)) || { echo "usage: checks/reproducible.sh REPOSITORY [CMAKE-OPTIONS...]" >&2; exit 2; }
repo=$(cd "$1" && pwd)
shift

fail() { printf 'FAIL reproducible: %s\n' "$*" >&2; exit 1; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
packages=(deb rpm archpkg bintar)

# build DIR: the packages of the checkout or unpacked tarball DIR, and its
# Windows zip.
build() {
    cmake -S "$1" -B "$1/build" -DBUILD_TESTING=OFF "${@:2}" >/dev/null
    cmake --build "$1/build" --target "${packages[@]}" >/dev/null
    cmake -S "$1" -B "$1/build-windows" -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64.cmake" >/dev/null
    cmake --build "$1/build-windows" --target zip >/dev/null
}

# Each variable that packaging/common.cmake clears for the packing, with a
# value that would change the packages, or where they go, if it were read;
# the two lists must be the same.
declare -A packing_env=(
    [TAR_OPTIONS]=--format=posix [TAPE]=$tmp/tape [POSIXLY_CORRECT]=1 [PRISTINE_TAR_COMPAT]=1
    [GZIP]=--rsyncable [TAR_WRITER_OPTIONS]=pax:hdrcharset=BINARY [TAR_READER_OPTIONS]=zip:hdrcharset=BINARY
    [ZSTD_CLEVEL]=1 [ZSTD_NBTHREADS]=2 [ZIPOPT]=-1 [ZIP]=-0
    [DPKG_DEB_COMPRESSOR_TYPE]=gzip [DPKG_DEB_COMPRESSOR_LEVEL]=1 [DPKG_DEB_THREADS_MAX]=2
    [RPM_CONFIGDIR]=$tmp/no-rpm-config
)
cleared=$(sed -n '/^foreach(var /,/)$/p' "$repo/packaging/common.cmake" | sed 's/^foreach(var//; s/)$//' |
    tr -s ' \n' '\n' | sed '/^$/d' | sort)
[[ -n $cleared && $cleared == "$(printf '%s\n' "${!packing_env[@]}" | sort)" ]] ||
    fail "packaging/common.cmake clears [$(echo $cleared)], this check sets [$(printf '%s\n' "${!packing_env[@]}" | sort | paste -sd ' ')]"

two='two with spaces, [brackets], * and ?'
git clone -q "$repo" "$tmp/one"
build "$tmp/one" "$@"
cmake --build "$tmp/one/build" --target dist >/dev/null
# The source tarball, named for a release or for a snapshot, and its top
# folder.
source=
for file in "$tmp"/one/build/st-*.tar.gz; do
    [[ ${file##*/} == *-linux-* ]] || source=${file##*/}
done
top=${source%.tar.gz}
zip=$(cd "$tmp/one/build-windows" && ls st-*-win64.zip)
(
    umask 0077
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=de_DE.UTF-8 HOME=$tmp/home
    export CMAKE_BUILD_PARALLEL_LEVEL=1
    for var in "${!packing_env[@]}"; do
        export "$var=${packing_env[$var]}"
    done
    git clone -q "$repo" "$tmp/$two"
    build "$tmp/$two" "$@"
    cmake --build "$tmp/$two/build" --target dist >/dev/null
)
[[ ! -e $tmp/tape ]] || fail "a packer wrote to TAPE, $tmp/tape"
(
    umask 0027
    tar -xzf "$tmp/one/build/$source" -C "$tmp"
    build "$tmp/$top" "$@"
)
cd "$tmp"
mapfile -t files < <(cd one/build && ls st_*.deb st-pelun-*.rpm st-pelun-*.pkg.tar.zst st-*-linux-*.tar.gz)
((${#files[@]} == ${#packages[@]})) || fail "expected ${#packages[@]} packages, got: ${files[*]}"
mkdir first
(cd one/build && cp "${files[@]}" ../../first/)
cp "one/build-windows/$zip" first/
# An old build tree: the program was linked long before the last commit.
find one -exec touch --no-dereference --date=@86400 {} +
(
    umask 0002
    cmake --build one/build --target "${packages[@]}" >/dev/null
    cmake --build one/build-windows --target zip >/dev/null
)

same() {
    if ! cmp "$1" "$2"; then
        command -v diffoscope >/dev/null && { diffoscope "$1" "$2" || true; }
        fail "$1 and $2 differ"
    fi
}
for file in "${files[@]}"; do
    same "first/$file" "one/build/$file"
    same "first/$file" "$two/build/$file"
    same "first/$file" "$top/build/$file"
done
for tree in one "$two" "$top"; do
    same "first/$zip" "$tree/build-windows/$zip"
done
same "one/build/$source" "$two/build/$source"
(cd "$two/build" && sha256sum "$source" "${files[@]}" && cd ../build-windows && sha256sum "$zip")
