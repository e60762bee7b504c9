#!/usr/bin/env bash
# What a failure halfway leaves, and whom it blames:
#   - each package target (dist, deb, rpm, archpkg, bintar, zip) whose packing
#     tool fails, or that is interrupted (SIGINT to its process group, as
#     Ctrl-C sends it) while that tool writes: the last run's package is
#     left as it was, and no part-written file under the package's name; a
#     failure names the tool's own words and leaves no .part; built again
#     over a stale .part (an archive zip would add to), the package comes
#     out as before, byte for byte;
#   - each target in a build folder that holds files it did not write (an
#     older release's packages, a user's st-notes.tar.gz): it removes none of
#     them, neither refused (a Debug build) nor writing; built again across
#     changes of version, with the folder made afresh (--fresh) or switched
#     to another build type in between, it replaces the file it wrote itself,
#     and that one alone, and removes the .part of another version that an
#     interrupted run left;
#   - distcheck whose check fails: the last tarball is kept, and no new one
#     appears;
#   - the test cases with their TMPDIR on a disk that is full, or too full
#     for the German locale that write-full-locale builds: the FAIL line
#     names the full disk, where a case used to fail or skip for another
#     reason.
# Each tool is made to fail, or to hang, by a script bound over it in a
# mount namespace; a full disk is a small tmpfs in one. Needs root, and the
# tools of the package targets and the mingw-w64 compiler.
#   checks/failures.sh REPOSITORY BUILD_DIR
# BUILD_DIR is a default build of REPOSITORY.
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# == 2)) || { echo "usage: checks/failures.sh REPOSITORY BUILD_DIR" >&2; exit 2; }
repo=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

fail() { printf 'FAIL failures: %s\n' "$*" >&2; exit 1; }
say() { printf 'failures: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
group=
trap '[[ -z $group ]] || kill -KILL -- "-$group" 2>/dev/null; rm -rf "$tmp"' EXIT
git clone -q "$repo" "$tmp/src"
cmake -S "$tmp/src" -B "$tmp/linux" -DBUILD_TESTING=OFF >/dev/null
cmake -S "$tmp/src" -B "$tmp/windows" -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$tmp/linux" --target dist deb rpm archpkg bintar >/dev/null
cmake --build "$tmp/windows" --target zip >/dev/null

# The scripts bound over a tool: one that writes part of its output, to
# stdout and to each .part file it is given, then fails, saying so; and one
# that writes part of its output, to stdout and to each package or .part
# file it is given, marks that it has, and waits to be interrupted.
cat >"$tmp/failing" <<'EOF'
#!/bin/sh
for arg; do
    case $arg in
    *.part) printf 'part of a package' >"$arg" ;;
    esac
done
printf 'part of a package'
echo "$0: made to fail by checks/failures.sh" >&2
exit 1
EOF
cat >"$tmp/hanging" <<EOF
#!/bin/bash
for arg; do
    case \$arg in
    *.part | *.deb | *.rpm | *.zst | *.gz | *.zip) printf 'part of a package' >"\$arg" ;;
    esac
done
printf 'part of a package'
printf '%s' \$\$ >$tmp/started
exec sleep 60
EOF
chmod 755 "$tmp/failing" "$tmp/hanging"

# with TOOL SCRIPT COMMAND...: COMMAND, with SCRIPT bound over /usr/bin/TOOL.
with() {
    unshare --mount bash -c 'mount --bind "$2" "/usr/bin/$1" && exec "${@:3}"' bash "$@"
}

# Each target, its build folder, the file it writes and the tool it packs with.
targets=(
    "dist|linux|st-*.tar.gz|gzip"
    "deb|linux|st_*.deb|dpkg-deb"
    "rpm|linux|st-pelun-*.rpm|rpmbuild"
    "archpkg|linux|st-pelun-*.pkg.tar.zst|zstd"
    "bintar|linux|st-*-linux-*.tar.gz|gzip"
    "zip|windows|st-*-win64.zip|zip"
)
# packages DIR GLOB: the files in DIR that GLOB names, leaving out the other
# targets' that it also matches (st-*.tar.gz is the source tarball's).
packages() {
    local file
    for file in "$1"/$2; do
        [[ -e $file && $file != *.part ]] || continue
        [[ $2 == "st-*.tar.gz" && $file == *-linux-* ]] && continue
        printf '%s\n' "${file##*/}"
    done
}
# kept WHAT: the last run's package, $old, is all that $glob names in $dir,
# byte for byte as it was ($tmp/last).
kept() {
    local left
    left=$(packages "$dir" "$glob")
    [[ $left == "$old" ]] || fail "$target $1, and left [$left] where the last run's $old was"
    cmp -s "$dir/$old" "$tmp/last" || fail "$target $1, and changed the last run's $old"
}
# interrupt DIR TARGET TOOL [VAR=VALUE...]: builds TARGET in DIR, with the
# VARs in its environment and the hanging script bound over TOOL, and
# interrupts it (SIGINT to its process group, as Ctrl-C sends it) once TOOL
# has begun to write; the build must fail.
interrupt() {
    local i status=0
    rm -f "$tmp/started"
    perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0) or die "setpgrp: $!\n"; exec @ARGV or die "exec: $!\n"' \
        unshare --mount bash -c 'mount --bind "$2" "/usr/bin/$1" && exec "${@:3}"' bash "$3" "$tmp/hanging" \
        env "${@:4}" cmake --build "$1" --target "$2" >"$tmp/log" 2>&1 </dev/null &
    group=$!
    for ((i = 0; i < 600; i++)); do
        [[ ! -e $tmp/started ]] || break
        kill -0 "$group" 2>/dev/null || fail "$2 ended before $3 began: $(tail -n 20 "$tmp/log")"
        sleep 0.1
    done
    [[ -e $tmp/started ]] || fail "$2 did not reach $3 within a minute"
    kill -INT -- "-$group"
    wait "$group" || status=$?
    group=
    # The hanging tool, should it outlive the build.
    kill -KILL "$(cat "$tmp/started")" 2>/dev/null || true
    ((status != 0)) || fail "$2 ended well after SIGINT"
}
for row in "${targets[@]}"; do
    IFS='|' read -r target dir glob tool <<<"$row"
    dir=$tmp/$dir
    old=$(packages "$dir" "$glob")
    [[ -n $old && $old != *$'\n'* ]] || fail "$target wrote no $glob, or more than one, to start with: [$old]"
    cp "$dir/$old" "$tmp/last"

    if with "$tool" "$tmp/failing" cmake --build "$dir" --target "$target" >"$tmp/log" 2>&1; then
        fail "$target succeeded with $tool failing"
    fi
    grep -qF "made to fail by checks/failures.sh" "$tmp/log" ||
        fail "$target failed without $tool's own words: $(tail -n 20 "$tmp/log")"
    kept "failed"
    [[ ! -e $dir/$old.part ]] || fail "$target failed, and left $old.part"

    cmake --build "$dir" --target "$target" >/dev/null || fail "$target failed once $tool was back"
    kept "was built again"
    interrupt "$dir" "$target" "$tool"
    kept "was interrupted while $tool wrote"

    # A .part that a run cut short might leave, an archive of its own.
    rm -f "$dir/$old.part" "$tmp/stale"
    printf 'stale\n' >"$tmp/stale"
    (cd "$tmp" && zip -q "$dir/$old.part" stale) || fail "cannot make a stale $old.part"
    cmake --build "$dir" --target "$target" >"$tmp/log" 2>&1 ||
        fail "$target failed over a stale $old.part: $(tail -n 20 "$tmp/log")"
    kept "was built over a stale $old.part"
    [[ ! -e $dir/$old.part ]] || fail "$target left $old.part"
    say "$target: with $tool failing, and interrupted while $tool wrote, the last run's $old kept as it was, and nothing else under $glob; built over a stale $old.part, the same bytes"
done

# listing DIR: the files in DIR itself that are named as packages are, or
# as their .part (not CMake's install_manifest.txt).
listing() {
    find "$1" -mindepth 1 -maxdepth 1 -name 'st[-_]*' ! -type d -printf '%f\n' | LC_ALL=C sort
}
# plant DIR: files that no target in DIR writes, each named as a target
# names its own: a copy of each package in $tmp/linux and $tmp/windows,
# named as release 0.9.0's, and a user's st-notes.tar.gz; their checksums go
# to DIR.planted.
plant() {
    local row from glob file
    for row in "${targets[@]}"; do
        IFS='|' read -r _ from glob _ <<<"$row"
        file=$(packages "$tmp/$from" "$glob")
        cp "$tmp/$from/$file" "$1/$(sed -E 's/^st-[^-_]+\.tar\.gz$/st-0.9.0.tar.gz/; t; s/^(st-pelun-|st-|st_)[^-_]+/\10.9.0/' <<<"$file")"
    done
    printf 'notes\n' >"$1/st-notes.tar.gz"
    (cd "$1" && sha256sum st[-_]*) >"$1.planted"
    (($(wc -l <"$1.planted") == ${#targets[@]} + 1)) || fail "planting in $1 gave $(cat "$1.planted")"
}
# untouched DIR WHAT: every file planted in DIR is there as it was.
untouched() {
    (cd "$1" && sha256sum --check --quiet "$1.planted" >/dev/null 2>&1) ||
        fail "$2, and removed or changed what it did not write: $( (cd "$1" && sha256sum --check "$1.planted" 2>&1) | grep -v ': OK$')"
}

# In a Debug build folder, each target that is refused there, saying so,
# and dist, which is not (an empty refusal): none removes what it did not
# write, and dist adds its tarball.
cmake -S "$tmp/src" -B "$tmp/debug" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$tmp/debug" >/dev/null
plant "$tmp/debug"
while IFS='|' read -r target says; do
    before=$(listing "$tmp/debug")
    if [[ -n $says ]]; then
        if cmake --build "$tmp/debug" --target "$target" >"$tmp/log" 2>&1; then
            fail "$target was built in a Debug build folder"
        fi
        grep -qF "$says" "$tmp/log" || fail "$target, refused, did not say [$says]: $(tail -n 20 "$tmp/log")"
        untouched "$tmp/debug" "$target was refused"
        [[ $(listing "$tmp/debug") == "$before" ]] ||
            fail "$target was refused, and changed the build folder's files: $(diff <(echo "$before") <(listing "$tmp/debug"))"
        say "$target, refused in a Debug build folder: the older release's packages and st-notes.tar.gz left as they were"
    else
        cmake --build "$tmp/debug" --target "$target" >"$tmp/log" 2>&1 ||
            fail "$target failed in a Debug build folder: $(tail -n 20 "$tmp/log")"
        untouched "$tmp/debug" "$target was built"
        added=$(comm -13 <(echo "$before") <(listing "$tmp/debug"))
        gone=$(comm -23 <(echo "$before") <(listing "$tmp/debug"))
        [[ -z $gone && -n $added && $added != *$'\n'* ]] ||
            fail "$target, in a Debug build folder, added [$added] and removed [$gone], where it should add its own file alone"
        say "$target, in a Debug build folder: added $added alone, and left the older release's packages and st-notes.tar.gz"
    fi
done <<'EOF'
deb|only Release and MinSizeRel builds are packaged
rpm|only Release and MinSizeRel builds are packaged
archpkg|only Release and MinSizeRel builds are packaged
bintar|only Release and MinSizeRel builds are packaged
dist|
EOF

# Each target built again and again in a snapshot's build folder, across
# changes of version (another SOURCE_DATE_EPOCH, another snapshot), with the
# folder made afresh (cmake --fresh), or switched to another build type, in
# between, as users do: each run replaces the file that the run before wrote,
# and removes nothing else; one interrupted while its tool writes adds no
# package and removes nothing, and the next run removes the .part that it
# left, another version's. The clone's copy starts NEWS.md with
# "## Unreleased", should it not already.
cp -a "$tmp/src" "$tmp/snapshot"
awk '!seen && /^## / { seen = 1; if ($0 != "## Unreleased") print "## Unreleased\n" } 1' \
    "$tmp/src/NEWS.md" >"$tmp/snapshot/NEWS.md"
# snapshot_configure DIR OPTIONS...: configures the snapshot's DIR, linux or
# windows, with the OPTIONs.
snapshot_configure() {
    local options=()
    [[ $1 == linux ]] || options=("-DCMAKE_TOOLCHAIN_FILE=$tmp/snapshot/cmake/mingw-w64.cmake")
    cmake -S "$tmp/snapshot" -B "$tmp/snapshot-$1" -DBUILD_TESTING=OFF ${options[@]+"${options[@]}"} "${@:2}" >/dev/null
}
for dir in linux windows; do
    snapshot_configure "$dir"
    cmake --build "$tmp/snapshot-$dir" >/dev/null
    plant "$tmp/snapshot-$dir"
done
for row in "${targets[@]}"; do
    IFS='|' read -r target dir _ tool <<<"$row"
    folder=$tmp/snapshot-$dir
    wrote=()
    parts=
    # Each run: its date, what is done to the folder first, and whether it
    # is interrupted.
    while IFS='|' read -r epoch change how; do
        case $change in
        fresh) snapshot_configure "$dir" --fresh ;;
        MinSizeRel) snapshot_configure "$dir" -DCMAKE_BUILD_TYPE=MinSizeRel ;;
        esac
        before=$(listing "$folder")
        if [[ $how == interrupted ]]; then
            interrupt "$folder" "$target" "$tool" SOURCE_DATE_EPOCH="$epoch"
        else
            SOURCE_DATE_EPOCH=$epoch cmake --build "$folder" --target "$target" >"$tmp/log" 2>&1 ||
                fail "$target, dated $epoch, failed: $(tail -n 20 "$tmp/log")"
        fi
        what="$target, dated $epoch${change:+, after $change}${how:+, $how}"
        untouched "$folder" "$what, was built"
        added=$(comm -13 <(echo "$before") <(listing "$folder"))
        gone=$(comm -23 <(echo "$before") <(listing "$folder"))
        if [[ $how == interrupted ]]; then
            [[ -z $gone && $added != *$'\n'* && ( -z $added || $added == *.part ) ]] ||
                fail "$what, added [$added] and removed [$gone], where it should add no more than its .part"
            parts=$added
            continue
        fi
        [[ -n $added && $added != *$'\n'* && $gone == "$(printf '%s\n' ${wrote[@]+"${wrote[@]}"} $parts | LC_ALL=C sort | sed '/^$/d')" ]] ||
            fail "$what, added [$added] and removed [$gone], where it should add its own file and remove [${wrote[*]-} $parts], its own of the runs before"
        wrote=("$added")
        parts=
    done <<'EOF'
1700000000||
1800000000|fresh|
1900000000||interrupted
2000000000|MinSizeRel|
EOF
    [[ $target != dist ]] || tarball=$added
    say "$target, built as four snapshots, the folder made afresh, then switched to MinSizeRel, one run interrupted: each replaced the file of the one before, lastly ${gone//$'\n'/ and } by $added, and nothing else"
done

# distcheck, whose check fails (ctest, in the tarball's own build), in a
# snapshot's folder that holds dist's tarball, as another snapshot: the
# tarball is kept as it was, and no new one appears, nor a .part.
folder=$tmp/snapshot-linux
cp "$folder/$tarball" "$tmp/last"
before=$(listing "$folder")
if SOURCE_DATE_EPOCH=2100000000 with ctest "$tmp/failing" cmake --build "$folder" --target distcheck >"$tmp/log" 2>&1; then
    fail "distcheck succeeded with ctest failing"
fi
grep -qF "made to fail by checks/failures.sh" "$tmp/log" || fail "distcheck failed without ctest's own words: $(tail -n 20 "$tmp/log")"
[[ $(listing "$folder") == "$before" ]] && cmp -s "$folder/$tarball" "$tmp/last" ||
    fail "distcheck failed its check, and changed the folder's files: $(diff <(echo "$before") <(listing "$folder"))"
untouched "$folder" "distcheck failed its check"
say "distcheck, its check failing: the last tarball, $tarball, kept as it was, and nothing added"

# The cases on a full TMPDIR, each in a tmpfs of that size, and what the FAIL
# line must say.
while IFS='|' read -r size case says; do
    mkdir -p "$tmp/full"
    if unshare --mount bash -c 'mount -t tmpfs -o "size=$1" none "$2" && TMPDIR=$2 exec bash "${@:3}"' bash \
        "$size" "$tmp/full" "$tmp/src/tests/cases.sh" "$case" Linux "$build/st" >"$tmp/log" 2>&1; then
        fail "$case passed with TMPDIR on a $size disk"
    fi
    grep -q "^FAIL $case: .*$says" "$tmp/log" || fail "$case, TMPDIR on a $size disk, did not say [$says]: $(cat "$tmp/log")"
    say "$case, TMPDIR on a $size disk: $(cut -c 1-160 "$tmp/log")"
done <<'EOF'
16k|stdout-file|no room for the case's files in .*: No space left on device
16k|write-full-locale|no room for the case's files in .*: No space left on device
1m|write-full-locale|localedef (status [0-9]*) built no de_DE.UTF-8 that loads: .*No space left on device
EOF
