#!/usr/bin/env bash
# Tries the README's quick start the way a newcomer meets it: on a fresh
# minimal Debian (mmdebstrap's minbase, no Recommends) of the RELEASE named,
# bookworm or trixie, say, or of this machine's own release, from this
# machine's Debian apt sources: its entries of its own release, with their
# suites named for RELEASE where that is another (bookworm-updates becomes
# trixie-updates, and back), and no other vendor's entries. The files git
# tracks are copied in, as a clone would give them. There it installs the
# README's prerequisites and runs its two commands, all as the README writes
# them: the program must write its 11 bytes and the tests must pass. Then it
# installs the README's line for the full suite, and the tests must pass again
# with no case skipped; then the README's and INSTALL.md's lines that install
# st from the source, each into an empty ~/.local. The log says what was
# tried: the apt sources, the root's release and version as its os-release
# gives them, and the compiler's, CMake's and make's versions.
# Everything happens in a throw-away root: no package is installed on this
# machine, and its apt and dpkg state is checked to be unchanged. The root and
# its mounts are gone afterwards, also when a step fails.
#   checks/quick-start.sh REPOSITORY [RELEASE]
# Needs root and mmdebstrap. First, and alone with --renaming (no root
# needed), it tries its renaming of apt sources on samples of a Debian 12 and
# a Debian 13 machine's. The steps inside the root run in mmdebstrap's
# customize hook, which calls this script again as
#   checks/quick-start.sh --in-root ROOT SCRATCH RELEASE
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

fail() { printf 'FAIL quick-start: %s\n' "$*" >&2; exit 1; }
say() { printf 'quick-start: %s\n' "$*"; }

greeting=$'\n Hi pelun!'
# Stop at the next step when interrupted, here and in the hook, so that
# mmdebstrap and the EXIT trap below clean up.
trap 'exit 1' HUP INT TERM

# read_readme README: sets prerequisites, run, tests and full_suite from the
# quick start: its two apt-get lines, in code spans (the first for the two
# commands, the second for every case), and its two shell blocks of one line
# each, the command that runs st and the one that runs the tests.
read_readme() {
    local blocks installs
    mapfile -t installs < <(st_readme_installs "$1")
    ((${#installs[@]} == 2)) ||
        fail "expected two apt-get install lines in the quick start, got ${#installs[@]}"
    prerequisites=${installs[0]} full_suite=${installs[1]}
    mapfile -t blocks < <(st_doc_lines "$1" "Quick start")
    ((${#blocks[@]} == 2)) && [[ ${blocks[0]} == *./build/st && ${blocks[1]} == *ctest* ]] ||
        fail "expected two one-line shell blocks, the run and the test command: $(printf '[%s] ' "${blocks[@]}")"
    run=${blocks[0]} tests=${blocks[1]}
}

# summary LOG: prints ctest's summary line and how many cases it skipped;
# sets skipped to the skipped tests' names and total to the number of tests.
summary() {
    local line
    line=$(grep -E '^[0-9]+% tests passed' "$1") || fail "no ctest summary in the output"
    total=${line##* }
    mapfile -t skipped < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$1")
    say "tests: $line; skipped: ${#skipped[@]}"
}

# in_root ROOT SCRATCH RELEASE: the newcomer's steps, run on the root
# mmdebstrap made of RELEASE. Their output is kept in SCRATCH, outside the root.
in_root() {
    local root=$1 scratch=$2 rc release version tools
    # The suites named in the apt sources decide what the root is, not the
    # release mmdebstrap was told.
    # shellcheck source=/dev/null
    release=$(. "$root/etc/os-release" 2>/dev/null && echo "${VERSION_CODENAME:-}") || true
    [[ $release == "$3" ]] || fail "the root's os-release names ${release:-no release}, not $3"
    # shellcheck source=/dev/null
    version=$(. "$root/etc/os-release" && echo "${VERSION_ID:-}")
    say "the root's os-release: VERSION_CODENAME=$release VERSION_ID=${version:-(none)};" \
        "/etc/debian_version: $(cat "$root/etc/debian_version" 2>/dev/null || echo '(none)')"
    mkdir "$root/root/st"
    tar -C "$root/root/st" -xf "$scratch/src.tar"
    read_readme "$root/root/st/README.md"

    # apt-get as the newcomer types it, answered yes, and without Recommends
    # even where apt would install them by default.
    printf 'APT::Get::Assume-Yes "true";\nAPT::Install-Recommends "false";\n' \
        >"$root/etc/apt/apt.conf.d/99newcomer"
    # newcomer COMMAND: a shell command line as root types it in the checkout,
    # with nothing of this script's environment.
    newcomer() {
        chroot "$root" env -i -C /root/st HOME=/root \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            DEBIAN_FRONTEND=noninteractive bash -c "$1" </dev/null
    }
    # install_line LINE: an apt-get line of the README, its output kept aside.
    install_line() {
        say "$1"
        newcomer "$1" >"$scratch/apt.log" 2>&1 ||
            { tail -n 30 "$scratch/apt.log" >&2; fail "$1 failed in the minimal root"; }
    }

    install_line "$prerequisites"
    tools=$(newcomer 'g++ --version | sed -n 1p; cmake --version | sed -n 1p; make --version | sed -n 1p' |
        paste -sd ';' -)
    tools=${tools//;/; }
    say "$tools"
    # What was tried, for the last line of the run.
    printf 'Debian %s (%s); %s\n' "${version:-(no VERSION_ID)}" "$release" "$tools" >"$scratch/tried"

    say "$run"
    newcomer "$run" >"$scratch/run.out" || { cat "$scratch/run.out"; fail "the run command failed"; }
    cat "$scratch/run.out"
    echo
    tail -c ${#greeting} "$scratch/run.out" | cmp -s - <(printf %s "$greeting") ||
        fail "the run command did not end with the greeting"
    # The command's output holds the build's too: the program alone, once
    # more, must write exactly the greeting, and nothing on stderr.
    local program=${run##*&& }
    newcomer "$program" >"$scratch/st.out" 2>"$scratch/st.err" && rc=0 || rc=$?
    ((rc == 0)) || fail "$program: exit status $rc"
    [[ ! -s $scratch/st.err ]] || fail "$program wrote on stderr: $(cat "$scratch/st.err")"
    cmp -s "$scratch/st.out" <(printf %s "$greeting") ||
        fail "$program wrote [$(od -An -c "$scratch/st.out")], expected [$(printf %s "$greeting" | od -An -c)]"
    say "$program wrote:$(od -An -tx1 "$scratch/st.out" | tr a-f A-F)"

    # g++ brings Debian's static C and C++ libraries: the default build is static.
    newcomer "readelf -lW $program" >"$scratch/readelf.out" || fail "readelf failed on $program"
    ! grep -q INTERP "$scratch/readelf.out" || fail "$program is linked dynamically with only the prerequisites"
    say "$program is linked statically"

    local skipped total name
    say "$tests"
    newcomer "$tests" 2>&1 | tee "$scratch/tests.log" || fail "the test command failed"
    summary "$scratch/tests.log"
    local first=${#skipped[@]} first_total=$total
    # The README's way to see why a case skipped: ctest -V shows each reason.
    if ((first > 0)); then
        newcomer "ctest --test-dir build -V" >"$scratch/verbose.log" 2>&1 || fail "ctest -V failed"
        for name in "${skipped[@]}"; do
            grep -o "SKIP ${name#st.}: .*" "$scratch/verbose.log" || fail "ctest -V does not say why $name skipped"
        done
    fi

    install_line "$full_suite"
    say "$tests (again)"
    newcomer "$tests" 2>&1 | tee "$scratch/tests-again.log" || fail "the test command failed with the full suite's tools"
    summary "$scratch/tests-again.log"
    ((${#skipped[@]} == 0)) || fail "still skipped with the full suite's tools installed: ${skipped[*]}"
    ((total == first_total)) || fail "the second run ran $total tests, the first $first_total"
    say "skipped with the prerequisites: $first; with the full suite's tools: 0 of $total"

    # The lines that install st from the source, as the README and
    # INSTALL.md write them, each into an empty ~/.local.
    local line lines=()
    mapfile -t lines < <(grep -o '`cmake --install [^`]*`' "$root/root/st/README.md" | tr -d '`')
    ((${#lines[@]} == 1)) || fail "expected one cmake --install line in the README, got ${#lines[@]}"
    lines+=("$(st_doc_lines "$root/root/st/INSTALL.md" "From the source")")
    [[ ${lines[1]} == *"cmake --install "* ]] || fail "INSTALL.md's 'From the source' block does not install: ${lines[1]}"
    for line in "${lines[@]}"; do
        newcomer 'rm -rf "$HOME/.local"'
        say "$line"
        newcomer "$line" >"$scratch/install.log" 2>&1 || { tail -n 20 "$scratch/install.log" >&2; fail "$line failed"; }
        newcomer '"$HOME/.local/bin/st"' >"$scratch/st.out" 2>"$scratch/st.err" || fail "$line: ~/.local/bin/st failed"
        cmp -s "$scratch/st.out" <(printf %s "$greeting") && [[ ! -s $scratch/st.err ]] ||
            fail "$line: ~/.local/bin/st did not write the greeting alone"
        newcomer 'test -f "$HOME/.local/share/man/man1/st.1"' || fail "$line installed no ~/.local/share/man/man1/st.1"
    done
    say "the README's and INSTALL.md's install lines put bin/st and its manual page into ~/.local"
}

# renamed_sources FROM TO FILE: FILE, a .list or .sources file, with each
# suite of the release FROM renamed for the release TO (bookworm-security
# becomes trixie-security, or back) and every entry of another suite, such as
# a vendor's own, left out, or nothing if none is left. The rest of each
# entry, its mirror and its Signed-By, stays as the machine has it. FROM and
# TO may be the same release: then only the other entries go.
renamed_sources() {
    local format=list
    [[ $3 == *.sources ]] && format=deb822
    awk -v format="$format" -v from="$1" -v to="$2" '
        function renamed(name) {
            if (name == from) return to
            if (index(name, from "-") == 1) return to substr(name, length(from) + 1)
            return ""
        }
        # A deb822 stanza, kept with its Suites field renamed where any of
        # its suites is of the release.
        function flush(    i, n, names, kept, out) {
            if (lines == 0) return
            n = split(suites, names, /[ \t]+/)
            kept = ""
            for (i = 1; i <= n; i++)
                if (names[i] != "" && renamed(names[i]) != "")
                    kept = kept " " renamed(names[i])
            if (kept != "") {
                out = ""
                for (i = 1; i <= lines; i++)
                    out = out (i == suites_at ? "Suites:" kept : stanza[i]) "\n"
                printf "%s%s", printed ? "\n" : "", out
                printed = 1
            }
            lines = 0; suites = ""; suites_at = 0; in_suites = 0
        }
        format == "list" {
            if (match($0, /^[ \t]*deb(-src)?[ \t]+(\[[^\]]*\][ \t]+)?[^ \t]+[ \t]+/)) {
                rest = substr($0, RLENGTH + 1)
                name = rest; sub(/[ \t].*/, "", name)
                if (renamed(name) != "")
                    print substr($0, 1, RLENGTH) renamed(name) substr(rest, length(name) + 1)
            }
            next
        }
        /^[ \t]*$/ { flush(); next }
        in_suites && /^[ \t]/ { suites = suites " " $0; next }
        { in_suites = 0; stanza[++lines] = $0 }
        tolower($0) ~ /^suites:/ { suites = substr($0, 8); suites_at = lines; in_suites = 1 }
        END { if (format == "deb822") flush() }
    ' "$3"
}

# Samples of apt sources, as a Debian 13 machine has them (deb822, with
# another vendor's stanza) and a Debian 12 machine (one-line format, with
# a comment and another vendor's line), and what each must become.
# shellcheck disable=SC2034 # read by name, in renaming_cases
{
IFS= read -r -d '' trixie_sources_debian <<'END' || true
# Modernized from /etc/apt/sources.list
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.pgp

Types: deb
URIs: http://security.debian.org/debian-security
Suites: trixie-security
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.pgp
END
# The same with another vendor's stanza after Debian's.
IFS= read -r -d '' trixie_sources <<END || true
$trixie_sources_debian
Types: deb
URIs: https://packages.cloud.google.com/apt
Suites: cloud-sdk
Components: main
Signed-By: /usr/share/keyrings/cloud.google.gpg
END
IFS= read -r -d '' bookworm_list <<'END' || true
deb http://deb.debian.org/debian bookworm main non-free-firmware
deb-src http://deb.debian.org/debian bookworm main non-free-firmware
# deb http://deb.debian.org/debian bookworm-backports main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.debian.org/debian-security bookworm-security main
deb http://deb.debian.org/debian bookworm-updates main non-free-firmware
deb [arch=amd64 signed-by=/usr/share/keyrings/cloud.google.gpg] https://packages.cloud.google.com/apt cloud-sdk main
END
IFS= read -r -d '' bookworm_list_debian <<'END' || true
deb http://deb.debian.org/debian bookworm main non-free-firmware
deb-src http://deb.debian.org/debian bookworm main non-free-firmware
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.debian.org/debian-security bookworm-security main
deb http://deb.debian.org/debian bookworm-updates main non-free-firmware
END
# The same entries, each suite of the one release named for the other.
trixie_sources_as_bookworm=${trixie_sources_debian//trixie/bookworm}
bookworm_list_as_trixie=${bookworm_list_debian//bookworm/trixie}
vendor_list='deb [signed-by=/usr/share/keyrings/cloud.google.gpg] https://packages.cloud.google.com/apt cloud-sdk main
'
none=''
}

# renaming_cases DIR: renamed_sources on each sample, written into DIR; each
# line below gives FROM, TO, the file's name (its format), the sample and
# what must come out. Fails, saying where, if any comes out otherwise.
renaming_cases() {
    local dir=$1 from to file sample expected got wrong=
    while read -r from to file sample expected; do
        printf %s "${!sample}" >"$dir/$file"
        # The dot keeps the output's last line ends, which $(...) would drop.
        got=$(renamed_sources "$from" "$to" "$dir/$file" && echo .) || got="renamed_sources failed"
        [[ ${got%.} == "${!expected}" ]] ||
            wrong+=$'\n'"renamed_sources $from $to on $sample ($file), against $expected:
$(diff <(printf %s "${!expected}") <(printf %s "${got%.}") || true)"
    done <<'END'
trixie bookworm debian.sources trixie_sources trixie_sources_as_bookworm
trixie trixie debian.sources trixie_sources trixie_sources_debian
bookworm trixie debian.sources trixie_sources_as_bookworm trixie_sources_debian
bookworm trixie sources.list bookworm_list bookworm_list_as_trixie
bookworm bookworm sources.list bookworm_list bookworm_list_debian
trixie bookworm sources.list bookworm_list_as_trixie bookworm_list_debian
bookworm trixie google.list vendor_list none
trixie bookworm debian.sources trixie_sources_as_bookworm none
END
    [[ -z $wrong ]] || fail "the renaming of apt sources is wrong:$wrong"
    say "the renaming of apt sources gives what it should on each sample, Debian 12's and 13's, either way"
}

if [[ ${1-} == --renaming ]]; then
    (($# == 1)) || fail "usage: checks/quick-start.sh --renaming"
    samples=$(mktemp -d) || fail "mktemp failed"
    trap 'rm -rf "$samples"' EXIT
    renaming_cases "$samples"
    exit
fi

if [[ ${1-} == --in-root ]]; then
    (($# == 4)) || fail "usage: checks/quick-start.sh --in-root ROOT SCRATCH RELEASE"
    in_root "$2" "$3" "$4"
    exit
fi

(($# == 1 || $# == 2)) || { echo "usage: checks/quick-start.sh REPOSITORY [RELEASE]" >&2; exit 2; }
repo=$(cd "$1" && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
((EUID == 0)) || fail "mmdebstrap needs root to build the root and chroot into it"
for tool in mmdebstrap git tar chroot findmnt apt-config dpkg-query; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
start=$SECONDS

read_readme "$repo/README.md"
# shellcheck source=/dev/null
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $host_suite ]] || fail "/etc/os-release names no release"
suite=${2:-$host_suite}
[[ $suite =~ ^[a-z][a-z0-9]*$ ]] || fail "not a release's code name: $suite"

# The machine's own apt sources, each file as apt reads it: its sources.list,
# and the .list and .sources files beside it (mmdebstrap takes either format).
eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
sources=()
[[ -s ${sourcelist-} ]] && sources+=("$sourcelist")
mapfile -t -O ${#sources[@]} sources < <(find "${sourceparts-/nonexistent}" -maxdepth 1 -type f \
    -regextype posix-extended -regex '.*/[A-Za-z0-9_.-]+\.(list|sources)' 2>/dev/null | sort)
((${#sources[@]} > 0)) || fail "this machine has no apt sources"

# What nothing here may change: the machine's packages and apt's lists and
# downloads. It runs in $(...), where set -e does not hold: a dpkg-query that
# failed both times would leave the packages out of both states, which agree.
host_state() {
    dpkg-query -W -f '${binary:Package} ${Version} ${db:Status-Abbrev}\n' | sort ||
        fail "dpkg-query cannot list this machine's packages"
    ls -la --time-style=full-iso /var/lib/apt/lists /var/cache/apt/archives 2>&1 || true
}
state_before=$(host_state)

# mounts: the mounts under the scratch folder, deepest first.
mounts() { findmnt -rn -o TARGET | grep -F "$tmp/" | sort -r || true; }
# If mmdebstrap is killed it may leave the root mounted: unmount first, so
# that removing the folder cannot reach into the machine's /dev or /proc.
cleanup() {
    local mount
    while read -r mount; do umount -l "$mount" || true; done < <(mounts)
    if [[ -z $(mounts) ]]; then
        rm -rf --one-file-system "$tmp"
    else
        echo "quick-start: left $tmp, still mounted: $(mounts)" >&2
    fi
}
tmp=$(mktemp -d) || fail "mktemp failed"
chmod 755 "$tmp" # apt downloads as _apt, which must reach into the root
trap cleanup EXIT
mkdir "$tmp/samples"
renaming_cases "$tmp/samples"

# The tracked files as the work tree holds them, as the dist target takes them.
git -C "$repo" ls-files -z | tar -C "$repo" --null -T - -cf "$tmp/src.tar" ||
    fail "cannot copy the files git tracks in $repo"

# The machine's Debian entries, of its own release, named for $suite where
# that is another.
mkdir "$tmp/sources"
renamed=()
for file in "${sources[@]}"; do
    renamed_sources "$host_suite" "$suite" "$file" >"$tmp/sources/${file##*/}" || fail "cannot read $file"
    if [[ -s $tmp/sources/${file##*/} ]]; then renamed+=("$tmp/sources/${file##*/}"); fi
done
((${#renamed[@]} > 0)) || fail "no apt source of this machine names $host_suite, its own release"
if [[ $suite != "$host_suite" ]]; then
    say "a minimal Debian $suite (minbase, no Recommends) from ${sources[*]}, their suites of $host_suite named for $suite, other vendors' left out:"
else
    say "a minimal Debian $suite (minbase, no Recommends) from ${sources[*]}, other vendors' entries left out:"
fi
for file in "${renamed[@]}"; do
    say "apt sources ${file##*/}:"
    sed 's/^./    &/' "$file"
done
sources=("${renamed[@]}")
say "prerequisites: $prerequisites"
say "every case: $full_suite"
# dpkg without fsync, as Debian's container images set it up: the same files,
# without waiting for the disk.
TMPDIR=$tmp mmdebstrap --mode=root --variant=minbase --dpkgopt=force-unsafe-io \
    --customize-hook="bash $(printf %q "$self") --in-root \"\$1\" $(printf %q "$tmp") $suite" \
    "$suite" /dev/null "${sources[@]}" </dev/null || fail "the quick start failed in the minimal root"

[[ -z $(mounts) ]] || fail "mmdebstrap left mounted: $(mounts)"
[[ -z $(find "$tmp" -mindepth 1 -maxdepth 1 -name 'mmdebstrap.*') ]] || fail "mmdebstrap left its root"
state_after=$(host_state)
[[ $state_after == "$state_before" ]] ||
    fail "this machine's packages or apt state changed: $(diff <(echo "$state_before") <(echo "$state_after"))"
tried=$(cat "$tmp/tried") || fail "the steps in the root left no word of what they tried"
say "the quick start works on a minimal $tried; $((SECONDS - start)) s"
