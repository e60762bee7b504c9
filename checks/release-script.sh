#!/usr/bin/env bash
# Checks what tools/release.sh refuses before it builds anything, and what a
# failed release leaves, in clones of REPOSITORY (with the release commit
# made, where REPOSITORY is between releases: st_release_commit):
#   - the next version, raised before NEWS.md has its entry, or with an entry
#     whose heading or date is wrong: release.sh refuses, naming NEWS.md, and
#     configuring refuses the same bad entries; notes under "## Unreleased"
#     on top: release.sh refuses them, saying what to rename them to, while
#     configuring dates the page "unreleased", and still refuses a bad entry
#     below them; once the entry is there, the manual page carries its date,
#     whether VERSION ends in a line feed, CR LF or nothing;
#   - tracked files that differ from HEAD, edited or staged: refused, naming
#     them, unless --allow-uncommitted asks for a trial; untracked files do
#     not count;
#   - a HEAD tagged for another version: refused, naming the tag;
#   - a machine whose os-release is not Debian's (Ubuntu's, which has
#     /etc/debian_version too, or one without an ID line, even where the
#     caller's environment has ID=debian): refused, naming its ID;
#   - an OUT that holds files already: refused, and left as it was;
#   - a TMPDIR whose path holds a *, which no Windows path may: refused;
#   - OUT as the current folder, an empty mount point, an empty folder in a
#     read-only one, or a path whose folders are not there yet: release.sh
#     goes on, and a failure leaves the place as it was; OUT where it cannot
#     write, an empty name, or a link to nothing, as OUT (out, out/, out/.)
#     or on its way (out/new): refused, and nothing made;
#   - a release whose tests fail: it stops at that target, shows what each
#     failed case said, every line of it, and none of the passing ones, and
#     keeps the target's whole log and build folder, and nothing else, saying
#     where;
#   - a release interrupted (Ctrl-C) while its Windows cases run: no wine
#     server of its own outlives it, and it leaves nothing in TMPDIR;
#   - a deb that lintian rejects: the release shows what lintian said, and
#     not the target's log around it;
#   - a tool that the release or its tests need, missing: refused, naming
#     it, whether release.sh runs it itself before it builds (cmake, git,
#     g++) or not, and --needs lists every package the README installs for
#     the tests, the same in a locale that is not installed; without cmake,
#     --help and the usage are shown all the same;
#   - a wine that cannot start (wine64 not executable): refused, naming it;
#   - a g++ that is not Debian's (Fedora's): refused, saying that releases
#     are made with Debian's;
#   - a release where a case skips all the same (strace cannot trace): it
#     fails;
#   - a package that holds another program than the one tested: the release
#     stops there, without OUT.
# "Before it builds anything" is checked by what happened: cmake is a spy
# that lets release.sh run its NEWS.md check (cmake -P) and records any other
# use, and release.sh's TMPDIR and OUT stay empty. Five of the releases
# really build: each builds and tests Windows first, under wine, and three go
# on to this machine's processor. So it needs what tools/release.sh --needs
# lists; and root, for the mount namespaces that hide a tool or set up where
# OUT is.
#   checks/release-script.sh REPOSITORY
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# == 1)) || { echo "usage: checks/release-script.sh REPOSITORY" >&2; exit 2; }
repo=$(cd "$1" && pwd)

fail() { printf 'FAIL release-script: %s\n' "$*" >&2; exit 1; }
say() { printf 'release-script: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
src=$tmp/src
git clone -q "$repo" "$src"
git -C "$src" config user.name release-script
git -C "$src" config user.email release-script@invalid
commit() { git -C "$src" commit -qam "$1"; }

# The clone as its next release would be, where it is between releases.
st_release_commit "$src" >/dev/null || fail "cannot make the release commit in $src"
version=$(cmake -DSRC="$src" -P "$src/packaging/version.cmake") || fail "the checkout's version does not pass its own check"
next=${version%.*}.$((${version##*.} + 1))
minor=${version#*.}
newer=${version%%.*}.$((${minor%%.*} + 1)).0
[[ $(cat "$src/VERSION") == "$version" ]] || fail "VERSION does not hold $version alone"
printf '%s\n' "$next" >"$src/VERSION"
commit "Version $next"
newest=$(grep -m 1 '^## ' "$src/NEWS.md")
[[ $newest =~ ^'## '"$version"' ('(.*)')'$ ]] || fail "NEWS.md's newest entry is not $version's: $newest"
released=${BASH_REMATCH[1]}
day=$(date -u -d "$released + 1 day" +%F)
cp "$src/NEWS.md" "$tmp/NEWS.md"

# A cmake that runs only scripts (-P): any other use, a configure or a
# build, is recorded, and fails.
real_cmake=$(command -v cmake)
mkdir "$tmp/spy"
printf '#!/bin/sh\ncase " $* " in *" -P "*) exec %s "$@" ;; esac\ntouch %s\nexit 1\n' \
    "$real_cmake" "$tmp/spy/ran" >"$tmp/spy/cmake"
chmod +x "$tmp/spy/cmake"
# release [OPTIONS...]: runs the clone's release.sh with the spy, its output
# in $tmp/release.log and its status in $status; it must not write OUT or
# leave anything beside it or in its TMPDIR. With bound=FILE:TARGET, FILE is
# bound over TARGET, in a mount namespace of release.sh's own.
release() {
    local namespace=() beside
    rm -f "$tmp/spy/ran"
    rm -rf "$tmp/releasetmp"
    mkdir "$tmp/releasetmp"
    : >"$tmp/release.log"
    beside=$(ls -A "$tmp")
    # shellcheck disable=SC2016 # expanded by the namespace's bash
    [[ -z ${bound-} ]] ||
        namespace=(unshare --mount bash -c 'mount --bind "$1" "$2" && exec "${@:3}"' bash "${bound%%:*}" "${bound#*:}")
    status=0
    PATH=$tmp/spy:$PATH TMPDIR=$tmp/releasetmp ${namespace[@]+"${namespace[@]}"} "$src/tools/release.sh" "$@" "$tmp/out" \
        >"$tmp/release.log" 2>&1 || status=$?
    [[ ! -e $tmp/out ]] || fail "release.sh made OUT: $(cat "$tmp/release.log")"
    [[ $(ls -A "$tmp") == "$beside" ]] || fail "release.sh left beside OUT: $(comm -13 <(echo "$beside") <(ls -A "$tmp"))"
    [[ -z $(ls -A "$tmp/releasetmp") ]] || fail "release.sh left in its TMPDIR: $(ls -A "$tmp/releasetmp")"
}
# refuses WHAT MESSAGE [OPTIONS...]: release.sh fails with MESSAGE before it
# configures or builds anything.
refuses() {
    release "${@:3}"
    ((status != 0)) || fail "$1: release.sh succeeded"
    [[ ! -e $tmp/spy/ran ]] || fail "$1: release.sh went on to build: $(cat "$tmp/release.log")"
    tr -s ' \n' '  ' <"$tmp/release.log" | grep -F -- "$2" >/dev/null ||
        fail "$1: release.sh did not say [$2]: $(cat "$tmp/release.log")"
}
# builds WHAT [OPTIONS...]: release.sh gets past its checks to its first build.
builds() {
    release "${@:2}"
    [[ -e $tmp/spy/ran ]] || fail "$1: release.sh did not go on to build: $(cat "$tmp/release.log")"
}
# entry HEADING: the clone's NEWS.md, committed with an entry under HEADING
# on top.
entry() {
    cp "$tmp/NEWS.md" "$src/NEWS.md"
    sed -i "0,/^## /s|^## |$1\n\nWhat $next brings.\n\n## |" "$src/NEWS.md"
    commit "NEWS: $1"
}
# dated DATE: configuring the clone dates the manual page DATE, for $next.
dated() {
    cmake -S "$src" -B "$tmp/build" -DBUILD_TESTING=OFF >"$tmp/log" 2>&1 ||
        fail "configuring $next failed: $(cat "$tmp/log")"
    [[ $(head -n 1 "$tmp/build/st.1") == ".TH ST 1 $2 \"st $next\" \"User Commands\"" ]] ||
        fail "$1: the manual page is not dated $2: $(head -n 1 "$tmp/build/st.1")"
    bash "$repo/tests/man-lint.sh" "$tmp/build/st.1" || fail "$1: the manual page does not format cleanly"
}

# snapshot WHAT: the packages of the clone, configured between releases by
# dated, are a snapshot's: each carries a version after $version, the last
# release, and before $next, by its family's own comparison, and none is
# named as a release's, the source tarball included.
home=$(st_rpm_home "$tmp/rpm") || fail "cannot make a home for rpm"
# sorts FAMILY A B: how the family compares versions A and B: <, = or >.
sorts() {
    case $1 in
    deb) dpkg --compare-versions "$2" lt "$3" && echo '<' || { dpkg --compare-versions "$2" eq "$3" && echo '=' || echo '>'; } ;;
    rpm) rpm --eval "%{lua: print(({[-1] = '<', [0] = '=', [1] = '>'})[rpm.vercmp('$2', '$3')])}" ;;
    archpkg) vercmp "$2" "$3" 2>/dev/null | sed 's/^-1$/</; s/^0$/=/; s/^1$/>/' ;;
    esac
}
snapshot() {
    local versions entry family carries names pattern
    cmake --build "$tmp/build" --target dist deb rpm archpkg bintar >"$tmp/log" 2>&1 ||
        fail "$1: the packages: $(tail -n 20 "$tmp/log")"
    versions=(
        "deb|$(dpkg-deb -f "$tmp"/build/st_*.deb Version)"
        "rpm|$(HOME=$home rpm -qp --qf '%{VERSION}' "$tmp"/build/st-pelun-*.rpm)"
        "archpkg|$(bsdtar -xOf "$tmp"/build/st-pelun-*.pkg.tar.zst .PKGINFO | sed -n 's/^pkgver = \(.*\)-1$/\1/p')"
    )
    for entry in "${versions[@]}"; do
        family=${entry%%|*} carries=${entry#*|}
        [[ -n $carries ]] || fail "$1: the $family package has no version"
        [[ $(sorts "$family" "$carries" "$version") == '>' && $(sorts "$family" "$carries" "$next") == '<' ]] ||
            fail "$1: the $family package carries $carries, which does not sort after $version and before $next"
    done
    for pattern in "st-$version.tar.gz" "st_${version}_*.deb" "st-pelun-$version-1.*.rpm" \
        "st-pelun-$version-1-*.pkg.tar.zst" "st-$version-linux-*.tar.gz"; do
        [[ -z $(compgen -G "$tmp/build/$pattern") ]] || fail "$1: a package is named as release $version's: $pattern"
    done
    names=$(cd "$tmp/build" && ls st-*.tar.gz st_*.deb st-pelun-*.rpm st-pelun-*.pkg.tar.zst | paste -sd ' ')
    say "$1: its packages carry $(printf '%s ' "${versions[@]#*|}")between $version and $next: $names"
}

# The next version, before NEWS.md has its entry: refused; configuring works,
# and dates the page "unreleased", and the packages are a snapshot's.
refuses "no entry" "NEWS.md's newest entry is $version ($released), but VERSION says $next: add a '## $next (YYYY-MM-DD)' entry at the top of NEWS.md"
say "version $next without a NEWS.md entry: $(tail -n 1 "$tmp/release.log")"
dated "no entry" unreleased
snapshot "no entry"

# Each heading that release.sh and configuring both refuse, and what both
# must say of it.
while IFS='|' read -r heading says; do
    entry "$heading"
    refuses "$heading" "$says"
    if cmake -S "$src" -B "$tmp/bad" -DBUILD_TESTING=OFF >"$tmp/log" 2>&1; then
        fail "$heading: configuring accepted it"
    fi
    tr -s ' \n' '  ' <"$tmp/log" | grep -F "$says" >/dev/null ||
        fail "$heading: configuring failed, but not with [$says]: $(cat "$tmp/log")"
done <<EOF
## $next (unreleased)|NEWS.md's entry for $next is dated 'unreleased', not a valid YYYY-MM-DD date
## $next (2027-02-29)|NEWS.md's entry for $next is dated '2027-02-29', not a valid YYYY-MM-DD date
## $next (2026-12-1)|NEWS.md's entry for $next is dated '2026-12-1', not a valid YYYY-MM-DD date
## $next|NEWS.md's newest heading is '## $next', not '## X.Y.Z (YYYY-MM-DD)'
## $newer ($day)|NEWS.md's newest entry is $newer ($day), but VERSION says $next: raise VERSION to $newer, or correct the entry
EOF
say "NEWS.md entries refused by release.sh and by configuring: bad dates, a bad heading, a newer version"

# Notes gathered under "## Unreleased", above the last release's entry:
# configuring works and dates the page "unreleased"; release.sh refuses them,
# saying what to write instead. Below them, a bad entry is refused as ever.
entry "## Unreleased"
refuses "an Unreleased entry" "NEWS.md's newest entry is '## Unreleased': for the release, rename it '## $next (YYYY-MM-DD)', dated the day you commit it."
say "an Unreleased entry: $(tail -n 1 "$tmp/release.log")"
dated "an Unreleased entry" unreleased
snapshot "an Unreleased entry"
# Still at the version released below it: the version is to be raised too.
printf '%s\n' "$version" >"$src/VERSION"
commit "VERSION back to $version"
refuses "an Unreleased entry at the released version" "NEWS.md's newest entry is '## Unreleased', and VERSION still says $version, the version of the entry below it: for the release, raise VERSION, then rename '## Unreleased' '## X.Y.Z (YYYY-MM-DD)', with that version, dated the day you commit it."
printf '%s\n' "$next" >"$src/VERSION"
commit "VERSION $next again"
sed -i "0,/^## $version /s|^## $version ($released)|## $newer ($day)|" "$src/NEWS.md"
commit "NEWS: a newer entry below Unreleased"
says="NEWS.md's entry below '## Unreleased' is $newer ($day), but VERSION says $next: raise VERSION to $newer, or correct the entry"
if cmake -S "$src" -B "$tmp/bad" -DBUILD_TESTING=OFF >"$tmp/log" 2>&1; then
    fail "a newer entry below Unreleased: configuring accepted it"
fi
tr -s ' \n' '  ' <"$tmp/log" | grep -F "$says" >/dev/null ||
    fail "a newer entry below Unreleased: configuring failed, but not with [$says]: $(cat "$tmp/log")"
say "an Unreleased entry: configuring dates the page unreleased, and refuses a newer entry below it"

entry "## $next ($day)"
builds "an entry for $next"
dated "VERSION with a line feed" "$day"
# VERSION as an editor may leave it: with CR LF, or without a line end.
for ending in '\r\n' ''; do
    printf "%s$ending" "$next" >"$src/VERSION"
    commit "VERSION ending in [$ending]"
    builds "VERSION ending in [$ending]"
    dated "VERSION ending in [$ending]" "$day"
done
say "version $next with its entry: release.sh goes on to build, and the page is dated $day, VERSION ending in LF, CR LF or nothing"

# Tracked files that differ from HEAD.
echo '// edited' >>"$src/st.cpp"
refuses "an edited st.cpp" "these tracked files differ from HEAD, so no commit holds the sources this release would ship: st.cpp"
builds "--allow-uncommitted" --allow-uncommitted
grep -qF "a trial, not for publishing" "$tmp/release.log" || fail "--allow-uncommitted does not say it is a trial"
git -C "$src" checkout -q st.cpp
echo new >"$src/new file"
builds "an untracked file"
git -C "$src" add "new file"
refuses "a staged new file" "differ from HEAD, so no commit holds the sources this release would ship: new file"
git -C "$src" rm -q --cached "new file"
rm "$src/new file"
say "edited or staged tracked files refused, naming them; untracked ones and --allow-uncommitted go on"

# Version tags on HEAD.
git -C "$src" tag v9.9.9
refuses "a tag for another version" "HEAD is tagged v9.9.9, but VERSION says $next"
git -C "$src" tag -d v9.9.9 >/dev/null
git -C "$src" tag -a "v$next" -m "st $next"
builds "a tag for $next"
say "a HEAD tagged v9.9.9 refused; tagged v$next, it goes on"

# A derivative of Debian, which has /etc/debian_version too, and a system
# whose os-release has no ID line, run by a caller whose environment has
# ID=debian: each os-release bound over this machine's, and refused.
[[ -e /etc/debian_version ]] || fail "this machine has no /etc/debian_version"
while IFS='|' read -r name lines id; do
    printf '%b' "$lines" >"$tmp/os-release"
    ID=debian bound=$tmp/os-release:/etc/os-release refuses "$name os-release" \
        "release: setup: releases are made on Debian, with the packages that tools/release.sh --needs lists; this machine is not Debian (/etc/os-release says ID=$id)"
    say "$name os-release: $(cat "$tmp/release.log")"
done <<'EOF'
Ubuntu's|NAME="Ubuntu"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID="24.04"\n|ubuntu
an ID-less|NAME="Some Linux"\n|nothing
EOF

# An OUT that holds a file already, an earlier release's, say: refused, and
# left as it was.
mkdir "$tmp/out"
echo earlier >"$tmp/out/st_0.9.0_amd64.deb"
rm -f "$tmp/spy/ran"
status=0
PATH=$tmp/spy:$PATH "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1 || status=$?
((status != 0)) && [[ ! -e $tmp/spy/ran ]] || fail "an OUT with a file: release.sh went on: $(cat "$tmp/release.log")"
grep -qF "$tmp/out holds files already (st_0.9.0_amd64.deb): a release is written into a new or empty folder" "$tmp/release.log" ||
    fail "an OUT with a file: release.sh did not say why: $(cat "$tmp/release.log")"
[[ $(ls -A "$tmp/out") == st_0.9.0_amd64.deb && $(cat "$tmp/out/st_0.9.0_amd64.deb") == earlier ]] ||
    fail "an OUT with a file: release.sh changed it"
rm -r "$tmp/out"
say "an OUT that holds a file: $(cat "$tmp/release.log")"

# Where OUT may be, as a user or a container gives it. Each set-up runs in a
# mount namespace of its own, in an empty folder, which it may leave, and
# release.sh runs from where it left off: with the spy, it must go on to
# build, or refuse before it builds, saying the words given; either way the
# folder is as the set-up left it (the folders release.sh made to hold OUT
# are gone again), and its TMPDIR empty. $ro makes the folder ro a read-only
# mount.
ro='mount --bind ro ro && mount -o remount,ro,bind ro'
while IFS='|' read -r what setup given says; do
    rm -rf "$tmp/place" "$tmp/releasetmp" "$tmp/spy/ran"
    mkdir "$tmp/place" "$tmp/releasetmp"
    status=0
    # shellcheck disable=SC2016 # expanded by the namespace's bash
    unshare --mount bash -c 'cd "$1" && eval "$2" || exit 9
        find "$1" -printf "%p %m %y\n" | sort >"$1/../before"
        PATH=$4:$PATH TMPDIR=$5 "$6" "$3" >"$1/../release.log" 2>&1
        status=$?
        find "$1" -printf "%p %m %y\n" | sort >"$1/../after"
        exit $status' bash "$tmp/place" "$setup" "$given" "$tmp/spy" "$tmp/releasetmp" "$src/tools/release.sh" ||
        status=$?
    ((status != 9)) || fail "$what: the set-up failed: $setup"
    if [[ -z $says ]]; then
        [[ -e $tmp/spy/ran ]] || fail "$what: release.sh did not go on to build: $(cat "$tmp/release.log")"
    else
        ((status != 0)) && [[ ! -e $tmp/spy/ran ]] || fail "$what: release.sh went on: $(cat "$tmp/release.log")"
        tr -s ' \n' '  ' <"$tmp/release.log" | grep -F -- "$says" >/dev/null ||
            fail "$what: release.sh did not say [$says]: $(cat "$tmp/release.log")"
    fi
    diff "$tmp/before" "$tmp/after" >&2 || fail "$what: release.sh left its folder otherwise than it found it"
    [[ -z $(ls -A "$tmp/releasetmp") ]] || fail "$what: release.sh left in its TMPDIR: $(ls -A "$tmp/releasetmp")"
    say "OUT as $what: ${says:-goes on to build}"
done <<EOF
the current folder, empty|mkdir out && cd out|.|
an empty folder given as out/.|mkdir out|out/.|
an empty mount point|mkdir out && mount -t tmpfs none out|out|
an empty folder in a read-only folder|mkdir -p ro/out && mount --bind ro ro && mount --bind ro/out ro/out && mount -o remount,ro,bind ro|ro/out|
a path whose folders are not there yet|true|a/b/out|
the same, with . in it|true|new/./a/./out|
a path through a folder not there, and back|true|new/../out|
a new folder in a read-only folder|mkdir ro && $ro|ro/out|cannot write into $tmp/place/ro, where ro/out is to be made: Read-only file system: give an OUT in a folder that you can write into
an empty read-only folder|mkdir ro && $ro|ro|cannot write into ro: Read-only file system: give as OUT a folder that you can write into
an empty name|true||usage: tools/release.sh [--allow-uncommitted] OUT
a link to nothing|ln -s nowhere out|out|out is a link to nothing: give as OUT a new or empty folder
the same, given as out/|ln -s nowhere out|out/|out is a link to nothing: give as OUT a new or empty folder
the same, given as out/.|ln -s nowhere out|out/.|out is a link to nothing: give as OUT a new or empty folder
a new folder in a link to nothing|ln -s nowhere out|out/new|out is a link to nothing: give as OUT a new or empty folder
a path through a folder not there, back, and into a link to nothing|ln -s nowhere out|new/../out/new|out is a link to nothing: give as OUT a new or empty folder
a path through a link to a link to nothing|ln -s nowhere there && ln -s there out|./out/a/b/|out is a link to nothing: give as OUT a new or empty folder
EOF

# A TMPDIR whose path a Windows path cannot hold, where wine would fail to
# start the Windows program: refused before anything is built, and left
# empty.
startmp="$tmp/star *"
mkdir "$startmp"
rm -f "$tmp/spy/ran"
if PATH=$tmp/spy:$PATH TMPDIR=$startmp "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1; then
    fail "a release with a * in TMPDIR's path succeeded"
fi
[[ ! -e $tmp/spy/ran && ! -e $tmp/out && -z $(ls -A "$startmp") ]] ||
    fail "with a * in TMPDIR's path, release.sh went on to build, made OUT or left files: $(cat "$tmp/release.log")"
grep -qF "holds a character that a Windows path cannot hold" "$tmp/release.log" ||
    fail "with a * in TMPDIR's path, release.sh did not say why: $(cat "$tmp/release.log")"
say "a * in TMPDIR's path: $(cat "$tmp/release.log")"

# A release whose tests fail keeps the failed target's whole log and build
# folder, and nothing else, also where TMPDIR's name holds a glob's
# characters that a Windows path may hold. This one really builds.
sed -i 's/Hi pelun!/Hi pelun?/' "$src/st.cpp"
# A manual page that groff warns about: man-lint's message spans lines.
printf '.zz\n' >>"$src/st.1.in"
commit "A greeting and a manual page the tests reject"
failtmp="$tmp/fail [tmp]"
mkdir "$failtmp"
if TMPDIR=$failtmp "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1; then
    fail "a release with a failing test succeeded"
fi
[[ ! -e $tmp/out ]] || fail "the failed release made OUT"
where=$(sed -n 's/^release: \([^:]*\): its whole log is \(.*\), its build folder \(.*\)$/\1|\2|\3/p' "$tmp/release.log")
IFS='|' read -r target log dir <<<"$where"
[[ -n $where ]] || fail "the failed release did not say where its log is: $(cat "$tmp/release.log")"
grep -q "^FAIL stdout-file: stdout \[" "$tmp/release.log" || fail "the failed case's FAIL line is not shown"
grep -q "^FAIL man-lint: groff warns:$" "$tmp/release.log" && grep -q "warning: macro 'zz' not defined" "$tmp/release.log" ||
    fail "the failed man-lint's lines are not all shown: $(cat "$tmp/release.log")"
! grep -q " Passed " "$tmp/release.log" || fail "the failed release shows the tests that passed: $(cat "$tmp/release.log")"
! grep -q 'tests passed' "$tmp/release.log" || fail "the failed release shows ctest's summary, not the failed tests' words alone"
grep -q "tests failed out of" "$log" || fail "$log is not the target's whole log"
grep -q "^FAIL stdout-file: " "$log" || fail "$log does not hold the failed case's FAIL line"
[[ ( -x $dir/st || -x $dir/st.exe ) && -f $dir/CMakeCache.txt ]] || fail "$dir is not the target's build folder"
work=$(dirname "$log")
[[ $(dirname "$work") == "$failtmp" && $dir == "$work/$target" ]] ||
    fail "the log $log and build folder $dir are not in release.sh's own folder in its TMPDIR"
left=$(find "$failtmp" -mindepth 1 -maxdepth 2 | sort | paste -sd ' ')
[[ $left == "$work $work/$target $work/$target.log" ]] || fail "the failed release left [$left]"
say "a failing test: release.sh stopped at $target and kept only $log and $dir"

# Every tool that the release or its tests use is named before anything is
# built: --needs lists what the README installs for the suite, since a release
# lets no case skip, and a missing one is refused, also one that release.sh
# runs before it builds. Here each is whited out of /usr/bin by an overlay in
# a mount namespace; without cmake, the spy, which runs the real one, is left
# out of PATH too.
git -C "$src" reset -q --hard HEAD~1
needs=$("$src/tools/release.sh" --needs)
# A caller's locale that is not installed, on which bash warns: the same list.
[[ $(LC_ALL=xx_XX.UTF-8 "$src/tools/release.sh" --needs 2>/dev/null) == "$needs" ]] ||
    fail "release.sh --needs lists otherwise in a locale that is not installed: $(LC_ALL=xx_XX.UTF-8 "$src/tools/release.sh" --needs 2>&1)"
installs=$(st_readme_installs "$src/README.md" | sed 's/^apt-get install //') ||
    fail "the README's quick start has no apt-get install line"
for package in $installs; do
    grep -qx -- "$package" <<<"$needs" ||
        fail "release.sh --needs leaves out $package, which the README installs for the tests"
done
for tool in strace groff cmake git g++; do
    [[ $(command -v "$tool") == "/usr/bin/$tool" ]] || fail "$tool is not /usr/bin/$tool"
    rm -f "$tmp/spy/ran"
    mkdir "$tmp/without-$tool" "$tmp/without-$tool/tmp"
    spy=$tmp/spy:
    [[ $tool != cmake ]] || spy=
    if st_without "$tmp/without-$tool" "$tool" -- env PATH="$spy$PATH" TMPDIR="$tmp/without-$tool/tmp" \
        "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1; then
        fail "a release without $tool succeeded"
    fi
    [[ ! -e $tmp/spy/ran ]] || fail "without $tool, release.sh went on to build: $(cat "$tmp/release.log")"
    [[ ! -e $tmp/out && -z $(ls -A "$tmp/without-$tool/tmp") ]] || fail "without $tool, release.sh made OUT or left files"
    grep -q "^release: setup: $tool is missing (Debian package " "$tmp/release.log" ||
        fail "without $tool, release.sh did not name it: $(cat "$tmp/release.log")"
    say "without $tool: $(cat "$tmp/release.log")"
done
# The help and the usage need no tool: without cmake, which reads the table
# of processors, each is shown, with its status.
usage='usage: tools/release.sh [--allow-uncommitted] OUT | tools/release.sh --needs'
while IFS='|' read -r given want; do
    read -ra args <<<"$given"
    rm -rf "$tmp/usage-without-cmake"
    mkdir "$tmp/usage-without-cmake"
    status=0
    st_without "$tmp/usage-without-cmake" cmake -- "$src/tools/release.sh" ${args[@]+"${args[@]}"} \
        >"$tmp/release.log" 2>&1 || status=$?
    [[ $status == "$want" && $(cat "$tmp/release.log") == "$usage" ]] ||
        fail "release.sh $given, without cmake: status $status, not $want, and it said: $(cat "$tmp/release.log")"
done <<'EOF'
--help|0
-h|0
|2
--bogus|2
--needs more|2
--allow-uncommitted|2
--allow-uncommitted -x|2
EOF
say "without cmake: --help shows the usage, and wrong arguments show it with status 2"

# A release interrupted (SIGINT to its process group, as Ctrl-C sends it)
# while its Windows cases run, once their wine server is up: no server of
# its own outlives it, to write on into the folders it removes, and it
# leaves nothing in TMPDIR, and no OUT. A wine server's working folder is
# its socket's, in the TMPDIR of the cases, inside release.sh's own.
inttmp=$tmp/interrupted
mkdir "$inttmp"
# servers: the wine servers working in $inttmp, one a line.
servers() {
    local pid cwd
    for pid in $(pgrep wineserver); do
        cwd=$(readlink "/proc/$pid/cwd") || continue
        if [[ $cwd == "$inttmp/"* ]]; then printf '%s %s\n' "$pid" "$cwd"; fi
    done
}
perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0) or die "setpgrp: $!\n"; exec @ARGV or die "exec: $!\n"' \
    env TMPDIR="$inttmp" "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1 </dev/null &
release_group=$!
for ((i = 0; i < 3000; i++)); do
    [[ -z $(servers) ]] || break
    kill -0 "$release_group" 2>/dev/null || fail "the release ended before its wine server started: $(cat "$tmp/release.log")"
    sleep 0.1
done
[[ -n $(servers) ]] || fail "no wine server started for the release's Windows cases within 5 minutes"
sleep 2
kill -INT -- "-$release_group"
status=0
wait "$release_group" || status=$?
left_servers=$(servers)
# Ended here, should the release have left one.
while read -r pid _; do
    [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
done <<<"$left_servers"
((status != 0)) && grep -q '^release: windows: interrupted$' "$tmp/release.log" ||
    fail "the release interrupted in its Windows stage did not say so (status $status): $(cat "$tmp/release.log")"
[[ -z $left_servers ]] || fail "the interrupted release left its wine server running: $left_servers"
[[ ! -e $tmp/out && -z $(ls -A "$inttmp") ]] ||
    fail "the interrupted release left OUT or files in TMPDIR: $(find "$inttmp" -maxdepth 4 | sed -n 1,10p)"
say "a release interrupted in its Windows cases: $(cat "$tmp/release.log"); no wine server of its own left, nothing in TMPDIR"

# wine installed but unable to start, its wine64 loader not executable, would
# have every Windows case skip: the release is refused at its start, naming
# wine.
cp /usr/lib/wine/wine64 "$tmp/wine64"
chmod 644 "$tmp/wine64"
bound=$tmp/wine64:/usr/lib/wine/wine64 refuses "a wine that cannot start" \
    "release: setup: st runs here only under wine, which cannot start here: "
say "a wine that cannot start: $(cat "$tmp/release.log")"

# A g++ that is not Debian's, here one that builds for Fedora's triple, is
# not invited to add a line to packaging/arches.
mkdir "$tmp/fedora"
printf '#!/bin/sh\necho x86_64-redhat-linux\n' >"$tmp/fedora/g++"
chmod +x "$tmp/fedora/g++"
PATH=$tmp/fedora:$PATH refuses "Fedora's g++" \
    "$tmp/fedora/g++ builds for x86_64-redhat-linux, so it is not Debian's g++: releases are made with Debian's g++ (Debian package g++)"
say "Fedora's g++: $(cat "$tmp/release.log")"

# A case skipped for a reason no tool list can foresee fails the release
# too: here strace cannot trace, as in a container that forbids ptrace.
mkdir "$tmp/notrace" "$tmp/skiptmp"
printf '#!/bin/sh\necho "strace: ptrace(PTRACE_TRACEME, ...): Operation not permitted" >&2\nexit 1\n' \
    >"$tmp/notrace/strace"
chmod +x "$tmp/notrace/strace"
if PATH=$tmp/notrace:$PATH TMPDIR=$tmp/skiptmp "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1; then
    fail "a release that skipped cases, strace being unable to trace, succeeded"
fi
grep -q "^release: amd64: failed: ctest " "$tmp/release.log" &&
    grep -qE "^SKIP [a-z-]+: strace cannot trace here" "$tmp/release.log" ||
    fail "the release did not fail for the skipped cases: $(cat "$tmp/release.log")"
say "cases skipped as strace cannot trace: $(grep -m 1 '^release: ' "$tmp/release.log")"

# A package that lintian rejects stops the release, which shows what lintian
# said, not the target's log around it: here a lintian that rejects every
# package, reached with a TMPDIR given relative to the folder release.sh
# runs in, which the tests, in folders of their own, must find all the same.
mkdir "$tmp/badlint" "$tmp/linttmp"
printf '#!/bin/sh\necho "E: st: made-up-tag (made to fail by checks/release-script.sh)"\nexit 2\n' >"$tmp/badlint/lintian"
chmod +x "$tmp/badlint/lintian"
if (cd "$tmp" && PATH=$tmp/badlint:$PATH TMPDIR=linttmp "$src/tools/release.sh" "$tmp/out") >"$tmp/release.log" 2>&1; then
    fail "a release whose deb lintian rejects succeeded"
fi
grep -q "^release: amd64: failed: lintian " "$tmp/release.log" &&
    grep -qx "  lintian said:" "$tmp/release.log" &&
    grep -qx "    E: st: made-up-tag (made to fail by checks/release-script.sh)" "$tmp/release.log" ||
    fail "the release did not show what lintian said: $(cat "$tmp/release.log")"
! grep -q -e 'tests passed' -e 'Built target' "$tmp/release.log" ||
    fail "the release showed the target's log beside what lintian said: $(cat "$tmp/release.log")"
say "lintian rejecting the deb: $(cat "$tmp/release.log")"

# A package that holds another program than the one tested stops the
# release at that package, before OUT: here every package's program gets one
# byte more once staged, before the package's own checksums are made, so
# that the package is sound in itself.
sed -i 's|^    st_glob(pages ${root} false)$|    file(APPEND ${root}${prefix}/bin/${NAME} "x")\n&|' "$src/packaging/common.cmake"
grep -qF 'file(APPEND ${root}${prefix}/bin/${NAME} "x")' "$src/packaging/common.cmake" || fail "could not spoil st_stage"
commit "Packages that hold another program"
mkdir "$tmp/holdstmp"
if TMPDIR=$tmp/holdstmp "$src/tools/release.sh" "$tmp/out" >"$tmp/release.log" 2>&1; then
    fail "a release whose packages hold another program succeeded"
fi
[[ ! -e $tmp/out ]] || fail "the release whose packages hold another program made OUT"
grep -qE "^release: amd64: st_${next//./\\.}_amd64\.deb does not hold the tested .*/amd64/st$" "$tmp/release.log" ||
    fail "the release did not stop at the deb that holds another program: $(cat "$tmp/release.log")"
say "a package holding another program: $(grep -m 1 '^release: ' "$tmp/release.log")"
