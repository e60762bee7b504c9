#!/usr/bin/env bash
# Checks tools/sign.sh on a copy of a release folder, with throw-away keys
# made here: it signs, the signatures verify as a user would check them
# (gpgv with a binary keyring, minisign -V, then sha256sum -c), and a forged
# artefact, a forged SHA256SUMS and an unrelated key are all rejected. Then
# sign.sh's refusals: missing keys, a SHA256SUMS that does not match its
# files, a key file with several keys, a wrong passphrase or password, an
# expired or revoked key. Each must leave OUT as it was, an older pair of
# signatures included; a failure while renaming the new pair into OUT must
# leave no signature at all. Where a tool failed, sign.sh must show below its
# own line what that tool said, or the signal that killed it, and nothing of
# the steps before it. As root, in a mount namespace of its own, the check
# also fills the disk of TMPDIR, then of OUT (a small tmpfs): sign.sh must
# fail, naming the system's "No space left on device", and leave OUT as it
# was. Passphrases and passwords with CR LF line ends, from a pipe and from a
# FIFO must work. Ctrl-C, pressed three times at each step of sign.sh and
# during its clean-up, must stop it and leave nothing behind. On every run
# sign.sh must leave no secret in OUT, in its output or on a command line,
# leave the releaser's HOME untouched, and stop the gpg-agents of the
# GNUPGHOMEs it used, and only those are looked at: another signer may be at
# work on the same machine. RELEASE_DIR itself is never changed; every key,
# agent, folder and mount made here is removed on exit.
# INSTALL.md's own download checks, read out of it, are run as written: each
# shell block of "Checking a download" (macOS's with perl's shasum) and its
# gpg --dearmor line must pass on the signed release and fail when an
# artefact, or an artefact and its line in SHA256SUMS, were changed. Its
# PowerShell block, for Windows, cannot run here: it is only recognised.
#   checks/signing.sh RELEASE_DIR
set -eEuo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

[[ $# == 1 ]] || { echo "usage: checks/signing.sh RELEASE_DIR" >&2; exit 2; }
# A full disk is a small tmpfs, mounted in a mount namespace of this check's
# own, which needs root.
if ((EUID == 0)) && [[ -z ${SIGNING_OWN_MOUNTS:-} ]]; then
    SIGNING_OWN_MOUNTS=1 exec unshare --mount -- "$BASH" "$0" "$@"
fi
fail() { printf 'FAIL signing: %s\n' "$*" >&2; exit 1; }
step() { printf 'signing: %s\n' "$*"; }
trap 'fail "a command failed at line $LINENO"' ERR

release=$(cd "$1" && pwd) || fail "no folder $1"
sign=$st_root/tools/sign.sh
install_md=$st_root/INSTALL.md
for tool in gpg gpgv gpgconf gpg-connect-agent minisign sha256sum shasum od dd cmp perl timeout mkfifo; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
[[ -s $install_md ]] || fail "$install_md is missing"
[[ -s $release/SHA256SUMS ]] || fail "$release has no SHA256SUMS"

# agents_of HOME...: the process ids and GNUPGHOMEs of the running gpg-agents
# of those GNUPGHOMEs.
agents_of() {
    local cmdline args i
    local -A homes=()
    for i in "$@"; do homes[$i]=1; done
    ((${#homes[@]})) || return 0
    for cmdline in /proc/[0-9]*/cmdline; do
        mapfile -d '' -t args 2>/dev/null <"$cmdline" || continue
        ((${#args[@]} > 2)) && [[ ${args[0]##*/} == gpg-agent ]] || continue
        for ((i = 1; i < ${#args[@]} - 1; i++)); do
            if [[ ${args[i]} == --homedir && -n ${homes[${args[i + 1]}]:-} ]]; then
                echo "${cmdline:6:-8} ${args[i + 1]}"
            fi
        done
    done
}

# gpg-agent's socket lives in its GNUPGHOME, whose path must stay short.
base=${TMPDIR:-/tmp}
[[ $base == /* && ${#base} -le 60 ]] || base=/tmp
t=$(mktemp -d "$base/st-signing.XXXXXXXX") || fail "mktemp failed"
# A sign.sh that is still running, in a process group of its own.
group=
# The tmpfs mounts made here, in the order they were made.
mounts=()
cleanup() {
    local home pid homes i
    [[ -z $group ]] || kill -KILL -- "-$group" 2>/dev/null || true
    for home in "$t"/gpg/*/; do
        gpgconf --homedir "${home%/}" --kill all >/dev/null 2>&1 || true
    done
    # Agents that a broken sign.sh left behind.
    mapfile -t homes < <(sort -u "$t/homes.log" 2>/dev/null)
    while read -r pid _; do
        kill "$pid" 2>/dev/null || true
    done < <(agents_of "${homes[@]}")
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || true
    done
    rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
mkdir -m 700 "$t/keys" "$t/gpg" "$t/home" "$t/tmp" "$t/shim" "$t/user"
: >"$t/argv.log"
: >"$t/homes.log"
# The test's own commands run as a user would, in a home of their own.
export HOME=$t/user
cd "$t"

# snapshot DIR: the names and hashes of the files in DIR.
snapshot() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }
# The release folder before anything ran, to show it is unchanged at the end.
snapshot "$release" >"$t/release.before"
# What sign.sh must not change: the release less any signatures it came with.
grep -v -e ' \./SHA256SUMS\.asc$' -e ' \./SHA256SUMS\.minisig$' "$t/release.before" >"$t/release.files"

# copy NAME: a fresh copy of the release, without signatures, in $t/NAME.
copy() {
    rm -rf "${t:?}/$1" && cp -R "$release" "$t/$1"
    rm -f "$t/$1/SHA256SUMS.asc" "$t/$1/SHA256SUMS.minisig"
}

# flip FILE OFFSET: the byte at OFFSET in FILE, xor 0xff; prints "OLD NEW".
flip() {
    local old new
    old=$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
    [[ -n $old ]] || fail "$1 has no byte $2"
    new=$((old ^ 0xff))
    printf '%b' "\\0$(printf '%03o' "$new")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
    [[ $(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ') == "$new" ]] || fail "byte $2 of $1 was not changed"
    echo "$old $new"
}

# --- Throw-away keys --------------------------------------------------------
random() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }
gpg_pass="st-test-gpg-$(random) with spaces"
minisign_pass="st-test-minisign-$(random)"
printf '%s\n' "$gpg_pass" >"$t/keys/gpg.pass"
printf '%s\n' "$minisign_pass" >"$t/keys/minisign.pass"
printf '%s\n' "not the password" >"$t/keys/wrong.pass"
# The same with the line ends of a file written on Windows.
printf '%s\r\n' "$gpg_pass" >"$t/keys/gpg.pass.crlf"
printf '%s\r\n' "$minisign_pass" >"$t/keys/minisign.pass.crlf"

# new_gpg_key NAME [PASSPHRASE-FILE]: an ed25519 signing key in its own
# GNUPGHOME $t/gpg/NAME; prints its fingerprint.
new_gpg_key() {
    local home=$t/gpg/$1 pass=(--passphrase '')
    [[ -n ${2:-} ]] && pass=(--passphrase-file "$2")
    mkdir -m 700 "$home"
    gpg --homedir "$home" --batch --pinentry-mode loopback "${pass[@]}" \
        --quick-gen-key "st $1 test key <st-$1@example.invalid>" ed25519 sign 1d \
        >"$t/gpg/$1.log" 2>&1 || { cat "$t/gpg/$1.log" >&2; fail "cannot make the $1 OpenPGP key"; }
    fpr_in "$1"
}
# fpr_in NAME: the fingerprint of the primary key in the GNUPGHOME of key NAME.
fpr_in() { gpg_in "$1" --with-colons --list-secret-keys | awk -F: '$1 == "fpr" && !found++ { print $10 }'; }
# gpg_in NAME ARGS...: gpg in the GNUPGHOME of key NAME.
gpg_in() {
    gpg --homedir "$t/gpg/$1" --batch --pinentry-mode loopback "${@:2}" 2>"$t/gpg/$1.log" ||
        { cat "$t/gpg/$1.log" >&2; fail "gpg failed: ${*:2}"; }
}

step "making throw-away keys: OpenPGP and minisign with a password, and an unrelated pair"
fpr=$(new_gpg_key main "$t/keys/gpg.pass")
[[ $fpr =~ ^[0-9A-F]{40}$ ]] || fail "no fingerprint for the new OpenPGP key: $fpr"
gpg_in main --passphrase-file "$t/keys/gpg.pass" --export-secret-keys "$fpr" >"$t/keys/gpg.key"
gpg_in main --passphrase-file "$t/keys/gpg.pass" --armor --export-secret-keys "$fpr" \
    >"$t/keys/gpg.key.asc"
# What a user gets: gpgv wants a binary keyring, as gpg --export writes it.
gpg_in main --export "$fpr" >"$t/keys/st.gpg"
gpg_in main --armor --export "$fpr" >"$t/keys/st.asc"
printf '%s\n%s\n' "$minisign_pass" "$minisign_pass" |
    minisign -G -p "$t/keys/st.pub" -s "$t/keys/minisign.key" >/dev/null 2>&1 ||
    fail "cannot make the minisign key"
other_fpr=$(new_gpg_key other)
gpg_in other --export "$other_fpr" >"$t/keys/other.gpg"
gpg_in other --export-secret-keys "$other_fpr" >"$t/keys/other.secret.gpg"
minisign -G -W -p "$t/keys/other.pub" -s "$t/keys/other.key" </dev/null >/dev/null 2>&1 ||
    fail "cannot make the unrelated minisign key"
for file in gpg.key gpg.key.asc st.gpg st.pub minisign.key other.gpg other.secret.gpg other.pub other.key; do
    [[ -s $t/keys/$file ]] || fail "the throw-away key $file is empty"
done
grep -q 'BEGIN PGP PRIVATE KEY BLOCK' "$t/keys/gpg.key.asc" || fail "gpg.key.asc is not an armored secret key"
! grep -q 'BEGIN PGP' "$t/keys/gpg.key" || fail "gpg.key is not binary"
[[ $(sed -n 2p "$t/keys/minisign.key" | base64 -d | { head -c 4; cat >/dev/null; } | od -An -c | tr -d ' ') == EdSc ]] ||
    fail "the minisign key has no password"

step "making OpenPGP keys that cannot sign: expired, revoked, with only an expired signing subkey"
# Made with the clock set back, so that they expired on 2020-01-02.
past=(--faked-system-time 20200101T000000 --passphrase-file "$t/keys/gpg.pass")
mkdir -m 700 "$t/gpg/expired" "$t/gpg/subkey"
gpg_in expired "${past[@]}" --quick-gen-key "st expired test key <st-expired@example.invalid>" ed25519 sign 1d
gpg_in subkey "${past[@]}" --quick-gen-key "st subkey test key <st-subkey@example.invalid>" ed25519 cert never
gpg_in subkey "${past[@]}" --quick-add-key "$(fpr_in subkey)" ed25519 sign 1d
subkey_id=$(gpg_in subkey --with-colons --list-secret-keys | awk -F: '$1 == "ssb" { print $5 }')
[[ $subkey_id =~ ^[0-9A-F]{16}$ ]] || fail "no signing subkey in the subkey test key: $subkey_id"
revoked_fpr=$(new_gpg_key revoked "$t/keys/gpg.pass")
# gpg leaves a revocation certificate beside each new key, disarmed by a colon.
sed 's/^:-----/-----/' "$t/gpg/revoked/openpgp-revocs.d/$revoked_fpr.rev" >"$t/keys/revoked.rev"
gpg_in revoked --import "$t/keys/revoked.rev"
for name in expired subkey revoked; do
    gpg_in "$name" --passphrase-file "$t/keys/gpg.pass" --export-secret-keys >"$t/keys/$name.key"
    [[ -s $t/keys/$name.key ]] || fail "the $name key is empty"
done

# Secret strings that must never show: the passwords, and a line of each
# secret key file.
secrets=("$gpg_pass" "$minisign_pass" "$(sed -n 4p "$t/keys/gpg.key.asc")"
    "$(sed -n 2p "$t/keys/minisign.key")")
for secret in "${secrets[@]}"; do
    ((${#secret} >= 20)) || fail "a secret string is too short to look for: '$secret'"
done

# Every gpg, gpgv, gpgconf, gpg-connect-agent, minisign and mv that sign.sh
# starts is logged with its arguments, to show that no secret is on a command
# line, and each GNUPGHOME that the gpg tools but gpgv are given is noted in
# homes.log: the agents looked for are those of these homes alone. A
# gpg-agent quits by itself soon after its home is removed, which would hide
# one that sign.sh forgot to stop: the agents of sign.sh's homes are told not
# to watch for that, unless their disk is full (silently: what sign.sh
# prints is checked). The SIGNING_TEST_ variables make a step fail (with
# BREAK_MINISIGN=KILL, killed by SIGKILL as by the kernel's OOM killer);
# fill the disk of SIGNING_TEST_FILL, blocks and inodes, as gpg signs; hold
# sign.sh after the command on that line of argv.log, with a mark in paused;
# or make the clean-up's gpgconf --kill slow, with a mark in cleanup.started
# when it begins.
for tool in gpg gpgv gpgconf gpg-connect-agent minisign mv; do
    {
        echo '#!/bin/bash'
        printf 'log=%q homes=%q paused=%q started=%q real=%q tool=%q\n' "$t/argv.log" "$t/homes.log" \
            "$t/paused" "$t/cleanup.started" "$(command -v "$tool")" "$tool"
        cat <<'EOF'
printf '%s\n' "$tool $*" >>"$log"
if [[ $tool == minisign && " $* " == *" -S "* && -n ${SIGNING_TEST_BREAK_MINISIGN:-} ]] ||
    [[ $tool == mv && ${!#} == *.minisig && -n ${SIGNING_TEST_BREAK_MV:-} ]]; then
    echo "$tool: made to fail by checks/signing.sh" >&2
    [[ ${SIGNING_TEST_BREAK_MINISIGN:-} != KILL ]] || kill -KILL $$
    exit 1
fi
if [[ $tool == gpg || $tool == gpgconf || $tool == gpg-connect-agent ]]; then
    home=${GNUPGHOME:-}
    for ((i = 1; i < $#; i++)); do
        if [[ ${!i} == --homedir ]]; then j=$((i + 1)); home=${!j}; fi
    done
    [[ -z $home ]] || printf '%s\n' "$home" >>"$homes"
    if [[ -d $home && ! -e $home/gpg-agent.conf ]]; then
        echo disable-check-own-socket 2>/dev/null >"$home/gpg-agent.conf"
    fi
fi
if [[ $tool == gpg && " $* " == *" --detach-sign "* && -n ${SIGNING_TEST_FILL:-} ]]; then
    dd if=/dev/zero of="$SIGNING_TEST_FILL/fill" bs=4k status=none 2>/dev/null
    i=0
    while : 2>/dev/null >"$SIGNING_TEST_FILL/inode.$i"; do i=$((i + 1)); done
fi
if [[ $tool == gpgconf && " $* " == *" --kill "* && -n ${SIGNING_TEST_SLOW_KILL:-} ]]; then
    : >"$started"
    sleep 0.3
fi
if [[ $(wc -l <"$log") == "${SIGNING_TEST_PAUSE_AT:-}" ]]; then
    "$real" "$@"
    status=$?
    : >"$paused"
    sleep 0.5
    exit "$status"
fi
exec "$real" "$@"
EOF
    } >"$t/shim/$tool"
    chmod +x "$t/shim/$tool"
done

# sign_env [VAR=VALUE | VAR]...: the releaser's environment for sign.sh, with
# the throw-away keys, each VAR=VALUE set and each VAR unset; for a subshell.
sign_env() {
    local setting
    export HOME=$t/home TMPDIR=$t/tmp PATH=$t/shim:$PATH
    export ST_GPG_KEY=$t/keys/gpg.key ST_GPG_PASSPHRASE_FILE=$t/keys/gpg.pass
    export ST_MINISIGN_KEY=$t/keys/minisign.key ST_MINISIGN_PASSWORD_FILE=$t/keys/minisign.pass
    for setting in "$@"; do
        if [[ $setting == *=* ]]; then export "${setting?}"; else unset "$setting"; fi
    done
}

# run_begins: the lines that the next run of sign.sh adds to argv.log and
# homes.log start after these.
run_begins() {
    argv_lines=$(wc -l <"$t/argv.log")
    homes_lines=$(wc -l <"$t/homes.log")
}

# nothing_left OUT: the run of sign.sh on OUT since run_begins left no folder
# in TMPDIR, nothing in HOME, no gpg-agent of the GNUPGHOMEs it used and no
# half-written signature. Its commands are put in $t/argv.run, its GNUPGHOMEs
# in run_homes.
nothing_left() {
    local out=$1 i left pids home
    tail -n "+$((argv_lines + 1))" "$t/argv.log" >"$t/argv.run"
    mapfile -t run_homes < <(tail -n "+$((homes_lines + 1))" "$t/homes.log" | sort -u)
    for ((i = 0; i < 50; i++)); do
        left=$(agents_of "${run_homes[@]}")
        [[ -z $left ]] && break
        sleep 0.1
    done
    if [[ -n $left ]]; then
        mapfile -t pids < <(cut -d ' ' -f 1 <<<"$left")
        kill "${pids[@]}"
        fail "sign.sh left a gpg-agent running: $(tr '\n' ' ' <<<"$left")"
    fi
    for home in "${run_homes[@]}"; do
        [[ ! -e $home ]] || fail "sign.sh left its GNUPGHOME $home"
    done
    [[ -z $(ls -A "$t/tmp") ]] || fail "sign.sh left in TMPDIR: $(ls -A "$t/tmp")"
    [[ -z $(ls -A "$t/home") ]] || fail "sign.sh wrote into the releaser's HOME: $(ls -A "$t/home")"
    [[ ! -e $out/.SHA256SUMS.asc.part && ! -e $out/.SHA256SUMS.minisig.part ]] ||
        fail "sign.sh left a half-written signature in $out"
}

# run_sign OUT [VAR=VALUE | VAR]...: runs sign.sh on OUT as the releaser, in
# sign_env's environment; its output goes to $t/sign.out. Whether it worked or
# not, it must leave nothing behind (nothing_left). A sign.sh that hangs, say
# on a FIFO it already read, is stopped after two minutes.
run_sign() {
    local out=$1 status=0
    shift
    run_begins
    (
        sign_env "$@"
        exec timeout 120 "$sign" "$out"
    ) >"$t/sign.out" 2>&1 </dev/null || status=$?
    cat "$t/sign.out" >>"$t/sign.all"
    nothing_left "$out"
    return "$status"
}

# refused WHEN WHAT OUT MESSAGE [SETTING]...: sign.sh must fail on OUT and say
# MESSAGE. WHEN is "before" the new signatures are renamed into OUT, and OUT,
# with any signatures it had, must be left as it was; or "while" renaming
# them, and OUT must be left without any signature.
refused() {
    local when=$1 what=$2 out=$3 message=$4 before verb
    shift 4
    before=$(snapshot "$out")
    if run_sign "$out" "$@"; then
        cat "$t/sign.out" >&2
        fail "sign.sh signed $what"
    fi
    grep -qF -- "$message" "$t/sign.out" ||
        { cat "$t/sign.out" >&2; fail "sign.sh refused $what without saying '$message'"; }
    if [[ $when == before ]]; then
        [[ $(snapshot "$out") == "$before" ]] || fail "sign.sh refused $what but changed $out"
    else
        [[ ! -e $out/SHA256SUMS.asc && ! -e $out/SHA256SUMS.minisig ]] ||
            fail "sign.sh failed $what but left a signature in $out"
    fi
    if [[ $when == before ]]; then verb=refused; else verb=failed; fi
    echo "  $verb $what: $(grep -m1 '^sign:' "$t/sign.out")"
}

# its_words WORDS: the refusal just made told of the command that failed
# alone: it starts with sign.sh's "sign:" line, WORDS, what that command
# said, are indented below it, and nothing shows of the steps before (gpg's
# import, gpgv's check) nor the path of a GNUPGHOME, which is gone.
its_words() {
    local home
    [[ $(head -n 1 "$t/sign.out") == "sign: "* ]] ||
        { cat "$t/sign.out" >&2; fail "sign.sh's refusal does not start with its sign: line"; }
    grep '^  ' "$t/sign.out" | grep -F -- "$1" >/dev/null ||
        { cat "$t/sign.out" >&2; fail "sign.sh's refusal does not show '$1' below its sign: line"; }
    ! grep -q -e 'Good signature' -e 'keybox' -e 'imported' "$t/sign.out" ||
        { cat "$t/sign.out" >&2; fail "sign.sh's refusal shows the output of steps that went well"; }
    ((${#run_homes[@]})) || fail "the refused run of sign.sh used no GNUPGHOME"
    for home in "${run_homes[@]}"; do
        ! grep -qF -- "$home" "$t/sign.out" ||
            { cat "$t/sign.out" >&2; fail "sign.sh's refusal names its GNUPGHOME $home, which is gone"; }
    done
    echo "    below it: $(grep -m1 -F -- "$1" "$t/sign.out" | sed 's/^ *//')"
}

# gpg_verifies DIR KEYRING, minisign_verifies DIR PUBKEY: the signature of
# DIR/SHA256SUMS verifies with that public key.
gpg_verifies() { gpgv --keyring "$2" "$1/SHA256SUMS.asc" "$1/SHA256SUMS" >"$t/gpgv.out" 2>&1; }
minisign_verifies() { minisign -V -m "$1/SHA256SUMS" -p "$2" >"$t/minisign.out" 2>&1; }

# --- Signing ----------------------------------------------------------------
step "sign.sh on a copy of $release"
copy out
run_sign "$t/out" || { cat "$t/sign.out" >&2; fail "sign.sh failed"; }
sed 's/^/  /' "$t/sign.out"
# The agents looked for after each run are those of the GNUPGHOMEs seen here.
((${#run_homes[@]} == 1)) && [[ ${run_homes[0]} == "$t"/tmp/st-sign.* ]] ||
    fail "sign.sh's GNUPGHOME was not seen: ${run_homes[*]:-none}"
cp "$t/argv.run" "$t/argv.signed"
[[ -s out/SHA256SUMS.asc && -s out/SHA256SUMS.minisig ]] || fail "sign.sh did not write both signatures"
names() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
expected=$( (names "$release" | grep -vx -e SHA256SUMS.asc -e SHA256SUMS.minisig
    printf '%s\n' SHA256SUMS.asc SHA256SUMS.minisig) | sort)
[[ $(names out) == "$expected" ]] ||
    fail "OUT holds other files than the release and the two signatures: $(names out | tr '\n' ' ')"
(cd out && find . -type f ! -name SHA256SUMS.asc ! -name SHA256SUMS.minisig -exec sha256sum {} + |
    sort) | cmp -s - "$t/release.files" || fail "sign.sh changed a file of the release"
[[ $(head -n 1 out/SHA256SUMS.asc) == '-----BEGIN PGP SIGNATURE-----' ]] ||
    fail "SHA256SUMS.asc is not an ASCII-armored signature"
grep -q '^trusted comment: st SHA256SUMS, signed ' out/SHA256SUMS.minisig ||
    fail "SHA256SUMS.minisig lacks its trusted comment"

step "verifying as a user: gpgv with a binary keyring, minisign -V, sha256sum -c"
# The user downloads the release with the public keys, and runs the commands
# that the documentation gives.
cp -R out download
cp "$t/keys/st.gpg" "$t/keys/st.pub" download/
(cd download && gpgv --status-fd 1 --keyring ./st.gpg SHA256SUMS.asc SHA256SUMS) >"$t/gpgv.out" 2>&1 ||
    { cat "$t/gpgv.out" >&2; fail "gpgv rejects the genuine signature"; }
grep -q "^\[GNUPG:\] VALIDSIG .* $fpr\$" "$t/gpgv.out" || fail "gpgv did not see a valid signature by $fpr"
echo "  gpgv --keyring ./st.gpg SHA256SUMS.asc SHA256SUMS: $(grep -m1 'Good signature' "$t/gpgv.out")"
(cd download && minisign -Vm SHA256SUMS -p st.pub) >"$t/minisign.out" 2>&1 ||
    { cat "$t/minisign.out" >&2; fail "minisign rejects the genuine signature"; }
echo "  minisign -Vm SHA256SUMS -p st.pub: $(head -n 1 "$t/minisign.out")"
(cd download && sha256sum -c SHA256SUMS) >"$t/sums.out" 2>&1 ||
    { cat "$t/sums.out" >&2; fail "sha256sum -c fails on the signed release"; }
[[ $(grep -c ': OK$' "$t/sums.out") == "$(wc -l <out/SHA256SUMS)" ]] ||
    fail "sha256sum -c did not check every file: $(cat "$t/sums.out")"
echo "  sha256sum -c SHA256SUMS: $(grep -c ': OK$' "$t/sums.out") files OK"
# gpgv does not read an armored key: it must be made binary first.
if gpg_verifies out "$t/keys/st.asc"; then
    fail "gpgv verified with an armored keyring; the instructions to make a binary one are wrong"
fi
gpg --dearmor <"$t/keys/st.asc" >"$t/keys/dearmored.gpg"
gpg_verifies out "$t/keys/dearmored.gpg" || fail "gpgv rejects the genuine signature with the dearmored key"
echo "  an armored key fails with gpgv; after gpg --dearmor it verifies"

step "no secret in OUT, in sign.sh's output or on a command line; HOME untouched"
[[ -s $t/argv.log ]] && grep -q '^gpg ' "$t/argv.log" && grep -q '^minisign ' "$t/argv.log" ||
    fail "sign.sh's gpg and minisign commands were not seen"
for secret in "${secrets[@]}"; do
    ! grep -rqF -- "$secret" out "$t/sign.out" "$t/argv.log" ||
        fail "a secret shows in OUT, in sign.sh's output or on a command line"
done
! grep -rq 'PRIVATE KEY' out "$t/sign.out" || fail "a secret key shows in OUT or in sign.sh's output"

# --- Forgeries and a wrong key ----------------------------------------------
step "a forged artefact: one byte changed"
cp -R out forged-artefact
name=
while read -r _ file; do
    file=${file#\*}
    if [[ -s forged-artefact/$file ]]; then name=$file; break; fi
done <forged-artefact/SHA256SUMS
[[ -n $name ]] || fail "SHA256SUMS lists no non-empty artefact"
target=forged-artefact/$name
size=$(stat -c %s "$target")
offset=$((size / 2))
sum_before=$(sha256sum <"$target")
flipped=$(flip "$target" "$offset")
read -r old new <<<"$flipped"
[[ $(stat -c %s "$target") == "$size" ]] || fail "forging changed the size of $name"
sum_after=$(sha256sum <"$target")
[[ $sum_after != "$sum_before" ]] || fail "the forged $name has the same sha256"
echo "  $name: byte $offset changed from $old to $new; sha256 ${sum_before:0:16}... became ${sum_after:0:16}..."
gpg_verifies forged-artefact "$t/keys/st.gpg" && minisign_verifies forged-artefact "$t/keys/st.pub" ||
    fail "the untouched SHA256SUMS no longer verifies"
if (cd forged-artefact && sha256sum -c --quiet SHA256SUMS) >"$t/sums.out" 2>&1; then
    fail "sha256sum -c accepts the forged $name"
fi
grep -qF "$name: FAILED" "$t/sums.out" || fail "sha256sum -c does not name the forged $name"
echo "  signatures still good, sha256sum -c: $(head -n 1 "$t/sums.out")"

step "a forged SHA256SUMS: one hash changed, and a line appended"
cp -R out forged-hash
line=$(head -n 1 forged-hash/SHA256SUMS)
digit=${line:0:1}
case $digit in 0) other=1 ;; *) other=0 ;; esac
sed -i "1s/^$digit/$other/" forged-hash/SHA256SUMS
[[ $(head -n 1 forged-hash/SHA256SUMS) == "$other${line:1}" ]] || fail "the hash was not changed"
cp -R out forged-line
echo "hello" >forged-line/st_1.0.0_evil.deb
(cd forged-line && sha256sum st_1.0.0_evil.deb >>SHA256SUMS)
(cd forged-line && sha256sum -c --quiet SHA256SUMS) || fail "the appended line does not match its file"
for forged in forged-hash forged-line; do
    cmp -s out/SHA256SUMS "$forged/SHA256SUMS" && fail "$forged/SHA256SUMS is not forged"
    if gpg_verifies "$forged" "$t/keys/st.gpg"; then fail "gpgv accepts $forged/SHA256SUMS"; fi
    grep -q 'BAD signature' "$t/gpgv.out" || { cat "$t/gpgv.out" >&2; fail "gpgv does not say BAD signature for $forged"; }
    if minisign_verifies "$forged" "$t/keys/st.pub"; then fail "minisign accepts $forged/SHA256SUMS"; fi
    echo "  $forged: gpgv: $(grep -m1 'BAD signature' "$t/gpgv.out"); minisign: $(head -n 1 "$t/minisign.out")"
done

step "an unrelated key pair must not verify the genuine signatures"
if gpg_verifies out "$t/keys/other.gpg"; then fail "gpgv verifies with an unrelated key"; fi
if minisign_verifies out "$t/keys/other.pub"; then fail "minisign verifies with an unrelated key"; fi
echo "  gpgv: $(grep -m1 -e 'No public key' -e "Can't check" "$t/gpgv.out" || head -n 1 "$t/gpgv.out")"
echo "  minisign: $(head -n 1 "$t/minisign.out")"

# --- INSTALL.md's download checks, as written --------------------------------
# The code blocks of INSTALL.md's "Checking a download", each into
# doc/block-N.LANGUAGE, and its prose, on one line so that a `code span` broken
# across lines is whole, into doc/prose.
mkdir doc
st_doc_section "$install_md" "Checking a download" | awk -v dir="$t/doc" '
    /^```/ {
        fence = !fence
        if (fence) { file = sprintf("%s/block-%02d.%s", dir, ++n, substr($0, 4)); printf "" >file }
        else { close(file) }
        next
    }
    fence { print >file; next }
    { printf "%s ", $0 >(dir "/prose") }
'
mapfile -t blocks < <(find doc -name 'block-*.sh' | sort)
((${#blocks[@]} > 0)) || fail "INSTALL.md has no shell block under '## Checking a download'"
# PowerShell is not in Debian: Windows's block cannot run here. It is known
# by its fence, and must start with the minisign line that the shell blocks
# run, then hash with Get-FileHash each st-*-win64.zip that SHA256SUMS lists,
# comparing it with the listed hash: a zip taken from the folder by a pattern
# would be two files, and fail, where an older release's zip is beside it.
mapfile -t powershell < <(find doc -name 'block-*.powershell' | sort)
((${#powershell[@]} == 1)) ||
    fail "INSTALL.md has not one PowerShell block, for Windows, under '## Checking a download': ${#powershell[@]}"
others=$(find doc -name 'block-*' ! -name '*.sh' ! -name '*.powershell')
[[ -z $others ]] || fail "INSTALL.md has code blocks neither \`\`\`sh nor \`\`\`powershell: $others"
[[ -s doc/prose ]] || fail "INSTALL.md's '## Checking a download' has no text"
# span WORD: the one `code span` of that prose whose first word is WORD.
span() {
    local found
    found=$(grep -o '`[^`]*`' doc/prose | tr -d '`' | awk -v word="$1" '$1 == word')
    [[ -n $found && $found != *$'\n'* ]] ||
        fail "INSTALL.md's '## Checking a download' has not one \`$1 ...\` in its text: ${found:-none}"
    printf '%s\n' "$found"
}
dearmor=$(span gpg)
minisign_block=$(grep -l '^minisign ' "${blocks[@]}" || true)
[[ -n $minisign_block && $minisign_block != *$'\n'* ]] ||
    fail "INSTALL.md has not one shell block of minisign under '## Checking a download'"
grep -qx 'shasum -a 256 -c SHA256SUMS' "$minisign_block" ||
    fail "INSTALL.md's minisign block, for macOS, has no line 'shasum -a 256 -c SHA256SUMS'"
[[ $(head -n 1 "${powershell[0]}") == "$(head -n 1 "$minisign_block")" ]] ||
    fail "INSTALL.md's PowerShell block does not start with the minisign block's line: $(head -n 1 "${powershell[0]}")"
for words in 'Get-Content SHA256SUMS' "'st-*-win64.zip'" '(Get-FileHash -LiteralPath $name).Hash -eq $hash' \
    '"${name}: OK"' 'throw "${name}: FAILED"'; do
    grep -qF -- "$words" "${powershell[0]}" ||
        fail "INSTALL.md's PowerShell block does not check the zips that SHA256SUMS lists: no $words"
done
! grep -qiE 'Get-Item|Get-ChildItem' "${powershell[0]}" ||
    fail "INSTALL.md's PowerShell block takes the zip from the folder, not from SHA256SUMS"

# doc_run DIR FILE: FILE's lines, as a user types them, in DIR: in a shell
# of their own that stops at the first line that fails, with a HOME and a
# GNUPGHOME used by nothing else, so that gpg --import touches no real
# keyring. Their output goes to $t/doc.out.
users=0
doc_run() {
    local home=$t/gpg/user-$((++users)) status=0
    mkdir -m 700 "$home"
    (cd "$1" && HOME=$home GNUPGHOME=$home bash -e "$t/$2") >"$t/doc.out" 2>&1 </dev/null || status=$?
    gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
    return "$status"
}
# what_failed: the line of $t/doc.out that tells why.
what_failed() { grep -m1 -i -e 'FAILED' -e 'BAD' -e 'error' "$t/doc.out" || tail -n 1 "$t/doc.out"; }

step "INSTALL.md's download checks, as written: they pass on the release, and fail on a changed artefact or SHA256SUMS"
# A download with the public keys under the names INSTALL.md gives them; the
# same with one byte of an artefact changed; the same again with that
# artefact's line in SHA256SUMS made to match it, which only a signature can
# tell.
cp -R out doc-release
cp "$t/keys/st.gpg" "$t/keys/st.pub" doc-release/
cp -R doc-release doc-artefact
flip "doc-artefact/$name" $(($(stat -c %s "doc-artefact/$name") / 2)) >/dev/null
cp -R doc-artefact doc-sums
line=$(cd doc-sums && sha256sum "$name")
awk -v name="$name" -v line="$line" '{ file = $0; sub(/^[0-9a-f]+ [ *]/, "", file) } file == name { $0 = line; n++ } { print }
    END { exit n != 1 }' out/SHA256SUMS >doc-sums/SHA256SUMS || fail "SHA256SUMS has not one line for $name"
(cd doc-sums && sha256sum -c --quiet SHA256SUMS) >/dev/null || fail "doc-sums/SHA256SUMS does not match its files"
cmp -s out/SHA256SUMS doc-sums/SHA256SUMS && fail "doc-sums/SHA256SUMS was not changed"
# says WORDS: what INSTALL.md quotes, the block just run printed.
says() {
    grep -qF -- "$1" doc/prose || fail "INSTALL.md's '## Checking a download' no longer quotes '$1'"
    grep -qF -- "$1" "$t/doc.out" || { cat "$t/doc.out" >&2; fail "INSTALL.md's $what does not say '$1'"; }
}
for block in "${blocks[@]}"; do
    what=${block#doc/block-}
    what="block ${what%.sh} ($(head -n 1 "$block"))"
    doc_run doc-release "$block" || { cat "$t/doc.out" >&2; fail "INSTALL.md's $what fails on the signed release"; }
    if grep -q '^gpg --verify ' "$block"; then
        says "Good signature"
        says "is not certified with a trusted signature"
        grep -qF "$fpr" "$t/doc.out" || fail "INSTALL.md's $what does not show the fingerprint $fpr"
    fi
    if grep -q '^minisign ' "$block"; then
        says "Signature and comment signature verified"
    fi
    echo "  $what: passes on the release"
    for forged in "doc-artefact:$name changed" "doc-sums:$name and its line in SHA256SUMS changed"; do
        if doc_run "${forged%%:*}" "$block"; then
            cat "$t/doc.out" >&2
            fail "INSTALL.md's $what passes with ${forged#*:}"
        fi
        echo "    fails with ${forged#*:}: $(what_failed)"
    done
done
what=${powershell[0]#doc/block-}
echo "  block ${what%.powershell} (PowerShell, for Windows): not run, as Debian has no PowerShell; its minisign line ran above"
# gpgv wants a binary keyring: INSTALL.md's line makes one of an armored key,
# and its gpgv block then works with it.
gpgv_block=$(grep -l '^gpgv ' "${blocks[@]}" || true)
[[ -n $gpgv_block && $gpgv_block != *$'\n'* ]] ||
    fail "INSTALL.md has not one shell block of gpgv under '## Checking a download'"
cp -R out doc-armored
cp "$t/keys/st.asc" doc-armored/
printf '%s\n' "$dearmor" >doc/dearmor
doc_run doc-armored doc/dearmor || { cat "$t/doc.out" >&2; fail "INSTALL.md's '$dearmor' fails"; }
[[ -s doc-armored/st.gpg ]] || fail "INSTALL.md's '$dearmor' made no st.gpg"
doc_run doc-armored "$gpgv_block" ||
    { cat "$t/doc.out" >&2; fail "INSTALL.md's gpgv block fails with the key made by '$dearmor'"; }
echo "  $dearmor, then $(head -n 1 "$gpgv_block"): passes"

# --- sign.sh's refusals -----------------------------------------------------
step "sign.sh refuses to sign without its keys or with a wrong SHA256SUMS"
copy bad
if "$sign" >"$t/sign.out" 2>&1; then fail "sign.sh without OUT worked"; else status=$?; fi
[[ $status == 2 ]] && grep -q '^usage: tools/sign.sh OUT' "$t/sign.out" ||
    fail "sign.sh without OUT: exit $status, $(cat "$t/sign.out")"
for var in ST_GPG_KEY ST_GPG_PASSPHRASE_FILE ST_MINISIGN_KEY; do
    refused before "with $var unset" bad "$var is not set" "$var"
done
for var in ST_GPG_KEY ST_GPG_PASSPHRASE_FILE ST_MINISIGN_KEY ST_MINISIGN_PASSWORD_FILE; do
    refused before "with $var naming no file" bad "$var: cannot read $t/keys/none" "$var=$t/keys/none"
done
refused before "an encrypted minisign key with ST_MINISIGN_PASSWORD_FILE unset" bad \
    "ST_MINISIGN_PASSWORD_FILE is not set" ST_MINISIGN_PASSWORD_FILE
gpg_in other --export-secret-keys "$other_fpr" >"$t/keys/two.gpg"
cat "$t/keys/gpg.key" >>"$t/keys/two.gpg"
refused before "a key file with two secret keys" bad "holds 2 secret keys" "ST_GPG_KEY=$t/keys/two.gpg"
refused before "a key file with no secret key" bad "holds 0 secret keys" "ST_GPG_KEY=$t/keys/st.gpg"
refused before "a minisign public key for a secret one" bad "is not a minisign secret key" \
    "ST_MINISIGN_KEY=$t/keys/st.pub"

flip "bad/$name" 0 >/dev/null
(cd bad && ! sha256sum -c --quiet SHA256SUMS >/dev/null 2>&1) || fail "could not spoil bad/$name"
refused before "a SHA256SUMS that does not match its files" bad "does not match the files"
copy bad
echo extra >bad/st_0.9.0_amd64.deb
refused before "a file that SHA256SUMS does not list" bad "st_0.9.0_amd64.deb is not listed"
copy bad
: >bad/SHA256SUMS
refused before "an empty SHA256SUMS" bad "SHA256SUMS is empty"
rm bad/SHA256SUMS
refused before "a missing SHA256SUMS" bad "SHA256SUMS is missing"

step "a wrong passphrase or password, or a key that cannot sign, leaves a signed OUT as it was"
rm -rf resigned && cp -R out resigned
[[ -s resigned/SHA256SUMS.asc && -s resigned/SHA256SUMS.minisig ]] || fail "resigned has no signatures to keep"
refused before "with a wrong ST_MINISIGN_PASSWORD_FILE" resigned \
    "is ST_MINISIGN_PASSWORD_FILE its password" "ST_MINISIGN_PASSWORD_FILE=$t/keys/wrong.pass"
its_words "Wrong password for that key"
refused before "with a wrong ST_GPG_PASSPHRASE_FILE" resigned \
    "ST_GPG_PASSPHRASE_FILE: wrong passphrase for the OpenPGP key $fpr" "ST_GPG_PASSPHRASE_FILE=$t/keys/wrong.pass"
its_words "gpg: signing failed: Bad passphrase"
while IFS='|' read -r what key message; do
    refused before "$what" resigned "$message" "ST_GPG_KEY=$t/keys/$key"
done <<EOF
an expired key|expired.key|the OpenPGP key $(fpr_in expired) expired on 2020-01-02
a revoked key|revoked.key|the OpenPGP key $revoked_fpr is revoked
a key whose only signing subkey expired|subkey.key|cannot sign: its signing subkey $subkey_id expired on 2020-01-02
EOF
refused before "when minisign fails after gpg signed" resigned "minisign could not sign" \
    SIGNING_TEST_BREAK_MINISIGN=1
its_words "minisign: made to fail by checks/signing.sh"
refused before "when minisign is killed after gpg signed" resigned "minisign could not sign" \
    SIGNING_TEST_BREAK_MINISIGN=KILL
its_words "minisign was killed by SIGKILL"
grep -q -- '^gpg .*--detach-sign' "$t/argv.run" && grep -q -- '^minisign .*-S' "$t/argv.run" ||
    fail "the failure was not made after gpg had signed"

step "a failure while renaming the new pair into OUT leaves no signature, not even the old pair"
refused while "when the second rename fails" resigned "cannot rename the signatures" \
    SIGNING_TEST_BREAK_MV=1 "ST_MINISIGN_KEY=$t/keys/other.key" ST_MINISIGN_PASSWORD_FILE
grep -q '^mv .*/SHA256SUMS\.asc$' "$t/argv.run" || fail "the failure was not made after the first rename"
its_words "mv: made to fail by checks/signing.sh"

step "a full disk, TMPDIR's or OUT's, leaves OUT as it was and is named"
# full_disk WHEN MESSAGE: sign.sh on a copy of the signed release must say
# MESSAGE and the system's "No space left on device" when a disk, a small
# tmpfs, is full: WHEN is "TMPDIR" (its blocks taken from the start),
# "signing" (TMPDIR's blocks and inodes taken as gpg signs, by its shim) or
# "OUT" (its blocks). TMPDIR stays where sign_env puts it, a folder of the
# tmpfs bound there, so that nothing_left looks in it.
full_disk() {
    local when=$1 message=$2 out=resigned size=1024 setting=() i
    rm -rf resigned && cp -R out resigned
    [[ $when != OUT ]] || size=$(($(du -sk out | cut -f 1) + 256)) out=$t/full/out
    mkdir -p full
    mount -t tmpfs -o "size=${size}k,nr_inodes=256,mode=700" st-signing-full "$t/full" ||
        fail "cannot mount a tmpfs"
    mounts+=("$t/full")
    if [[ $when == OUT ]]; then
        cp -R resigned "$out" || fail "the release does not fit a tmpfs of $size KiB"
    else
        mkdir -m 700 full/tmp
        mount --bind full/tmp "$t/tmp" || fail "cannot bind the tmpfs to $t/tmp"
        mounts+=("$t/tmp")
    fi
    if [[ $when == signing ]]; then
        setting=("SIGNING_TEST_FILL=$t/full")
    else
        dd if=/dev/zero of=full/fill bs=4k status=none 2>/dev/null || true
        [[ $(stat -f -c %a full) == 0 ]] || fail "the tmpfs at $t/full is not full"
    fi
    refused before "with a full disk, $when" "$out" "$message" "${setting[@]}"
    its_words "No space left on device"
    if [[ $when == signing ]]; then
        [[ -s full/fill && -e full/inode.0 ]] || fail "the disk was not filled as gpg signed"
    fi
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" || fail "cannot unmount ${mounts[i]}"
    done
    mounts=()
}
if ((EUID == 0)) && [[ -n ${SIGNING_OWN_MOUNTS:-} ]]; then
    while IFS='|' read -r when message; do
        full_disk "$when" "$message"
    done <<EOF
TMPDIR|cannot start gpg-agent
signing|gpg could not sign with $fpr
OUT|cannot write the signatures into $t/full/out
EOF
else
    echo "  not run: a tmpfs in a mount namespace of its own needs root"
fi

step "a passphrase and a password with CR LF line ends, from a pipe, from a FIFO"
[[ $(od -An -c "$t/keys/gpg.pass.crlf" | tr -d ' \n') == *'\r\n' ]] || fail "gpg.pass.crlf does not end in CR LF"
# signs WHAT [SETTING]...: sign.sh signs a fresh copy of the release, given
# WHAT, and both signatures verify with the releaser's public keys.
signs() {
    local what=$1
    shift
    copy given
    run_sign "$t/given" "$@" || { cat "$t/sign.out" >&2; fail "sign.sh failed with $what"; }
    gpg_verifies given "$t/keys/st.gpg" && minisign_verifies given "$t/keys/st.pub" ||
        fail "the signatures made with $what do not verify"
    echo "  signed, and both signatures verify, with $what"
}
signs "CR LF passphrase and password files" "ST_GPG_PASSPHRASE_FILE=$t/keys/gpg.pass.crlf" \
    "ST_MINISIGN_PASSWORD_FILE=$t/keys/minisign.pass.crlf"
signs "a passphrase and a password from <(...)" ST_GPG_PASSPHRASE_FILE=<(printf '%s\n' "$gpg_pass") \
    ST_MINISIGN_PASSWORD_FILE=<(printf '%s\n' "$minisign_pass")
# Each FIFO is held open here for writing, so that no writer is left blocked
# if sign.sh never opens it; a second read would wait for ever, till timeout.
mkfifo -m 600 "$t/gpg.fifo" "$t/minisign.fifo"
exec {gpg_fifo}<>"$t/gpg.fifo" {minisign_fifo}<>"$t/minisign.fifo"
printf '%s\n' "$gpg_pass" >&"$gpg_fifo"
printf '%s\n' "$minisign_pass" >&"$minisign_fifo"
signs "a passphrase and a password from FIFOs" "ST_GPG_PASSPHRASE_FILE=$t/gpg.fifo" \
    "ST_MINISIGN_PASSWORD_FILE=$t/minisign.fifo"
exec {gpg_fifo}>&- {minisign_fifo}>&-

step "sign.sh with an armored OpenPGP key, a minisign key without password, a long TMPDIR"
rm -rf resigned && cp -R out resigned
long=$t/long/$(printf 'a-long-folder-name-%d/' 1 2 3 4 5)
mkdir -p "$long"
((${#long} > 108)) || fail "$long is too short to test a long TMPDIR"
run_sign "$t/resigned" "ST_GPG_KEY=$t/keys/gpg.key.asc" "ST_MINISIGN_KEY=$t/keys/other.key" \
    ST_MINISIGN_PASSWORD_FILE "TMPDIR=$long" || { cat "$t/sign.out" >&2; fail "sign.sh failed"; }
sed 's/^/  /' "$t/sign.out"
gpg_verifies resigned "$t/keys/st.gpg" || fail "gpgv rejects the signature made with the armored key"
minisign_verifies resigned "$t/keys/other.pub" || fail "minisign rejects the signature made without a password"
if minisign_verifies resigned "$t/keys/st.pub"; then fail "the old minisign signature was kept"; fi
[[ -z $(ls -A "$long") ]] || fail "sign.sh used the long TMPDIR for gpg: $(ls -A "$long")"
run_sign "$t/resigned" || { cat "$t/sign.out" >&2; fail "sign.sh failed to sign again"; }
minisign_verifies resigned "$t/keys/st.pub" || fail "signing again did not replace the signature"

# --- Ctrl-C -----------------------------------------------------------------
# running: the sign.sh started by interrupt has not ended.
running() {
    local state
    read -r _ _ state _ 2>/dev/null <"/proc/$group/stat" && [[ $state != Z ]]
}
# until_seen WHAT COMMAND...: waits, while sign.sh runs, until COMMAND succeeds.
until_seen() {
    local what=$1 i
    shift
    for ((i = 0; i < 2000; i++)); do
        "$@" && return 0
        running || fail "sign.sh ended before $what"
        sleep 0.01
    done
    fail "sign.sh did not reach $what in 20 seconds"
}
# is_sign: the process started by interrupt is now bash running sign.sh.
is_sign() {
    local args
    mapfile -d '' -t args 2>/dev/null <"/proc/$group/cmdline" && ((${#args[@]} > 1)) &&
        [[ ${args[0]##*/} == bash && ${args[1]} == "$sign" ]]
}
# sum_of FILE: the sha256 of FILE, or "none".
sum_of() { if [[ -e $1 ]]; then sha256sum <"$1"; else echo none; fi; }

# interrupt ENDING MOMENT...: runs sign.sh on $t/stopped, a fresh copy of
# the signed release, as a releaser at a terminal would: in a process group
# of its own with SIGINT at its default. It sends the group one SIGINT at
# each MOMENT: N, when sign.sh's Nth command has ended (sign.sh is held
# there; the first MOMENT only); cleanup, when its clean-up has begun; +S, S
# seconds after the moment before. The clean-up is made slow, and the keys
# are the unrelated ones, without a passphrase or password (quick).
# ENDING is "stopped": sign.sh must fail; or "finished": the signals came too
# late to stop it, and it must sign. Either way it must leave nothing behind,
# and OUT must hold its old pair of signatures, a new pair that verifies or,
# once the renames began, none.
interrupt() {
    local ending=$1 out=$t/stopped moment sent=0 status=0 ignored kept what pause i
    local old_asc old_minisig new_asc new_minisig
    shift
    rm -rf "$out" && cp -R out "$out"
    old_asc=$(sum_of "$out/SHA256SUMS.asc")
    old_minisig=$(sum_of "$out/SHA256SUMS.minisig")
    rm -f "$t/cleanup.started" "$t/paused"
    run_begins
    pause=SIGNING_TEST_PAUSE_AT
    [[ ! $1 =~ ^[0-9]+$ ]] || pause+="=$((argv_lines + $1))"
    (
        sign_env "ST_GPG_KEY=$t/keys/other.secret.gpg" "ST_MINISIGN_KEY=$t/keys/other.key" \
            ST_MINISIGN_PASSWORD_FILE SIGNING_TEST_SLOW_KILL=1 "$pause"
        # A background job starts with SIGINT ignored, and sign.sh could not
        # trap it: perl puts the default back.
        exec perl -e '$SIG{$_} = "DEFAULT" for qw(HUP INT TERM);
            setpgrp(0, 0) or die "setpgrp: $!\n"; exec @ARGV or die "exec: $!\n"' "$sign" "$out"
    ) >"$t/sign.out" 2>&1 </dev/null &
    group=$!
    until_seen "its start" is_sign
    read -r _ ignored < <(grep '^SigIgn:' "/proc/$group/status")
    (((0x$ignored & 2) == 0)) || fail "sign.sh started with SIGINT ignored: SigIgn $ignored"
    for moment in "$@"; do
        case $moment in
            cleanup) until_seen "its clean-up" test -e "$t/cleanup.started" ;;
            +*) sleep "${moment#+}" ;;
            *) until_seen "the end of its command $moment" test -e "$t/paused" ;;
        esac
        if kill -INT -- "-$group" 2>/dev/null; then sent=$((sent + 1)); fi
    done
    i=0
    while running && ((i++ < 2000)); do sleep 0.01; done
    ! running || fail "sign.sh did not end after $sent SIGINTs"
    wait "$group" || status=$?
    group=
    cat "$t/sign.out" >>"$t/sign.all"
    nothing_left "$out"
    ((sent > 0)) || fail "sign.sh ended before the first SIGINT"

    new_asc=$(sum_of "$out/SHA256SUMS.asc")
    new_minisig=$(sum_of "$out/SHA256SUMS.minisig")
    if [[ $new_asc == "$old_asc" && $new_minisig == "$old_minisig" ]]; then
        kept="its old signatures"
    elif [[ $new_asc == none && $new_minisig == none ]]; then
        kept="no signature"
        grep -q '^mv ' "$t/argv.run" || fail "sign.sh removed the signatures in $out before renaming"
    elif [[ $new_asc != "$old_asc" && $new_minisig != "$old_minisig" ]] &&
        gpg_verifies "$out" "$t/keys/other.gpg" && minisign_verifies "$out" "$t/keys/other.pub"; then
        kept="a new pair of signatures"
    else
        fail "sign.sh left a stale or half pair in $out: asc $new_asc, minisig $new_minisig"
    fi
    case $ending/$status in
        stopped/0) fail "sign.sh went on after SIGINT at $* and signed" ;;
        finished/0) [[ $kept == "a new pair of signatures" ]] || fail "sign.sh ended well but left $kept" ;;
        finished/*) cat "$t/sign.out" >&2; fail "sign.sh failed, with SIGINTs only in its clean-up" ;;
    esac
    what=$*
    if [[ $1 =~ ^[0-9]+$ ]]; then
        what="$what, command $1: $(sed -n "$1{s#[^ ]*/##g;p}" "$t/argv.run" | cut -c 1-36)"
    fi
    echo "  SIGINT $sent times, at $what: $ending, status $status, OUT holds $kept"
}

step "Ctrl-C after every step of sign.sh, and again in its clean-up, leaves nothing behind"
# sign.sh's commands, as the first signing run logged them, less the clean-up.
steps=$(grep -vc -e '^gpgconf .*--kill' -e '^gpgconf .*--remove-socketdir' "$t/argv.signed")
((steps >= 8)) || fail "the first signing run logged only $steps commands: $(cat "$t/argv.signed")"
interrupt stopped +0.01 +0.05
for ((n = 1; n <= steps; n++)); do
    interrupt stopped "$n" cleanup +0.1
done
interrupt finished cleanup +0.1 +0.1

step "no secret in any output of sign.sh, its command lines, or the folders it signed"
for secret in "${secrets[@]}"; do
    ! grep -rqF -- "$secret" "$t/sign.all" "$t/argv.log" out bad resigned given stopped ||
        fail "a secret shows in sign.sh's output, on a command line or in a signed folder"
done
echo "  $(grep -c '' "$t/sign.all") lines of output and $(grep -c '' "$t/argv.log") commands checked"

snapshot "$release" | cmp -s - "$t/release.before" ||
    fail "$release was changed"
[[ -z $(ls -A "$t/home") ]] || fail "the releaser's HOME is not empty"
echo "signing: signed, verified, and rejected a forged artefact, a forged SHA256SUMS and a wrong key"
