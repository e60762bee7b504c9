#!/usr/bin/env bash
# What a failure halfway leaves, and whom it blames:
#   - each package target (dist, deb, rpm, archpkg, bintar, zip) whose packing
#     tool fails, or that is interrupted (SIGINT to its process group, as
#     Ctrl-C sends it) while that tool writes: no file is left under the
#     package's name, neither a part-written one nor the last run's, and a
#     failure names the tool's own words;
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

# The scripts bound over a tool: one that fails, saying so, and one that
# writes part of its output, to stdout and to each package or .part file it
# is given, marks that it has, and waits to be interrupted.
printf '#!/bin/sh\necho "$0: made to fail by checks/failures.sh" >&2\nexit 1\n' >"$tmp/failing"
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
for row in "${targets[@]}"; do
    IFS='|' read -r target dir glob tool <<<"$row"
    dir=$tmp/$dir
    old=$(packages "$dir" "$glob")
    [[ -n $old ]] || fail "$target wrote no $glob to start with"

    if with "$tool" "$tmp/failing" cmake --build "$dir" --target "$target" >"$tmp/log" 2>&1; then
        fail "$target succeeded with $tool failing"
    fi
    grep -qF "made to fail by checks/failures.sh" "$tmp/log" ||
        fail "$target failed without $tool's own words: $(tail -n 20 "$tmp/log")"
    left=$(packages "$dir" "$glob")
    [[ -z $left ]] || fail "$target failed, and left $left"

    cmake --build "$dir" --target "$target" >/dev/null || fail "$target failed once $tool was back"
    rm -f "$tmp/started"
    perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0) or die "setpgrp: $!\n"; exec @ARGV or die "exec: $!\n"' \
        unshare --mount bash -c 'mount --bind "$2" "/usr/bin/$1" && exec "${@:3}"' bash "$tool" "$tmp/hanging" \
        cmake --build "$dir" --target "$target" >"$tmp/log" 2>&1 </dev/null &
    group=$!
    for ((i = 0; i < 600; i++)); do
        [[ ! -e $tmp/started ]] || break
        kill -0 "$group" 2>/dev/null || fail "$target ended before $tool began: $(tail -n 20 "$tmp/log")"
        sleep 0.1
    done
    [[ -e $tmp/started ]] || fail "$target did not reach $tool within a minute"
    kill -INT -- "-$group"
    status=0
    wait "$group" || status=$?
    group=
    # The hanging tool, should it outlive the build.
    kill -KILL "$(cat "$tmp/started")" 2>/dev/null || true
    ((status != 0)) || fail "$target ended well after SIGINT"
    left=$(packages "$dir" "$glob")
    [[ -z $left ]] || fail "$target, interrupted while $tool wrote, left $left"
    say "$target: with $tool failing, and interrupted while $tool wrote, no $glob left, not even the last run's"
done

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
