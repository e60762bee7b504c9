#!/usr/bin/env bash
# Signs OUT/SHA256SUMS, as tools/release.sh wrote it, twice: with OpenPGP into
# OUT/SHA256SUMS.asc (detached, ASCII-armored) and with minisign into
# OUT/SHA256SUMS.minisig. It signs only a SHA256SUMS that matches OUT: every
# listed file is there with that hash, and every other file in OUT is listed.
# Both signatures are made and verified, each with the public key of the key
# that made it, in a temporary folder; only then are they renamed into OUT
# together. Any failure or interruption before those renames (a key missing,
# expired, revoked or not opening, a wrong passphrase, a SHA256SUMS that does
# not match) leaves OUT as it was; one during them leaves neither signature,
# not even an older pair. A failure is told on a line "sign: ...", with what
# the command that failed said indented below it.
#   tools/sign.sh OUT
#   tools/sign.sh --needs     the Debian packages it needs
#
# The keys are named by the environment; all are checked before OUT changes:
#   ST_GPG_KEY                 OpenPGP secret key file, armored or binary,
#                              holding exactly one secret key
#   ST_GPG_PASSPHRASE_FILE     its passphrase (the first line)
#   ST_MINISIGN_KEY            minisign secret key file
#   ST_MINISIGN_PASSWORD_FILE  its password (the first line); leave it unset
#                              only for a key made without one (minisign -G -W)
# The passphrase and the password may come from a pipe, a FIFO or a process
# substitution (ST_GPG_PASSPHRASE_FILE=<(pass show st/gpg)): each is read once,
# its line end LF or CR LF, kept in memory, never written to disk. They go to
# gpg and minisign through pipes, never on a command line, and nothing of a
# key is printed. The OpenPGP key is imported into a throw-away GNUPGHOME,
# never the releaser's own ~/.gnupg; its gpg-agent is stopped and the folder
# removed on exit, also on failure or Ctrl-C: once that clean-up begins, no
# further HUP, INT or TERM can cut it short. That folder is made in TMPDIR if
# its path is short, else in /tmp: gpg-agent's socket path must stay under
# about 100 characters.
# The minisign public key for the self-check is made from the secret key
# (minisign -R, which needs the password too).
set -euo pipefail

# What sign.sh runs, each "command:Debian package".
needs=(gpg:gnupg gpgv:gpgv gpgconf:gnupg gpg-connect-agent:gnupg minisign:minisign
    sha256sum:coreutils base64:coreutils od:coreutils)
usage() { echo "usage: tools/sign.sh OUT | tools/sign.sh --needs"; }
[[ $# == 1 ]] || { usage >&2; exit 2; }
case $1 in
--needs)
    printf '%s\n' "${needs[@]#*:}" | sort -u
    exit 0
    ;;
-h | --help) usage; exit 0 ;;
-*) usage >&2; exit 2 ;;
esac
out=${1%/}
sums=$out/SHA256SUMS
asc_part=$out/.SHA256SUMS.asc.part
minisig_part=$out/.SHA256SUMS.minisig.part

home=
# What the command that just failed printed, kept in memory: a full TMPDIR
# must not lose it.
said=
# die MESSAGE: says MESSAGE and fails.
die() {
    printf 'sign: %s\n' "$*" >&2
    exit 1
}
# failed STATUS COMMAND MESSAGE: dies saying MESSAGE, with what COMMAND, the
# command that just failed with STATUS, said ($said) below it, and the signal
# that killed it. The throw-away GNUPGHOME, gone by the time this is read, is
# named by what it was.
failed() {
    local signal=
    printf 'sign: %s\n' "${*:3}" >&2
    [[ -z $home ]] || said=${said//"$home"/"<the GNUPGHOME in $base>"}
    if [[ -n $said ]]; then
        printf '  %s said:\n' "$2"
        printf '%s\n' "$said" | sed 's/^/    /'
    fi >&2
    (($1 <= 128)) || signal=$(kill -l "$(($1 - 128))" 2>/dev/null) || true
    [[ -z $signal ]] || printf '  %s was killed by SIG%s\n' "$2" "$signal" >&2
    exit 1
}

for need in "${needs[@]}"; do
    command -v "${need%%:*}" >/dev/null || die "${need%%:*} is missing (Debian package ${need#*:})"
done

# The four key variables, all checked and all problems told at once.
declare -A holds=([ST_GPG_KEY]="the OpenPGP secret key"
    [ST_GPG_PASSPHRASE_FILE]="the OpenPGP key's passphrase"
    [ST_MINISIGN_KEY]="the minisign secret key"
    [ST_MINISIGN_PASSWORD_FILE]="the minisign key's password")
problems=()
# A passphrase is read here, once, as a pipe cannot be read again.
declare -A secret=([ST_GPG_PASSPHRASE_FILE]="" [ST_MINISIGN_PASSWORD_FILE]="")
for var in ST_GPG_KEY ST_GPG_PASSPHRASE_FILE ST_MINISIGN_KEY ST_MINISIGN_PASSWORD_FILE; do
    file=${!var:-}
    if [[ -z $file ]]; then
        if [[ $var != ST_MINISIGN_PASSWORD_FILE ]]; then
            problems+=("$var is not set: it must name the file that holds ${holds[$var]}")
        fi
    elif [[ -d $file || ! -r $file ]]; then
        problems+=("$var: cannot read $file")
    elif [[ $var == *_FILE ]]; then
        line=
        IFS= read -r line <"$file" || true
        secret[$var]=${line%$'\r'}
    elif [[ ! -f $file ]]; then
        problems+=("$var: $file is not a file")
    fi
done
if [[ -f ${ST_MINISIGN_KEY:-} && -r $ST_MINISIGN_KEY ]]; then
    # A minisign secret key's second line is base64 of 158 bytes: "Ed", the
    # password's key derivation ("Sc" for scrypt, two zero bytes for none),
    # "B2", then the salt, the derivation's limits and the key itself.
    algs=$(sed -n 2p "$ST_MINISIGN_KEY" | tr -d '\r' | base64 -d 2>/dev/null | { head -c 6; cat >/dev/null; } | od -An -tx1 |
        tr -d ' \n') || true
    size=$(sed -n 2p "$ST_MINISIGN_KEY" | tr -d '\r' | base64 -d 2>/dev/null | wc -c) || true
    if [[ $algs != 4564????4232 || $size != 158 ]]; then
        problems+=("ST_MINISIGN_KEY: $ST_MINISIGN_KEY is not a minisign secret key")
    elif [[ $algs == 456453634232 && -z ${ST_MINISIGN_PASSWORD_FILE:-} ]]; then
        problems+=("ST_MINISIGN_PASSWORD_FILE is not set, and $ST_MINISIGN_KEY has a password")
    fi
fi
if ((${#problems[@]})); then
    printf 'sign: %s\n' "${problems[@]}" >&2
    exit 1
fi

# SHA256SUMS must match OUT exactly before it is signed.
[[ -e $out ]] || die "$out does not exist: tools/release.sh $out makes a release there"
[[ -d $out ]] || die "$out is not a folder"
[[ -f $sums ]] || die "$sums is missing: tools/release.sh $out writes it, with the files it lists"
[[ -s $sums ]] || die "$sums is empty"
said=$(cd "$out" && sha256sum --check --quiet --strict SHA256SUMS 2>&1) ||
    failed $? sha256sum "$sums does not match the files in $out; not signing"
declare -A listed=([SHA256SUMS]=1 [SHA256SUMS.asc]=1 [SHA256SUMS.minisig]=1
    [${asc_part##*/}]=1 [${minisig_part##*/}]=1)
line_re='^[0-9a-f]{64} [ *]([^/]+)$'
while IFS= read -r line; do
    [[ $line =~ $line_re ]] || die "$sums: not a line of a file in $out: $line"
    listed[${BASH_REMATCH[1]}]=1
done <"$sums"
shopt -s nullglob dotglob
for file in "$out"/*; do
    if [[ -f $file && -z ${listed[${file##*/}]:-} ]]; then
        die "$file is not listed in $sums; not signing"
    fi
done
shopt -u nullglob dotglob

base=${TMPDIR:-/tmp}
[[ $base == /* && ${#base} -le 60 ]] || base=/tmp
# The clean-up first ignores the signals, so that neither a second Ctrl-C nor
# one arriving as it starts can stop it or the commands it runs. A signal
# handled before that runs the whole clean-up itself, so every way out of
# here runs it to the end; it may run twice.
renaming=
cleanup() {
    trap '' HUP INT TERM
    if [[ -n $renaming ]]; then
        rm -f "$out/SHA256SUMS.asc" "$out/SHA256SUMS.minisig"
    fi
    rm -f "$asc_part" "$minisig_part"
    if [[ -n $home ]]; then
        gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
        # Where /run/user/UID exists, the agent's sockets live there.
        gpgconf --homedir "$home" --remove-socketdir >/dev/null 2>&1 || true
        rm -rf "$home" || true
        home=
    fi
}
trap cleanup EXIT
trap 'cleanup; echo "sign: interrupted" >&2; exit 1' HUP INT TERM
# mktemp, and gpg-agent starting up, ignore the signals and finish, so that
# the clean-up finds the folder and the agent they made. mktemp prints the
# folder, or why it could not make it.
home=$(trap '' HUP INT TERM && exec mktemp -d "$base/st-sign.XXXXXXXX" 2>&1) ||
    { status=$? said=$home home=; failed "$status" mktemp "cannot make a folder in $base"; }
export GNUPGHOME=$home
# gpg-connect-agent says why the agent did not start, where gpgconf --launch
# would only say "General error".
said=$(trap '' HUP INT TERM && exec gpg-connect-agent --homedir "$home" /bye 2>&1) ||
    failed $? gpg-connect-agent "cannot start gpg-agent in a folder in $base"

# passphrase and password: on a pipe of their own, never on a command line.
passphrase() { printf '%s\n' "${secret[ST_GPG_PASSPHRASE_FILE]}"; }
password() { printf '%s\n' "${secret[ST_MINISIGN_PASSWORD_FILE]}"; }

# gpg --quiet: no word of a keybox or trustdb created in the throw-away folder.
said=$(gpg --quiet --batch --no-tty --import "$ST_GPG_KEY" 2>&1) ||
    failed $? gpg "ST_GPG_KEY: cannot import $ST_GPG_KEY"
said=$(gpg --quiet --batch --no-tty --with-colons --list-secret-keys 2>&1 >"$home/keys") ||
    failed $? gpg "cannot list the keys imported from $ST_GPG_KEY"
mapfile -t fprs < <(awk -F: '$1 == "sec" { want = 1 } $1 == "fpr" && want { print $10; want = 0 }' "$home/keys")
((${#fprs[@]} == 1)) ||
    die "ST_GPG_KEY: $ST_GPG_KEY holds ${#fprs[@]} secret keys; it must hold exactly one"
fpr=${fprs[0]}
# gpg would only say "Unusable secret key": name what is wrong with it. A key
# signs with a signing subkey, or else with the primary key if that may sign.
usable="" unusable=""
while IFS=: read -r kind validity _ _ keyid _ expires _ _ _ _ caps _; do
    [[ $kind == sec || $kind == ssb ]] || continue
    case $validity in
        e) why="expired on $(date -u -d "@$expires" +%Y-%m-%d)" ;;
        r) why="is revoked" ;;
        *) why= ;;
    esac
    if [[ $kind == sec && -n $why ]]; then
        die "ST_GPG_KEY: the OpenPGP key $fpr $why"
    elif [[ $caps == *s* && -z $why ]]; then
        usable=1
    elif [[ $caps == *s* ]]; then
        unusable="its signing subkey $keyid $why"
    fi
done <"$home/keys"
[[ -n $usable ]] ||
    die "ST_GPG_KEY: the OpenPGP key $fpr cannot sign: ${unusable:-it has no signing key}"

# Both signatures are made and checked in $home, out of OUT. minisign's slow
# key derivation comes last, so that a wrong gpg passphrase is told at once.
said=$(gpg --quiet --batch --no-tty --pinentry-mode loopback --passphrase-fd 3 \
    --status-file "$home/status" --local-user "$fpr" --armor --detach-sign \
    --output "$home/SHA256SUMS.asc" "$sums" 3< <(passphrase) 2>&1) || {
    status=$?
    # Error code 11 of any source: GPG_ERR_BAD_PASSPHRASE. A full disk may
    # have left no status file.
    failure=$(sed -n 's/^\[GNUPG:\] FAILURE sign \([0-9]*\)$/\1/p' "$home/status" 2>/dev/null) || true
    ((${failure:-0} % 65536 != 11)) ||
        failed "$status" gpg "ST_GPG_PASSPHRASE_FILE: wrong passphrase for the OpenPGP key $fpr"
    failed "$status" gpg "gpg could not sign with $fpr"
}
said=$(gpg --batch --no-tty --export "$fpr" 2>&1 >"$home/key.gpg") || failed $? gpg "cannot export $fpr"
said=$(gpgv --keyring "$home/key.gpg" "$home/SHA256SUMS.asc" "$sums" 2>&1) ||
    failed $? gpgv "the OpenPGP signature does not verify with the public key of $fpr"

# minisign's own output is its progress; what went wrong it writes to stderr.
said=$(minisign -R -s "$ST_MINISIGN_KEY" -p "$home/minisign.pub" < <(password) 2>&1 >/dev/null) || {
    status=$?
    [[ $said != *"Wrong password"* ]] ||
        failed "$status" minisign "minisign could not open $ST_MINISIGN_KEY (is ST_MINISIGN_PASSWORD_FILE its password?)"
    failed "$status" minisign "minisign could not make the public key of $ST_MINISIGN_KEY"
}
minisign_id=$(sed -n '1s/.* //p' "$home/minisign.pub")

comment="st SHA256SUMS, signed $(date -u +%Y-%m-%dT%H:%M:%SZ)"
said=$(minisign -S -s "$ST_MINISIGN_KEY" -t "$comment" -x "$home/SHA256SUMS.minisig" -m "$sums" \
    < <(password) 2>&1 >/dev/null) || failed $? minisign "minisign could not sign with $ST_MINISIGN_KEY"
said=$(minisign -V -q -p "$home/minisign.pub" -x "$home/SHA256SUMS.minisig" -m "$sums" 2>&1) ||
    failed $? minisign "the minisign signature does not verify with the public key of $ST_MINISIGN_KEY"

# Into OUT: first as part files, which the clean-up removes, so that each
# rename is atomic. From the first rename until both are done, a failure or a
# signal makes the clean-up remove both signatures: no stale or half pair.
said=$({ cp "$home/SHA256SUMS.asc" "$asc_part" && cp "$home/SHA256SUMS.minisig" "$minisig_part"; } 2>&1) ||
    failed $? cp "cannot write the signatures into $out"
renaming=1
said=$({ mv -f "$asc_part" "$out/SHA256SUMS.asc" && mv -f "$minisig_part" "$out/SHA256SUMS.minisig"; } 2>&1) ||
    failed $? mv "cannot rename the signatures into $out"
renaming=
echo "sign: $out/SHA256SUMS.asc by OpenPGP key $fpr"
echo "sign: $out/SHA256SUMS.minisig by minisign key $minisign_id"
