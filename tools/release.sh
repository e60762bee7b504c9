#!/usr/bin/env bash
# Builds and tests st for every target, and only then writes the release into
# OUT: the source tarball, st_VERSION_ARCH.deb for amd64 and nine more Debian
# architectures (their tests run under qemu-user), the Windows zip (tested
# under wine), and SHA256SUMS over them all. Stops at the first failure,
# saying which target and why. It installs nothing: the README's Release
# section lists the Debian packages it needs.
#   tools/release.sh OUT
set -uo pipefail

[[ $# == 1 ]] || { echo "usage: tools/release.sh OUT" >&2; exit 2; }
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)

triples=(aarch64-linux-gnu arm-linux-gnueabi arm-linux-gnueabihf i686-linux-gnu
    mips64el-linux-gnuabi64 mipsel-linux-gnu powerpc64le-linux-gnu
    riscv64-linux-gnu s390x-linux-gnu)

target=setup
log=/dev/null
die() {
    printf 'release: %s: %s\n' "$target" "$*" >&2
    [[ -s $log ]] && tail -n 40 "$log" >&2
    exit 1
}
# run COMMAND...: the command's output goes to the target's log.
run() { "$@" >>"$log" 2>&1 || die "failed: $*"; }

for tool in cmake ctest g++ git tar gzip dpkg-deb lintian zip strace localedef python3 \
    x86_64-w64-mingw32-g++ wine "${triples[@]/%/-g++}"; do
    command -v "$tool" >/dev/null || die "$tool is missing (see the README's Release section)"
done
work=$(mktemp -d) || die "mktemp failed"
trap 'rm -rf "$work"' EXIT

# build NAME CMAKE-OPTIONS...: configures, builds and tests one target in
# $work/NAME, and prints its test counts.
passed=0 failed=0 skipped=0
build() {
    local total fails skips
    target=$1
    shift
    dir=$work/$target
    log=$work/$target.log
    run cmake -S "$root" -B "$dir" "$@"
    run cmake --build "$dir"
    run ctest --test-dir "$dir" --output-on-failure
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log")
    fails=$(sed -n 's/.*, \([0-9]*\) tests failed out of .*/\1/p' "$log")
    skips=$(grep -c '\*\*\*Skipped' "$log")
    printf '%-24s %d passed, %d failed, %d skipped\n' "$target:" $((total - fails - skips)) "$fails" "$skips"
    ((passed += total - fails - skips, failed += fails, skipped += skips))
}

# check_deb DEB: the package names its own architecture, holds the program
# that was just tested, and passes lintian.
check_deb() {
    local arch
    arch=$(dpkg-deb -f "$1" Architecture) || die "cannot read $1"
    [[ $1 == *_"$arch".deb ]] || die "${1##*/} says Architecture: $arch"
    dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/bin/st | cmp -s - "$dir/st" ||
        die "${1##*/} does not hold the tested $dir/st"
    run lintian --fail-on error,warning "$1"
}

artefacts=()
build amd64
run cmake --build "$dir" --target distcheck
run cmake --build "$dir" --target deb
artefacts+=("$dir"/st-*.tar.gz "$dir"/st_*.deb)
check_deb "$(echo "$dir"/st_*.deb)"

for triple in "${triples[@]}"; do
    build "$triple" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-cross.cmake" -DST_TRIPLE="$triple"
    run cmake --build "$dir" --target deb
    check_deb "$(echo "$dir"/st_*.deb)"
    artefacts+=("$dir"/st_*.deb)
done

build windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
run cmake --build "$dir" --target zip
artefacts+=("$dir"/st-*-win64.zip)

target=OUT
log=/dev/null
mkdir -p "$out" || die "cannot make $out"
names=()
for file in "${artefacts[@]}"; do
    cp "$file" "$out/" || die "cannot copy ${file##*/} into $out"
    names+=("${file##*/}")
done
(cd "$out" && sha256sum "${names[@]}" >SHA256SUMS) || die "cannot write $out/SHA256SUMS"
echo "release: ${#names[@]} artefacts and SHA256SUMS in $out"
echo "release tests: $passed passed, $failed failed, $skipped skipped"
