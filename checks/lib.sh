# What the checks and .ci/run share beside tools/lib.sh, which it loads:
# reading the docs and build trees, and running commands on this machine as
# on another (a tool hidden, a sandbox). Sourced by bash scripts of this tree:
#   . "$(dirname "$0")/lib.sh"        (from checks/)
# shellcheck shell=bash

# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/lib.sh"

# st_doc_section DOC SECTION: the lines under DOC's heading "## SECTION", up
# to the next "## " heading.
st_doc_section() { awk -v section="## $2" '/^## / { here = ($0 == section); next } here' "$1"; }

# st_doc_lines DOC SECTION: the lines of the shell blocks (```sh) under DOC's
# heading "## SECTION", as a user copies them.
st_doc_lines() {
    st_doc_section "$1" "$2" |
        awk '/^ *```sh$/ { block = 1; next } block && /^ *```$/ { block = 0; next } block { sub(/^ +/, ""); print }'
}

# st_doc_arch COLUMN NAME GLOB: the name, in packaging/arches' COLUMN (debian,
# rpm, arch), of the processor whose package NAME, its ARCH replaced by that
# name, matches GLOB, a doc's name for a download; fails where none does, or,
# saying why, where the table cannot be read.
st_doc_arch() {
    local arch table
    table=$(st_arch_table "$1") || { printf '%s\n' "$table" >&2; return 1; }
    while IFS= read -r arch; do
        # shellcheck disable=SC2053 # $3 is a pattern
        if [[ $arch != - && ${2//ARCH/$arch} == $3 ]]; then
            printf '%s\n' "$arch"
            return
        fi
    done <<<"$table"
    return 1
}

# st_release_commit CHECKOUT: in CHECKOUT, a clone of its own, makes the
# commit that RELEASE.md's "Cutting a release" makes, where the checkout is
# between releases, and prints the version it releases. Between releases
# NEWS.md starts with "## Unreleased", which tools/release.sh refuses, or
# VERSION is raised before NEWS.md has its entry: VERSION is raised to the
# next patch version where it is still the last release's, and the
# "## Unreleased" heading is renamed for it, or an entry added, dated today.
# A checkout whose newest entry is VERSION's is left as it is.
st_release_commit() {
    local dir=$1 version heading below today
    version=$(tr -d '\r\n' <"$dir/VERSION")
    heading=$(grep -m 1 '^## ' "$dir/NEWS.md")
    if [[ $heading != "## $version ("* ]]; then
        today=$(date -u +%F)
        if [[ $heading == "## Unreleased" ]]; then
            below=$(grep '^## ' "$dir/NEWS.md" | sed -n 2p)
            if [[ $below == "## $version "* ]]; then
                version=${version%.*}.$((${version##*.} + 1))
                printf '%s\n' "$version" >"$dir/VERSION"
            fi
            sed -i "0,/^## Unreleased\$/s//## $version ($today)/" "$dir/NEWS.md"
        else
            sed -i "0,/^## /s/^## /## $version ($today)\n\nWhat $version brings.\n\n## /" "$dir/NEWS.md"
        fi
        git -C "$dir" -c user.name=st-checks -c user.email=st-checks@invalid commit -qam "Release $version" || return
    fi
    printf '%s\n' "$version"
}

# st_readme_installs README: the quick start's apt-get lines, one a line: the
# prerequisites, then what lets every test case run.
st_readme_installs() { st_doc_section "$1" "Quick start" | grep -o '`apt-get install [^`]*`' | tr -d '`'; }

# st_nobody: the command words that run a command as nobody, without root's
# groups: makepkg refuses root, and builders run tests as a user of their own.
# shellcheck disable=SC2034 # used by the checks that load this
st_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)

# st_cache BUILD_DIR NAME: the value of NAME in a build tree's CMakeCache.txt.
st_cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# st_emulator BUILD_DIR: the qemu-user that runs the programs of BUILD_DIR, a
# cross build for a processor of packaging/arches, looked for now, as the
# tests look for it each time they run; nothing for a native build. Fails,
# saying why, where it is not installed.
st_emulator() {
    local triple table listed qemu
    triple=$(st_cache "$1" ST_TRIPLE)
    [[ -n $triple ]] || return 0
    table=$(st_arch_table triple qemu) || { printf '%s\n' "$table" >&2; return 1; }
    while IFS=$'\t' read -r listed qemu; do
        [[ $listed != "$triple" ]] || break
        qemu=
    done <<<"$table"
    [[ -n $qemu ]] || { echo "$1 is built for $triple, which packaging/arches does not list" >&2; return 1; }
    command -v "qemu-$qemu-static" ||
        { echo "$1 is built for $triple, whose qemu-$qemu-static is not installed (Debian package qemu-user-static)" >&2; return 1; }
}

# st_without SCRATCH WHAT... -- COMMAND...: runs COMMAND as on a host that
# lacks each WHAT: a name in /usr/bin, or the absolute path of a file or a
# folder. In a mount namespace of its own (root only), an overlay on a file's
# folder, its layers in SCRATCH, whites the file out; a folder is covered by
# an empty tmpfs.
st_without() {
    local scratch=$1 what dir layers=0 mounts=()
    local -A layer=()
    shift
    while [[ $1 != -- ]]; do
        what=$1
        shift
        [[ $what == /* ]] || what=/usr/bin/$what
        if [[ -d $what && ! -L $what ]]; then
            mounts+=("tmpfs" "$what" "")
            continue
        fi
        dir=${what%/*}
        if [[ -z ${layer[$dir]-} ]]; then
            layer[$dir]=$scratch/layer-$((layers++))
            mkdir -p "${layer[$dir]}/upper" "${layer[$dir]}/work" || return
            mounts+=("overlay" "$dir" "${layer[$dir]}")
        fi
        mknod "${layer[$dir]}/upper/${what##*/}" c 0 0 || return
    done
    shift
    # shellcheck disable=SC2016 # expanded by the namespace's bash
    unshare --mount bash -c 'while [[ $1 != -- ]]; do
            if [[ $1 == tmpfs ]]; then
                mount -t tmpfs none "$2"
            else
                mount -t overlay overlay -o "lowerdir=$2,upperdir=$3/upper,workdir=$3/work" "$2"
            fi || exit
            shift 3
        done
        exec "${@:2}"' bash "${mounts[@]}" -- "$@"
}

# st_sandbox SCRATCH COMMAND...: runs COMMAND on this machine, as root, in a
# mount namespace of its own whose /usr, /var, /etc and /run are overlays
# with their upper layers in SCRATCH: whatever it installs or changes there
# is gone when it ends (zypper leaves /run/zypp.pid).
st_sandbox() {
    local scratch=$1 dir
    shift
    for dir in usr var etc run; do
        mkdir -p "$scratch/$dir/upper" "$scratch/$dir/work" || return
    done
    unshare --mount bash -c 'for dir in usr var etc run; do
            mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$1/$dir/upper,workdir=$1/$dir/work" "/$dir" || exit
        done && exec "${@:2}"' bash "$scratch" "$@"
}

# st_doc_try [--setup SETUP] SCRATCH DIR LINE...: runs the LINEs that
# install st, run st and man st, and remove it, as a user types them, each in
# a shell of its own in DIR, in st_sandbox, with a HOME of its own, yes to
# every question, and a sudo that runs its arguments (the checks run as root,
# where sudo may be missing). SETUP, a bash command, first readies the
# sandbox as the user's machine would be. Fails, saying why, unless SETUP and
# each LINE succeed, the first LINE leaves /usr/bin/st, one writes the
# greeting and the manual page, and the last leaves no /usr/bin/st.
st_doc_try() {
    local setup=true
    if [[ $1 == --setup ]]; then
        setup=$2
        shift 2
    fi
    local scratch=$1 dir=$2 i
    shift 2
    mkdir -p "$scratch/bin" "$scratch/home" || return
    printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo" && chmod 755 "$scratch/bin/sudo" || return
    # shellcheck disable=SC2016 # expanded by the sandbox's bash
    st_sandbox "$scratch/sandbox" bash -c 'setup=$1 scratch=$2 dir=$3 i=0
        shift 3
        bash -c "$setup" >"$scratch/setup.out" 2>&1 || { cat "$scratch/setup.out" >&2; echo "the set-up failed: $setup" >&2; exit 1; }
        for line in "$@"; do
            i=$((i + 1))
            (cd "$dir" && HOME=$scratch/home PATH=$scratch/bin:$PATH bash -c "$line") \
                >"$scratch/$i.out" 2>&1 < <(yes) && rc=0 || rc=$?
            if [[ -e /usr/bin/st ]]; then echo "$rc st"; else echo "$rc -"; fi >"$scratch/$i.after"
        done' bash "$setup" "$scratch" "$dir" "$@" || { echo "the sandbox failed" >&2; return 1; }
    local ran=false rc there
    for ((i = 1; i <= $#; i++)); do
        read -r rc there <"$scratch/$i.after" || { echo "no trace of: ${!i}" >&2; return 1; }
        ((rc == 0)) || { cat "$scratch/$i.out" >&2; echo "failed, status $rc: ${!i}" >&2; return 1; }
        if ((i == 1)) && [[ $there != st ]]; then echo "no /usr/bin/st after: ${!i}" >&2; return 1; fi
        if [[ $(head -c 11 "$scratch/$i.out") == $'\n Hi pelun!' ]] && grep -q 'st: write error' "$scratch/$i.out"; then
            ran=true
        fi
    done
    $ran || { echo "no line wrote the greeting and the manual page" >&2; return 1; }
    [[ $there == - ]] || { echo "/usr/bin/st is still there after: ${!#}" >&2; return 1; }
}

# st_busybox_bin DIR: makes DIR a folder of links to Debian's busybox, one for
# each of its applets, and prints it: put first in PATH, it gives a BusyBox
# userland, as Alpine's, where a command BusyBox lacks is still the host's.
st_busybox_bin() {
    local busybox applet
    busybox=$(command -v busybox) || { echo "busybox is not installed" >&2; return 1; }
    mkdir -p "$1" || return
    for applet in $("$busybox" --list); do
        ln -sf "$busybox" "$1/$applet" || return
    done
    printf '%s\n' "$1"
}

# st_ctest_verdict LOG BUILD_DIR: from ctest's output LOG and the build
# folder's Testing/Temporary/LastTest.log, prints ctest's summary line and
# each skipped test with the reason it gave (its "SKIP NAME: why" line);
# fails if a test failed, none ran, or one skipped without saying why.
st_ctest_verdict() {
    local summary name reason verdict=0
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [1-9][0-9]*$' "$1") ||
        { echo "ctest ran no test, or printed no summary" >&2; return 1; }
    printf '%s\n' "$summary"
    [[ $summary == "100% tests passed, 0 tests failed out of "* ]] || verdict=1
    while read -r name; do
        reason=$(awk -v test="$name" '/^[0-9]+\/[0-9]+ Test: / { here = ($3 == test); next }
            here && /^SKIP / { print; exit }' "$2/Testing/Temporary/LastTest.log")
        if [[ -n $reason ]]; then
            printf '  skipped %s: %s\n' "$name" "${reason#SKIP *: }"
        else
            printf '  skipped %s without saying why\n' "$name" >&2
            verdict=1
        fi
    done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1")
    return $verdict
}
