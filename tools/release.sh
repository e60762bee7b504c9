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
# HEAD tagged for another version, an emulator that cannot start, an OUT
# that holds files already, where it cannot write, or that is or lies beyond
# a link to nothing, and a TMPDIR whose path wine cannot run a program from.
# It installs nothing, and runs in an environment that holds only what it
# names below. It builds Windows first, then each processor, and lets no
# test skip. It stops at the first failure, saying which target and why,
# with what the failing command said; it then keeps that target's whole log
# and build folder, and says where. The release is written into a folder
# inside OUT, which it makes where it is not there, and its files are moved
# up at the end, SHA256SUMS last. A release that succeeds leaves nothing
# behind but OUT; one that fails, nothing but that log and build folder.
set -uo pipefail
# The release runs in an environment that holds only these, and starts
# again in one where the caller's holds more: what else it holds could
# change what is built, or from which commit (a compiler and its flags,
# CMake's defaults, GIT_DIR, DPKG_ADMINDIR, MAKEFLAGS, SOURCE_DATE_EPOCH, a
# locale, a function that bash exports, ...). bash itself adds PWD, SHLVL
# and _.
#   PATH    where the tools are
#   HOME    whose git configuration may mark another user's checkout safe
#   TMPDIR  where the release builds
#   CMAKE_BUILD_PARALLEL_LEVEL
#           how many jobs a build runs at once
kept=(PATH HOME TMPDIR CMAKE_BUILD_PARALLEL_LEVEL)
more=false
while IFS= read -r -d '' entry; do
    [[ " ${kept[*]} PWD SHLVL _ " == *" ${entry%%=*} "* ]] || more=true
done < <(env -0)
if $more; then
    values=()
    for var in "${kept[@]}"; do
        [[ -z ${!var+set} ]] || values+=("$var=${!var}")
    done
    exec env -i "${values[@]}" "$BASH" "${BASH_SOURCE[0]}" "$@"
fi
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
root=$st_root

# The arguments first: the help and the usage need no tool.
usage() { echo "usage: tools/release.sh [--allow-uncommitted] OUT | tools/release.sh --needs"; }
uncommitted=false
list_needs=false
case ${1-} in
-h | --help)
    usage
    exit 0
    ;;
--needs)
    (($# == 1)) || { usage >&2; exit 2; }
    list_needs=true
    ;;
--allow-uncommitted)
    uncommitted=true
    shift
    ;;
esac
$list_needs || [[ $# == 1 && -n $1 && $1 != -* ]] || { usage >&2; exit 2; }
out=${1-}

# What release.sh and the tests it runs need, each "command or file:Debian
# package"; every other processor in the table adds its cross compiler and
# qemu-user (cross_needs, looked for once g++ is known to be Debian's). A
# release lets no case skip, so the tools of the suite (the README's line for
# every case) are needed before anything is built.
needs=(cmake:cmake ctest:cmake g++:g++ make:make git:git tar:tar gzip:gzip readelf:binutils
    dpkg-deb:dpkg lintian:lintian rpmbuild:rpm rpm:rpm rpmlint:rpmlint bsdtar:libarchive-tools
    zstd:zstd zip:zip x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 wine:wine wineserver:wine
    /usr/lib/wine/wine64:wine64
    strace:strace python3:python3 groff:groff-base localedef:libc-bin
    /usr/share/i18n/locales/de_DE:locales /usr/share/locale/de/LC_MESSAGES/libc.mo:libc-l10n)
# A table that its reader refuses stops the release here, where
# st_arch_table says why, not later without a processor, or at the first
# configure, which reads the macros column.
table=$(st_arch_table triple debian rpm arch uname qemu macros elf) ||
    { echo "release: setup: $table" >&2; exit 1; }
mapfile -t arches <<<"$table"
native=$(g++ -dumpmachine 2>/dev/null)
# Where g++ is not installed (--needs without the README's g++), this
# machine's own line, as dpkg names its processor, needs no cross compiler.
machine=
[[ -n $native ]] || machine=$(dpkg --print-architecture 2>/dev/null)
triples=()
cross_needs=()
emulators=("Windows wine")
for row in "${arches[@]}"; do
    IFS=$'\t' read -r triple debian _ _ _ qemu _ _ <<<"$row"
    triples+=("$triple")
    [[ $triple == "$native" || ( -z $native && $debian == "$machine" ) ]] || {
        cross_needs+=("$triple-g++:$(st_cross_package "$triple")" "qemu-$qemu-static:qemu-user-static")
        emulators+=("Linux qemu-$qemu-static")
    }
done

if $list_needs; then
    printf '%s\n' "${needs[@]#*:}" "${cross_needs[@]#*:}" | sort -u
    exit 0
fi

target=setup
log=
dir=
work=
stage=
moved=()
made=()
said=
failed_command=
keep=false
# die MESSAGE: says MESSAGE; where a command failed (run, holds), what it
# said: where tests failed, what each failed test said, and ctest's list of
# them, without a line of the tests that passed; else its own output (its
# last 60 lines); and where the target's whole log and build folder are
# kept.
die() {
    local free place lines
    printf 'release: %s: %s\n' "$target" "$*" >&2
    if [[ -n $said && -s $said ]]; then
        if grep -q '^The following tests FAILED:$' "$said"; then
            # ctest's, of its own or distcheck's: each failed test's status
            # line and output, then ctest's list of those that failed.
            awk '/^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ || /^Errors while running CTest/ { show = 0; next }
                /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 !~ / Passed +[0-9.]+ sec$/) }
                /^The following tests FAILED:$/ { show = 1 }
                show' "$said"
        else
            lines=$(wc -l <"$said")
            printf '  %s said%s:\n' "$failed_command" "$( ((lines <= 60)) || echo " (its last 60 of $lines lines)")"
            tail -n 60 "$said" | sed 's/^/    /'
        fi >&2
    fi
    if [[ -n $log && -s $log && -d $dir ]]; then
        keep=true
        printf 'release: %s: its whole log is %s, its build folder %s\n' "$target" "$log" "$dir" >&2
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
# half written never does, nor do the folders made to hold it.
cleanup() {
    local entry up
    [[ -z $stage ]] || rm -rf "$stage"
    ((${#moved[@]} == 0)) || rm -f "${moved[@]}"
    # The folders made, OUT among them, the deepest first (mkdir may have
    # made only the upper ones).
    for up in "${made[@]}"; do
        [[ -e $up ]] || continue
        rmdir "$up" 2>/dev/null || break
    done
    [[ -n $work ]] || return 0
    # The Windows cases' wine server outlives ctest by up to a minute when
    # the suite is cut short, writing into the build folder: it is ended, as
    # the suite ends it, before anything there is removed.
    # Where a failed target's folder is kept, the Windows suite ran to its
    # end, the server's stop with it, and a kept Windows folder keeps its
    # ctest logs.
    $keep || [[ ! -e $work/windows/CTestTestfile.cmake ]] ||
        ctest --test-dir "$work/windows" -R '^wine-server-stop$' >/dev/null 2>&1
    if $keep; then
        while IFS= read -r -d '' entry; do
            [[ $entry == "$dir" || $entry == "$log" ]] || rm -rf "$entry"
        done < <(find "$work" -mindepth 1 -maxdepth 1 -print0)
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'printf "release: %s: interrupted\n" "$target" >&2; exit 1' HUP INT TERM
# run COMMAND...: the command's output goes to the target's log, and, where it
# fails, to die.
run() {
    "$@" >"$work/said" 2>&1
    local status=$?
    cat "$work/said" >>"$log"
    if ((status != 0)); then
        said=$work/said failed_command=${1##*/}
        die "failed: $*"
    fi
}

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
# shellcheck source=/dev/null
os_id=$(. "$os_release" 2>/dev/null && printf '%s' "${ID-}")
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
# An emulator that is installed but cannot start (wine without a working
# wine64) would fail every case of its build, once it is built: each is
# asked now, as the tests ask it.
for emulator in "${emulators[@]}"; do
    # shellcheck disable=SC2086 # SYSTEM and the emulator, two words
    why=$(bash "$root/tests/cases.sh" --cannot-run $emulator st) || die "tests/cases.sh cannot tell whether ${emulator#* } can start here"
    [[ -z $why ]] || die "$why"
done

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
        die "HEAD is tagged $tag, but VERSION says $version: tag the release commit for its version, or correct VERSION"
    fi
done

# Where the release is written, made now, so that a place where it cannot be
# written is refused before anything is built: OUT, made where it is not
# there (with the folders that lead to it, each removed again by a failure),
# or an empty folder, which may be the current folder or a mount point, such
# as a container's volume. The release is written into a folder in OUT,
# .st-release.XXXXXX, and at the end each file is moved up, SHA256SUMS last.
# OUT cannot hold files already, such as an earlier release's, which
# SHA256SUMS would not list.
# OUT's path from /, with no . or .. and no link in it, made out a folder at
# a time, as realpath -m makes it out; but a link to nothing, as OUT or on
# its way (dang, dang/, dang/., dang/new, new/../dang), whose target mkdir
# would make, is refused.
place=
[[ $out == /* ]] || place=$(pwd -P) || die "cannot tell the current folder, where $out is to be: give OUT from /"
place=${place%/}
mapfile -td / parts < <(printf '%s' "$out")
for part in "${parts[@]}"; do
    case $part in
    '' | .) ;;
    ..) place=${place%/*} ;;
    *)
        place=$place/$part
        [[ ! -L $place ]] && continue
        [[ -e $place ]] || die "$place is a link to nothing: give as OUT a new or empty folder"
        place=$(realpath -- "$place") || die "cannot make out the path of $out"
        place=${place%/}
        ;;
    esac
done
place=${place:-/}
if [[ -e $place ]]; then
    [[ -d $place ]] || die "$out is there already, and is not a folder: give as OUT a new or empty folder"
    held=$(ls -A "$place" 2>&1) || die "cannot read $out: ${held##*: }: give as OUT a new or empty folder that you can read"
    [[ -z $held ]] ||
        die "$out holds files already ($(head -n 3 <<<"$held" | paste -sd ' ' -)): a release is written into a new or empty folder"
else
    parent=$(dirname "$place")
    up=$place
    while [[ ! -e $up && ! -L $up ]]; do
        made+=("$up")
        up=$(dirname "$up")
    done
    said_mkdir=$(mkdir -p "$parent" 2>&1) ||
        die "cannot make $parent, to hold $out: ${said_mkdir##*: }: give an OUT in a folder that you can write into"
    said_mkdir=$(mkdir "$place" 2>&1) ||
        die "cannot write into $parent, where $out is to be made: ${said_mkdir##*: }: give an OUT in a folder that you can write into"
fi
made_stage=$(mktemp -d "$place/.st-release.XXXXXX" 2>&1) ||
    die "cannot write into $out: ${made_stage##*: }: give as OUT a folder that you can write into"
stage=$made_stage

made_work=$(mktemp -d "${TMPDIR:-/tmp}/st-release.XXXXXX" 2>&1) ||
    die "cannot make a folder in TMPDIR (${TMPDIR:-/tmp}): ${made_work##*: }"
work=$made_work
# By its full path: the tests run in folders of their own.
work=$(CDPATH='' cd "$work" && pwd) || die "cannot enter $made_work"
# wine runs the Windows program by a Windows path, which cannot hold these.
[[ $work != *[\\\<\>\"\|?*]* ]] ||
    die "$work holds a character that a Windows path cannot hold (one of \\ < > \" | ? *), and wine runs the Windows tests there: give a TMPDIR without one"
home=$(st_rpm_home "$work/rpm") || die "cannot make a home for rpm in $work"
# What the tools leave in TMPDIR (lintian, wine) goes with the work folder.
export TMPDIR=$work/tmp
mkdir "$TMPDIR" || die "cannot make $TMPDIR"

# build NAME CMAKE-OPTIONS...: configures, builds and tests one target in
# $work/NAME, where a test that would skip fails (ST_NO_SKIP), and prints how
# many passed.
passed=0
build() {
    local count
    target=$1
    shift
    dir=$work/$target
    log=$work/$target.log
    run cmake -S "$root" -B "$dir" -DST_NO_SKIP=ON "$@"
    run cmake --build "$dir"
    run ctest --test-dir "$dir" --output-on-failure
    count=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$work/said")
    printf '%-24s %d passed\n' "$target:" "$count"
    ((passed += count))
}

# package TARGET NAME: builds the package target, which must write NAME,
# and adds it to the artefacts.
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
    if ! "$@" >"$held" 2>"$work/said"; then
        cat "$work/said" >>"$log"
        said=$work/said failed_command=${1##*/}
        die "cannot read the program out of ${file##*/}: $*"
    fi
    cmp -s "$held" "$program" || die "${file##*/} does not hold the tested $program"
    rm -f "$held"
}
# says WHAT VALUE: the package's own metadata gives WHAT as VALUE.
says() { [[ $2 == "$3" ]] || die "${file##*/} says $1 $2, not $3"; }

# Windows first: what can stop its stage (wine, above all) is found within
# minutes, not after every processor's. The zip stays last in SHA256SUMS.
build windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
package zip "st-$version-win64.zip"
holds "$dir/st.exe" bsdtar -xOf "$file" st.exe
zip=$file
artefacts=()

for row in "${arches[@]}"; do
    IFS=$'\t' read -r triple deb rpm arch uname _ _ elf <<<"$row"
    if [[ $triple == "$native" ]]; then
        build "$deb" -DCMAKE_CXX_COMPILER=g++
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
artefacts+=("$zip")

target=OUT
log=
said=
names=()
for file in "${artefacts[@]}"; do
    cp "$file" "$stage/" || die "cannot copy ${file##*/} into $stage"
    names+=("${file##*/}")
done
(cd "$stage" && sha256sum "${names[@]}" >SHA256SUMS) || die "cannot write SHA256SUMS in $stage"
for name in "${names[@]}" SHA256SUMS; do
    mv "$stage/$name" "$place/" || die "cannot move $name from $stage into $out"
    moved+=("$place/$name")
done
rmdir "$stage" || die "cannot remove $stage"
stage=
moved=()
made=()
echo "release: ${#names[@]} artefacts and SHA256SUMS in $out"
echo "release tests: $passed passed"
