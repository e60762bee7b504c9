#!/usr/bin/env bash
# Builds and tests st for every target, and only then writes the release into
# OUT: the source tarball; for each processor in packaging/arches (the
# foreign ones tested under qemu-user) the Debian package, the RPM, the static
# tarball and, where Arch Linux or a port of it runs, the Arch package; the
# Windows zip (tested under wine); and SHA256SUMS over them all.
#   tools/release.sh OUT
#   tools/release.sh --allow-uncommitted OUT   a trial of an edited tree
#   tools/release.sh --needs                   the Debian packages it needs
# Before it builds anything it refuses a machine that is not Debian (as
# /etc/os-release names it: a derivative, such as Ubuntu, builds its own
# compilers and packing tools), a missing tool, those of the tests included
# (each is looked for before any is used), a g++ that is not Debian's or
# builds for no processor of packaging/arches, a version that NEWS.md's
# newest entry does not describe (an "Unreleased" one included), a tree whose
# tracked files differ from HEAD (whose source tarball no commit would hold;
# --allow-uncommitted builds it anyway, for trying, never for publishing), a
# HEAD tagged for another version, and an OUT that holds files already. It
# installs nothing.
# It stops at the first failure, saying which target and why; it then keeps
# that target's whole log and build folder, and says where. OUT appears only
# whole: the release is written beside it and renamed to it. A release that
# succeeds leaves nothing behind but OUT.
set -uo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
root=$st_root

# What release.sh and the tests it runs need, each "command or file:Debian
# package"; every other processor in the table adds its cross compiler and
# qemu-user (cross_needs, looked for once g++ is known to be Debian's). A
# release lets no case skip, so the tools of the suite (the README's line for
# every case) are needed before anything is built.
needs=(cmake:cmake ctest:cmake g++:g++ make:make git:git tar:tar gzip:gzip readelf:binutils
    dpkg-deb:dpkg lintian:lintian rpmbuild:rpm rpm:rpm rpmlint:rpmlint bsdtar:libarchive-tools
    zstd:zstd zip:zip x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 wine:wine
    /usr/lib/wine/wine64:wine64
    strace:strace python3:python3 groff:groff-base localedef:libc-bin
    /usr/share/i18n/locales/de_DE:locales /usr/share/locale/de/LC_MESSAGES/libc.mo:libc-l10n)
# A table that its readers refuse stops the release here, where
# st_arch_table says why, not later without a processor, or at the first
# configure, which reads the macros column.
table=$(st_arch_table triple debian rpm arch uname qemu macros elf 2>&1) ||
    { echo "release: setup: $table" >&2; exit 1; }
mapfile -t arches <<<"$table"
native=$(g++ -dumpmachine 2>/dev/null)
triples=()
cross_needs=()
for row in "${arches[@]}"; do
    IFS=$'\t' read -r triple _ _ _ _ qemu _ _ <<<"$row"
    triples+=("$triple")
    [[ $triple == "$native" ]] ||
        cross_needs+=("$triple-g++:$(st_cross_package "$triple")" "qemu-$qemu-static:qemu-user-static")
done

usage() { echo "usage: tools/release.sh [--allow-uncommitted] OUT | tools/release.sh --needs"; }
uncommitted=false
case ${1-} in
-h | --help)
    usage
    exit 0
    ;;
--needs)
    (($# == 1)) || { usage >&2; exit 2; }
    printf '%s\n' "${needs[@]#*:}" "${cross_needs[@]#*:}" | sort -u
    exit 0
    ;;
--allow-uncommitted)
    uncommitted=true
    shift
    ;;
esac
[[ $# == 1 && $1 != -* ]] || { usage >&2; exit 2; }
out=$1
while [[ $out == ?*/ ]]; do out=${out%/}; done

target=setup
log=
dir=
work=
stage=
keep=false
die() {
    local free place
    printf 'release: %s: %s\n' "$target" "$*" >&2
    if [[ -n $log && -s $log ]]; then
        # A failed case says why on its FAIL line, which may lie far above the end.
        { grep '^FAIL ' "$log"; tail -n 40 "$log"; } >&2
        if [[ -d $dir ]]; then
            keep=true
            printf 'release: %s: its whole log is %s, its build folder %s\n' "$target" "$log" "$dir" >&2
        fi
    fi
    # On a full disk the log itself may have lost the tools' own words.
    for place in "$work" "$stage"; do
        [[ -n $place ]] || continue
        free=$(df -Pk "$place" 2>/dev/null | awk 'NR == 2 { print $4 }')
        if [[ -n $free ]] && ((free < 1024)); then
            printf 'release: %s: the disk that holds %s is full (%s KiB free)\n' "$target" "$place" "$free" >&2
        fi
    done
    exit 1
}
# Only the failed target's log and build folder outlive a failure; a release
# half written beside OUT never does.
cleanup() {
    [[ -z $stage ]] || rm -rf "$stage"
    [[ -n $work ]] || return 0
    if $keep; then
        find "$work" -mindepth 1 -maxdepth 1 ! -path "$dir" ! -path "$log" -exec rm -rf {} +
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'printf "release: %s: interrupted\n" "$target" >&2; exit 1' HUP INT TERM
# run COMMAND...: the command's output goes to the target's log.
run() { "$@" >>"$log" 2>&1 || die "failed: $*"; }

# need COMMAND-OR-FILE:PACKAGE...: refuses unless each is there.
need() {
    local need what
    for need; do
        what=${need%%:*}
        if [[ $what == /* ]]; then [[ -e $what ]]; else command -v "$what" >/dev/null; fi ||
            die "$what is missing (Debian package ${need#*:}; tools/release.sh --needs lists them all)"
    done
}
# A release is reproducible with Debian's compilers and packing tools
# (RELEASE.md), and Debian's g++ picks the line of packaging/arches that the
# source tarball is made on.
# Debian's derivatives have /etc/debian_version too; os-release tells them
# apart.
os_release=/etc/os-release
[[ -e $os_release ]] || os_release=/usr/lib/os-release
# Not the caller's ID, where the file has no ID line.
# shellcheck source=/dev/null
os_id=$(unset ID && . "$os_release" 2>/dev/null && printf '%s' "${ID-}")
[[ $os_id == debian ]] ||
    die "releases are made on Debian, with the packages that tools/release.sh --needs lists; this machine is not Debian ($os_release says ID=${os_id:-nothing})"
need "${needs[@]}"
[[ -n $native ]] || die "$(command -v g++) -dumpmachine says nothing: what does it build for?"
if [[ " ${triples[*]} " != *" $native "* ]]; then
    # Debian's triples name no vendor: x86_64-linux-gnu, not x86_64-pc-linux-gnu.
    [[ $native =~ ^[^-]+-linux-gnu ]] ||
        die "$(command -v g++) builds for $native, so it is not Debian's g++: releases are made with Debian's g++ (Debian package g++)"
    die "packaging/arches has no line for $native, what g++ builds for here: the source tarball and its check are made on one of its processors"
fi
need "${cross_needs[@]}"

# NEWS.md's newest entry describes the release and dates its manual page, so
# it must be this version's, with a real date, before hours of building.
version=$(cmake -DSRC="$root" -P "$root/packaging/version.cmake" 2>&1) ||
    die "$(sed '/^CMake Error at /d' <<<"$version" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')"

# A release is what its commit says: the source tarball is made from the work
# tree, and the version from VERSION.
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
    die "$root is not a git checkout that git can read: $(git -C "$root" rev-parse --git-dir 2>&1)"
changed=$(git -C "$root" -c core.quotepath=off diff --name-only HEAD -- 2>&1) ||
    die "git diff failed: $changed"
changed=${changed//$'\n'/, }
if [[ -n $changed ]]; then
    if $uncommitted; then
        echo "release: a trial, not for publishing: these tracked files differ from HEAD: $changed" >&2
    else
        die "these tracked files differ from HEAD, so no commit holds the sources this release would ship:" \
            "$changed (commit them, or try the release with --allow-uncommitted)"
    fi
fi
for tag in $(git -C "$root" tag --points-at HEAD); do
    if [[ $tag =~ ^v[0-9]+\.[0-9]+\.[0-9]+$ && $tag != "v$version" ]]; then
        die "HEAD is tagged $tag, but VERSION says $version"
    fi
done

# OUT appears whole, renamed from a folder written beside it: it cannot hold
# files already, such as an earlier release's, which SHA256SUMS would not list.
if [[ -e $out || -L $out ]]; then
    [[ -d $out ]] || die "$out is there already, and is not a folder"
    held=$(ls -A "$out" 2>&1) || die "cannot read $out: $held"
    [[ -z $held ]] ||
        die "$out holds files already ($(head -n 3 <<<"$held" | paste -sd ' ' -)): a release is written into a new or empty folder"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/st-release.XXXXXX") || die "mktemp failed"
home=$(st_rpm_home "$work/rpm") || die "cannot make a home for rpm in $work"
# What the tools leave in TMPDIR (lintian, wine) goes with the work folder.
export TMPDIR=$work/tmp
mkdir "$TMPDIR" || die "cannot make $TMPDIR"

# build NAME CMAKE-OPTIONS...: configures, builds and tests one target in
# $work/NAME, and prints its test counts. Only what the platform cannot have
# may be skipped: on Linux nothing, on Windows what cases.sh says Windows or
# wine lacks; a skip for a missing tool fails.
passed=0 failed=0 skipped=0
build() {
    local total fails skips reasons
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
    reasons=$(grep -h '^SKIP ' "$dir/Testing/Temporary/LastTest.log")
    if [[ $target == windows ]]; then
        reasons=$(grep -v -e Windows -e wine <<<"$reasons")
    fi
    [[ -z $reasons ]] || die "cases skipped: $reasons"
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
# holds PROGRAM COMMAND...: COMMAND prints the program that the package just
# built holds, which must be PROGRAM, the one just tested. The copy is read
# into a file first: a die at the end of a pipeline would end only the
# pipeline's subshell, not the release.
holds() {
    local program=$1 held=$work/held
    shift
    "$@" >"$held" 2>>"$log" || die "cannot read the program out of ${file##*/}: $*"
    cmp -s "$held" "$program" || die "${file##*/} does not hold the tested $program"
    rm -f "$held"
}
# says WHAT VALUE: the package's own metadata gives WHAT as VALUE.
says() { [[ $2 == "$3" ]] || die "${file##*/} says $1 $2, not $3"; }

for row in "${arches[@]}"; do
    IFS=$'\t' read -r triple deb rpm arch uname _ _ elf <<<"$row"
    if [[ $triple == "$native" ]]; then
        build "$deb"
        run cmake --build "$dir" --target distcheck
        artefacts+=("$dir/st-$version.tar.gz")
    else
        build "$deb" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-cross.cmake" -DST_TRIPLE="$triple"
    fi
    header=$(st_elf "$dir/st") || die "readelf cannot read $dir/st"
    # shellcheck disable=SC2053 # $elf is a pattern
    [[ $header == $elf ]] || die "the program built for $triple is [$header], not [$elf]"

    package deb "st_${version}_$deb.deb"
    says Architecture "$(dpkg-deb -f "$file" Architecture)" "$deb"
    holds "$dir/st" bash -o pipefail -c 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/bin/st' bash "$file"
    run lintian --fail-on error,warning "$file"

    package rpm "st-pelun-$version-1.$rpm.rpm"
    says ARCH "$(HOME=$home rpm -qp --nosignature --qf '%{ARCH}' "$file")" "$rpm"
    holds "$dir/st" bsdtar -xOf "$file" ./usr/bin/st
    run st_rpmlint "$home" "$file"

    if [[ $arch != - ]]; then
        package archpkg "st-pelun-$version-1-$arch.pkg.tar.zst"
        says arch "$(bsdtar -xOf "$file" .PKGINFO | sed -n 's/^arch = //p')" "$arch"
        holds "$dir/st" bsdtar -xOf "$file" usr/bin/st
    fi

    package bintar "st-$version-linux-$uname.tar.gz"
    holds "$dir/st" tar -xOzf "$file" bin/st
done

build windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
package zip "st-$version-win64.zip"
holds "$dir/st.exe" bsdtar -xOf "$file" st.exe

target=OUT
log=
parent=$(dirname "$out")
mkdir -p "$parent" || die "cannot make $parent"
stage=$(mktemp -d "$parent/.${out##*/}.XXXXXX") || die "cannot make a folder beside $out"
# mktemp's 700, made what the umask gives a new folder.
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$stage" || die "cannot set the mode of $stage"
names=()
for file in "${artefacts[@]}"; do
    cp "$file" "$stage/" || die "cannot copy ${file##*/} into $stage"
    names+=("${file##*/}")
done
(cd "$stage" && sha256sum "${names[@]}" >SHA256SUMS) || die "cannot write SHA256SUMS in $stage"
[[ ! -d $out ]] || rmdir "$out" || die "cannot replace the empty folder $out"
mv -T "$stage" "$out" || die "cannot rename $stage to $out"
stage=
echo "release: ${#names[@]} artefacts and SHA256SUMS in $out"
echo "release tests: $passed passed, $failed failed, $skipped skipped"
