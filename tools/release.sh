#!/usr/bin/env bash
# Builds and tests st for every target, and only then writes the release into
# OUT: the source tarball; for amd64 and nine more architectures (their tests
# run under qemu-user) the Debian package, the RPM, the static tarball and,
# where Arch Linux or a port of it runs, the Arch package; the Windows zip
# (tested under wine); and SHA256SUMS over them all. Stops at the first
# failure, saying which target and why. It installs nothing: RELEASE.md lists
# the Debian packages it needs.
#   tools/release.sh OUT
set -uo pipefail

[[ $# == 1 ]] || { echo "usage: tools/release.sh OUT" >&2; exit 2; }
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)

# Each target, a line of cmake/arches: its GNU triple, its names in each
# family ("-" where the family has no port), the compiler's macros for it
# (the build names it by them), and what readelf must say of its program.
mapfile -t targets < <(grep -v -e '^#' -e '^ *$' "$root/cmake/arches")

target=setup
log=/dev/null
die() {
    printf 'release: %s: %s\n' "$target" "$*" >&2
    # A failed case says why on its FAIL line, which may lie far above the end.
    [[ -s $log ]] && { grep '^FAIL ' "$log"; tail -n 40 "$log"; } >&2
    exit 1
}
# run COMMAND...: the command's output goes to the target's log.
run() { "$@" >>"$log" 2>&1 || die "failed: $*"; }

# NEWS.md's newest entry describes the release and dates its manual page, so
# it must be this version's, with a real date, before hours of building.
version=$(tr '\n' ' ' <"$root/CMakeLists.txt" |
    sed -nE 's/.*project\([^)]*[[:space:]]VERSION[[:space:]]+([0-9][0-9.]*)[[:space:])].*/\1/p')
[[ -n $version ]] || die "CMakeLists.txt has no project(... VERSION x.y.z ...)"
heading=$(grep -m 1 '^## ' "$root/NEWS.md") ||
    die "NEWS.md has no entry: add a '## $version (YYYY-MM-DD)' entry at its top"
re='^## ([0-9]+\.[0-9]+\.[0-9]+) \(([^)]*)\)$'
[[ $heading =~ $re ]] || die "NEWS.md's newest heading is '$heading', not '## X.Y.Z (YYYY-MM-DD)'"
news_version=${BASH_REMATCH[1]} news_date=${BASH_REMATCH[2]}
if [[ $news_version != "$version" ]]; then
    found="NEWS.md's newest entry is $news_version ($news_date), but CMakeLists.txt says $version"
    if [[ $(printf '%s\n' "$news_version" "$version" | sort -V | tail -n 1) == "$news_version" ]]; then
        die "$found: raise project(VERSION) to $news_version, or correct the entry"
    fi
    die "$found: add a '## $version (YYYY-MM-DD)' entry at the top of NEWS.md"
fi
[[ $news_date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ && $(date -u -d "$news_date" +%F 2>/dev/null) == "$news_date" ]] ||
    die "NEWS.md's entry for $version is dated '$news_date', not a valid YYYY-MM-DD date"

cross=()
for row in "${targets[@]:1}"; do
    cross+=("${row%% *}-g++")
done
for tool in cmake ctest g++ git tar gzip readelf dpkg-deb lintian rpmbuild rpm rpmlint \
    bsdtar zstd zip strace localedef python3 x86_64-w64-mingw32-g++ wine "${cross[@]}"; do
    command -v "$tool" >/dev/null || die "$tool is missing (see RELEASE.md)"
done
work=$(mktemp -d) || die "mktemp failed"
trap 'rm -rf "$work"' EXIT
# rpm and rpmlint open an rpm database (Debian's rpm makes ~/.rpmdb) and
# rpmlint writes ~/.config: they get a throw-away home and database.
mkdir "$work/home" && printf '%%_dbpath %s\n' "$work/rpmdb" >"$work/home/.rpmmacros" ||
    die "cannot make $work/home"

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

# package TARGET NAME: builds the package target, which must write NAME.
artefacts=()
package() {
    run cmake --build "$dir" --target "$1"
    file=$dir/$2
    [[ -f $file ]] || die "$1 did not write $2"
    artefacts+=("$file")
}
# holds: the program on stdin, from the package just built, is the one just
# tested.
holds() { cmp -s - "$dir/st" || die "${file##*/} does not hold the tested $dir/st"; }
# says WHAT VALUE: the package's own metadata gives WHAT as VALUE.
says() { [[ $2 == "$3" ]] || die "${file##*/} says $1 $2, not $3"; }

for row in "${targets[@]}"; do
    read -r triple deb rpm arch uname _ elf <<<"$row"
    if [[ $deb == amd64 ]]; then
        build "$deb"
    else
        build "$deb" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-cross.cmake" -DST_TRIPLE="$triple"
    fi
    if [[ $deb == amd64 ]]; then
        run cmake --build "$dir" --target distcheck
        artefacts+=("$dir/st-$version.tar.gz")
    fi
    header=$(readelf -h "$dir/st" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | tr '\n' ' ')
    header=${header/2\'s complement, /}
    # shellcheck disable=SC2053 # $elf is a pattern
    [[ $header == $elf ]] || die "the program built for $triple is [$header], not [$elf]"

    package deb "st_${version}_$deb.deb"
    says Architecture "$(dpkg-deb -f "$file" Architecture)" "$deb"
    dpkg-deb --fsys-tarfile "$file" | tar -xO ./usr/bin/st | holds
    run lintian --fail-on error,warning "$file"

    package rpm "st-pelun-$version-1.$rpm.rpm"
    says ARCH "$(HOME=$work/home rpm -qp --nosignature --qf '%{ARCH}' "$file")" "$rpm"
    bsdtar -xOf "$file" ./usr/bin/st | holds
    # rpmlint exits 0 on warnings; here they fail.
    HOME=$work/home run rpmlint -c "$root/cmake/rpm/rpmlint.toml" "$file"
    tail -n 1 "$log" | grep -q ' 0 errors, 0 warnings,' || die "rpmlint: $(tail -n 1 "$log")"

    if [[ $arch != - ]]; then
        package archpkg "st-pelun-$version-1-$arch.pkg.tar.zst"
        says arch "$(bsdtar -xOf "$file" .PKGINFO | sed -n 's/^arch = //p')" "$arch"
        bsdtar -xOf "$file" usr/bin/st | holds
    fi

    package bintar "st-$version-linux-$uname.tar.gz"
    tar -xOzf "$file" bin/st | holds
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
