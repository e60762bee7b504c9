#!/usr/bin/env bash
# The test cases, each run against st from outside, the way a shell script
# meets it. Every function named case_NAME is a case; CMake makes a test,
# named st.NAME with dashes for underscores, of each that --list prints.
#   cases.sh --list SYSTEM           prints the names of the cases that can
#                                    exist on SYSTEM, one a line
#   cases.sh [--as TEST] NAME SYSTEM COMMAND...
#                                    runs one case; its FAIL and SKIP lines
#                                    name TEST, where another test runs it
#   cases.sh --start SYSTEM COMMAND...
#                                    readies the emulator for the cases:
#                                    runs st once, as the first run makes
#                                    the emulator's state; under wine, makes
#                                    the prefix and starts the server that
#                                    the cases share (start_wine)
#   cases.sh --cannot-run SYSTEM COMMAND...
#                                    prints why COMMAND's emulator cannot
#                                    start st here, or nothing
# SYSTEM is the platform st was built for, as CMake names it (Linux, Windows).
# COMMAND starts st: the program's path, after an emulator (wine, qemu) if any.
# Exit 0: passed; 77: skipped (a tool or option it needs, or something of the
# machine it runs on, such as a pseudo-terminal, ptrace, a signal's
# disposition or the emulator, is missing; its SKIP line says which);
# anything else: failed.
# Beside bash and coreutils, a case runs only the tools it asks for with need,
# which skips it, naming the tool's Debian package, where one is missing.
set -u

fail() { printf 'FAIL %s: %s\n' "$label" "$*" >&2; exit 1; }
skip() { printf 'SKIP %s: %s\n' "$label" "$*"; exit 77; }
# Why some cases cannot exist on Windows, or under wine, which runs the
# Windows program here, each reason with its cases: they are not listed for
# Windows.
declare -A windows_lacks=(
    ["a Windows console is not a pseudo-terminal"]="stdout-terminal"
    ["Windows has no /dev/full"]="write-full write-full-locale write-full-stderr-full"
    ["with both closed, wine takes descriptors 1 and 2 for its own use"]="write-closed-stderr-closed"
    ["Windows has no SIGPIPE"]="write-pipe-sigpipe-default write-pipe-sigpipe-ignored write-pipe-sigpipe-blocked"
    ["Windows has no file size limit; wine maps the one here to EINVAL"]="write-partial-sigxfsz-default write-partial-sigxfsz-ignored write-partial-sigxfsz-blocked"
    ["strace cannot trace a Windows program"]="write-error-eio close-error-eio close-error-edquot"
)
# need TOOL PACKAGE: skips unless TOOL, of Debian's PACKAGE, is installed.
need() { command -v "$1" >/dev/null || skip "$1 is not installed (Debian's $2)"; }
# show FILE: FILE's bytes, quoted as bash's $'...' quotes them, and how many
# there are, for a FAIL line. od reads them: bash cannot hold a NUL byte.
show() {
    local byte char text='' count=0
    for byte in $(od -An -v -tx1 <"$1"); do
        ((count += 1))
        case $byte in
        0a) text+='\n' ;;
        0d) text+='\r' ;;
        09) text+='\t' ;;
        5c) text+='\\' ;;
        27) text+="\\'" ;;
        2[0-9a-f] | [3-6][0-9a-f] | 7[0-9a-e])
            printf -v char '%b' "\\x$byte"
            text+=$char
            ;;
        *) text+="\\x$byte" ;;
        esac
    done
    printf "[\$'%s'] (%d bytes)" "$text" "$count"
}
# hex: stdin's bytes in hex, every one of them (-v: no run of the same line
# folded into a "*"): the means of comparing that every userland has.
hex() {
    od -An -v -tx1 | tr -d ' \n'
    ((PIPESTATUS[0] == 0)) || fail "od cannot read the bytes to compare"
}

# st [ARGS...]: runs the program with stderr to $err and the status in $rc;
# the caller's redirections decide stdin and stdout.
st() {
    "${prog[@]}" "$@" 2>"$err"
    rc=$?
}

# expect STATUS STDOUT STDERR: the run's exact status, stdout bytes and stderr.
expect() {
    local want got
    [[ $rc == "$1" ]] || fail "exit status $rc, expected $1; stderr: $(show "$err")"
    want=$(printf %s "$2" | hex) && got=$(hex <"$out") || exit 1
    [[ $got == "$want" ]] || fail "stdout $(show "$out"), expected $(show <(printf %s "$2"))"
    want=$(printf %s "$3" | hex) && got=$(hex <"$err") || exit 1
    [[ $got == "$want" ]] || fail "stderr $(show "$err"), expected $(show <(printf %s "$3"))"
}

# A write end of a pipe whose reader is gone before st starts: the FIFO is
# opened read-write to get past the blocking open, then the reader is closed.
pipe_without_reader() {
    mkfifo "$tmp/fifo" || fail "mkfifo failed"
    exec 3<>"$tmp/fifo" 4>"$tmp/fifo" 3<&-
}

# german: builds the German UTF-8 locale into $tmp/locale and makes sure the
# C library really speaks German there, so that a program which honoured the
# locale would show it.
german() {
    need localedef libc-bin
    [[ -e /usr/share/i18n/locales/de_DE ]] || skip "no locale sources (Debian's locales)"
    mkdir "$tmp/locale" || fail "mkdir failed"
    local status said loaded more
    said=$(localedef -i de_DE -f UTF-8 "$tmp/locale/de_DE.UTF-8" 2>&1)
    status=$?
    # Its first line, for a FAIL line: the rest most often repeats it.
    more=$(($(wc -l <<<"$said") - 1))
    ((more == 0)) || said="${said%%$'\n'*} (and $more lines more)"
    [[ -e $tmp/locale/de_DE.UTF-8/LC_MESSAGES ]] ||
        fail "localedef (status $status) did not build de_DE.UTF-8: $said"
    de=(env LOCPATH="$tmp/locale" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 LANGUAGE=de)
    # localedef can end with status 0 and a locale that does not load, as on
    # a full disk: bash says when it cannot load it.
    loaded=$("${de[@]}" bash -c : 2>&1)
    [[ -z $loaded ]] || fail "localedef (status $status) built no de_DE.UTF-8 that loads: $said; $loaded"
    # bash itself asks, as it speaks the locale's language where BusyBox's
    # cat, for one, does not.
    [[ $("${de[@]}" bash -c ': <"$1"' bash "$tmp/missing" 2>&1) == *"Datei oder Verzeichnis nicht gefunden" ]] ||
        skip "the C library has no German messages (Debian's libc-l10n)"
}

# inject CALL ERRNO: runs st under strace with stdout to $out, failing the
# first CALL on that file with ERRNO (-P picks the calls on it, so those of a
# dynamic loader or an emulator on other files do not count); the trace of
# those calls goes to $tmp/trace.
inject() {
    local call=$1 errno=$2
    need strace strace
    strace -o /dev/null true 2>"$tmp/strace" || skip "strace cannot trace here: $(tail -n 1 "$tmp/strace")"
    strace -qq -o /dev/null -P /dev/null -e trace="$call" -e inject="$call:error=$errno:when=1" true 2>"$tmp/strace" ||
        skip "strace lacks -P or -e inject (strace 4.16): $(tail -n 1 "$tmp/strace")"
    # LeakSanitizer stops the world with ptrace, which a traced process cannot.
    ASAN_OPTIONS=detect_leaks=0 strace -qq -o "$tmp/trace" -P "$out" -e trace="$call" \
        -e inject="$call:error=$errno:when=1" "${prog[@]}" >"$out" 2>"$err"
    rc=$?
    local line
    while IFS= read -r line; do
        [[ $line == "$call(1"[,\)]*" = -1 $errno "*"(INJECTED)"* ]] && return
    done <"$tmp/trace"
    fail "the $call of stdout was not failed: $(cat "$tmp/trace")"
}

case_stdout_file() {
    st >"$out"
    expect 0 "$greeting" ""
}

case_stdout_append_twice() {
    # st keeps only the last run's status and stderr: each run is checked.
    st >>"$out"
    expect 0 "$greeting" ""
    st >>"$out"
    expect 0 "$greeting$greeting" ""
}

case_stdout_pipe() {
    "${prog[@]}" 2>"$err" | cat >"$out"
    rc=${PIPESTATUS[0]}
    expect 0 "$greeting" ""
}

# need_pty: skips where no pseudo-terminal can be opened at all, as in a
# container or chroot without devpts.
need_pty() {
    need python3 python3
    python3 -c 'import os; os.openpty()' 2>"$tmp/pty" ||
        skip "no pseudo-terminal can be opened here: $(tail -n 1 "$tmp/pty")"
}

case_stdout_terminal() {
    need script bsdutils
    need_pty
    # util-linux's -e passes on the program's status; BusyBox's script has
    # no -e.
    script -qec 'exit 3' /dev/null </dev/null >/dev/null 2>&1
    (($? == 3)) || skip "script cannot pass on a program's status (-e: util-linux's script, Debian's bsdutils)"
    # The terminal turns the line feed into CR LF; nothing may follow the "!",
    # and stderr, which shares the terminal, must stay silent.
    script -qec "$(printf '%q ' "${prog[@]}")" /dev/null </dev/null >"$out" 2>"$err"
    rc=$?
    expect 0 $'\r\n Hi pelun!' ""
}

# args ARGS...: whatever the arguments, the same greeting and status.
args() {
    st "$@" >"$out"
    expect 0 "$greeting" ""
}
case_args_none() { args; }
case_args_several() { args one two three four; }
case_args_empty() { args '' '' ''; }
case_args_options() { args --help -h --version -V -v - -- -x --output=/dev/null; }
case_args_newline() { args $'two\nlines' $'\n' $'\r\n'; }
case_args_bad_utf8() { args $'\xff\xfe' $'\xc3(' $'\xed\xa0\x80' $'\x80'; }
# A Windows command line holds at most 32767 characters.
case_args_long() { args "$(head -c $((windows ? 30000 : 120000)) /dev/zero | tr '\0' x)"; }
case_args_many() {
    local many
    mapfile -t many < <(seq $((windows ? 3000 : 30000)))
    args "${many[@]}"
}

case_stdin_closed() {
    st >"$out" <&-
    expect 0 "$greeting" ""
}

case_stdin_null() {
    st >"$out" </dev/null
    expect 0 "$greeting" ""
}

case_stdin_open_empty_pipe() {
    # The writer stays open and sends nothing: reading would block for good.
    exec 3< <(exec sleep 120 >/dev/null 2>&1)
    local holder=$!
    timeout 30 "${prog[@]}" >"$out" 2>"$err" <&3
    rc=$?
    kill "$holder"
    expect 0 "$greeting" ""
}

case_stdin_terminal() {
    need_pty
    # A pseudo-terminal held open that never speaks: reading it would block.
    python3 -c '
import pty, subprocess, sys
master, slave = pty.openpty()
try:
    sys.exit(subprocess.run(sys.argv[1:], stdin=slave, timeout=30).returncode)
except subprocess.TimeoutExpired:
    sys.exit("still running after 30 s: st waited for its terminal")
' "${prog[@]}" >"$out" 2>"$err"
    rc=$?
    expect 0 "$greeting" ""
}

case_env_empty() {
    # No environment at all, not even PATH or HOME: st needs none.
    if ((windows)); then
        # wine itself needs its prefix, and the TMPDIR where its server
        # lives; the Windows program gets nothing else.
        env -i WINEPREFIX="${WINEPREFIX:-}" TMPDIR="${TMPDIR:-}" WINEDEBUG=-all "${prog[@]}" >"$out" 2>"$err"
    else
        env -i "${prog[@]}" >"$out" 2>"$err"
    fi
    rc=$?
    expect 0 "$greeting" ""
}

case_env_locale() {
    # st reads no environment: locales that are not installed or do not
    # exist at all, and a variable that changes other tools, change nothing.
    # env sets them for st alone: bash would try to load the locales itself.
    env LC_ALL=tr_TR.UTF-8 LANG=ja_JP.EUC-JP LC_CTYPE=xx_XX.bogus POSIXLY_CORRECT=1 \
        "${prog[@]}" >"$out" 2>"$err"
    rc=$?
    expect 0 "$greeting" ""
}

case_write_full() {
    st >/dev/full
    expect 1 "" "st: write error: No space left on device$nl"
}

case_write_full_locale() {
    german
    # The program reads no locale: the greeting and the diagnostic stay the
    # same in a real German one.
    "${de[@]}" "${prog[@]}" >"$out" 2>"$err"
    rc=$?
    expect 0 "$greeting" ""
    "${de[@]}" "${prog[@]}" >/dev/full 2>"$err"
    rc=$?
    : >"$out"
    expect 1 "" "st: write error: No space left on device$nl"
}

case_write_full_stderr_full() {
    "${prog[@]}" >/dev/full 2>/dev/full
    rc=$?
    expect 1 "" ""
}

case_write_closed() {
    st >&-
    expect 1 "" "st: write error: Bad file descriptor$nl"
}

case_write_closed_stderr_closed() {
    "${prog[@]}" >&- 2>&-
    rc=$?
    expect 1 "" ""
}

case_write_readonly() {
    st 1<"$out"
    expect 1 "" "st: write error: Bad file descriptor$nl"
}

# Signals: st installs no handler, so how a failed write ends depends on the
# disposition and the mask it inherits. Each signal has three cases: one with
# st at the default, as users have it, one with the signal ignored, as some
# services and shells start their children, and one with it blocked, as a
# parent that blocks it leaves it to a child it starts.

# signal_bit SIG MASKNAME: whether SIG is set in the mask MASKNAME (SigIgn,
# SigBlk) that a program started from here inherits, as Linux shows it in
# /proc; fails where it cannot tell.
signal_bit() {
    local field mask=
    while read -r field mask; do
        [[ $field == "$2:" ]] && break
        mask=
    done < <(cat /proc/self/status 2>/dev/null)
    [[ $mask =~ ^[0-9a-f]+$ ]] || return 2
    (((0x$mask >> ($(kill -l "$1") - 1)) & 1))
}

# at_default SIG: sets $default to the command words that start st with SIG
# at its default action. Where st already inherits that, as users have it,
# none are needed: the case then needs no tool. A signal that this shell was
# given ignored, it cannot reset (POSIX): env --default-signal can; without
# it the case is skipped.
at_default() {
    default=()
    signal_bit "$1" SigBlk && skip "SIG$1 is blocked here, so it cannot end st"
    signal_bit "$1" SigIgn
    case $? in
    1) return ;;
    0) local why="SIG$1 is ignored here" ;;
    *) local why="no /proc/self/status tells whether SIG$1 is ignored here" ;;
    esac
    env --default-signal="$1" true 2>/dev/null ||
        skip "$why, and env lacks --default-signal (coreutils 8.31) to reset it"
    default=(env --default-signal="$1")
}

# blocked SIG: sets $blocked to the command words that start st with SIG
# blocked, which no shell can do: env --block-signal can; without it the case
# is skipped.
blocked() {
    env --block-signal="$1" true 2>/dev/null ||
        skip "env lacks --block-signal (coreutils 8.31) to block SIG$1"
    blocked=(env --block-signal="$1")
}

case_write_pipe_sigpipe_default() {
    at_default PIPE
    pipe_without_reader
    "${default[@]}" "${prog[@]}" >&4 2>"$err"
    rc=$?
    expect $((128 + $(kill -l PIPE))) "" ""
}

case_write_pipe_sigpipe_ignored() {
    pipe_without_reader
    # Ignored, the signal becomes EPIPE, a write error like any other; a
    # subshell ignores it with the shell's own trap, and st inherits that.
    (trap '' PIPE && exec "${prog[@]}") >&4 2>"$err"
    rc=$?
    expect 1 "" "st: write error: Broken pipe$nl"
}

case_write_pipe_sigpipe_blocked() {
    blocked PIPE
    pipe_without_reader
    # Blocked, the signal stays pending and the write fails with EPIPE.
    "${blocked[@]}" "${prog[@]}" >&4 2>"$err"
    rc=$?
    expect 1 "" "st: write error: Broken pipe$nl"
}

# A 5-byte file size limit lets the first write through cut short; the write
# of the rest then raises SIGXFSZ. The limit on core files keeps that
# signal's default action, a core dump, from leaving one behind; stderr goes
# through a pipe, which the file size limit does not cap.
case_write_partial_sigxfsz_default() {
    need prlimit util-linux
    at_default XFSZ
    "${default[@]}" prlimit --core=0 --fsize=5 "${prog[@]}" 2>&1 >"$out" | cat >"$err"
    rc=${PIPESTATUS[0]}
    expect $((128 + $(kill -l XFSZ))) "${greeting:0:5}" ""
}

case_write_partial_sigxfsz_ignored() {
    need prlimit util-linux
    # Ignored, the signal becomes EFBIG, reported once the write fails.
    (trap '' XFSZ && exec prlimit --fsize=5 "${prog[@]}") 2>&1 >"$out" | cat >"$err"
    rc=${PIPESTATUS[0]}
    expect 1 "${greeting:0:5}" "st: write error: File too large$nl"
}

case_write_partial_sigxfsz_blocked() {
    need prlimit util-linux
    blocked XFSZ
    # Blocked, the signal stays pending and the write fails with EFBIG.
    "${blocked[@]}" prlimit --fsize=5 "${prog[@]}" 2>&1 >"$out" | cat >"$err"
    rc=${PIPESTATUS[0]}
    expect 1 "${greeting:0:5}" "st: write error: File too large$nl"
}

case_write_error_eio() {
    inject write EIO
    expect 1 "" "st: write error: Input/output error$nl"
    # Nothing is retried: one attempt to write the greeting, no more.
    local writes=0 line
    while IFS= read -r line; do
        [[ $line == 'write(1,'* ]] && ((writes += 1))
    done <"$tmp/trace"
    ((writes == 1)) || fail "$writes writes to stdout, expected one: $(cat "$tmp/trace")"
}

# Errors that arrive only when the file is closed, as on NFS or with quotas:
# the greeting was written, yet it is not safely out.
case_close_error_eio() {
    inject close EIO
    expect 1 "$greeting" "st: write error: Input/output error$nl"
}

case_close_error_edquot() {
    inject close EDQUOT
    expect 1 "$greeting" "st: write error: Disk quota exceeded$nl"
}

# cannot_run: why the emulator that starts st here (the words of prog before
# the program: qemu-user, wine) cannot run it, or nothing. It is looked for at
# each run, so that one installed after configuring is used at once.
cannot_run() {
    ((${#prog[@]} > 1)) || return 0
    local emulator=${prog[0]##*/} package='' said
    case $emulator in
    qemu-*) package="Debian package qemu-user-static" ;;
    wine*) package="Debian packages wine and wine64" ;;
    esac
    command -v "${prog[0]}" >/dev/null ||
        { echo "st runs here only under $emulator, which is not installed${package:+ ($package)}"; return; }
    # Debian's wine without its wine64 cannot start a 64-bit program, nor can
    # a qemu-user built for another machine start at all.
    if ! said=$(WINEDEBUG=-all "${prog[0]}" --version 2>&1); then
        said=$(tr -s ' \t\r\n' '    ' <<<"$said")
        echo "st runs here only under $emulator, which cannot start here: ${said% } ($package)"
    fi
}

# start_wine: makes wine's prefix, then starts the wine server that the cases
# share, and stays up until wine-server-stop ends it (-k). Debian's wineserver
# ends as soon as no Windows program runs (-p0): left to itself, it would end
# between two cases, and a case that starts st as it ends would find it
# closing ("wine client error:0: recvmsg: Connection reset by peer", status 1)
# or start another one, with the prefix's programs (wineboot, services.exe...).
# What wine says goes to files in TMPDIR, shown if it fails: a program wine
# starts keeps the stderr it is given, and ctest waits until a test's output
# is closed by every process that holds it.
start_wine() {
    local server log=${TMPDIR:-/tmp}/wine-start.log server_log=${TMPDIR:-/tmp}/wineserver.log
    server=$(command -v wineserver) ||
        fail "wineserver is not installed (Debian package wine): the cases cannot share a wine server"
    # One that a run stopped before wine-server-stop left, in this prefix.
    "$server" -k 2>/dev/null
    "${prog[@]}" >/dev/null 2>"$log" ||
        fail "the first run of ${prog[*]}, which makes the wine prefix, failed, status $?; wine said: $(show "$log")"
    # That run's server ends once the prefix's set-up has.
    "$server" -w || fail "wineserver -w failed, status $?"
    # Persistent, but for a minute at most once the last program has ended,
    # should wine-server-stop never run (ctest --stop-on-failure).
    "$server" -p60 2>"$server_log" ||
        fail "wineserver -p60 failed, status $?; it said: $(show "$server_log")"
    # The prefix's programs start again under the new server, here rather
    # than in the first case.
    "${prog[@]}" >/dev/null 2>"$log" ||
        fail "the second run of ${prog[*]}, the first under the cases' wine server, failed, status $?; wine said: $(show "$log")"
}

usage="usage: cases.sh --list SYSTEM | cases.sh [--as TEST] NAME SYSTEM COMMAND... | cases.sh --start SYSTEM COMMAND... | cases.sh --cannot-run SYSTEM COMMAND..."
case ${1-} in
--list)
    (($# == 2)) || { echo "$usage" >&2; exit 2; }
    lacks=" ${windows_lacks[*]} "
    while read -r _ _ function; do
        [[ $function == case_* ]] || continue
        name=${function#case_}
        name=${name//_/-}
        [[ $2 == Windows && $lacks == *" $name "* ]] || printf '%s\n' "$name"
    done < <(declare -F)
    # A name left behind by a renamed case would let the case run on Windows.
    for name in $lacks; do
        declare -F "case_${name//-/_}" >/dev/null || { echo "windows_lacks names no case: $name" >&2; exit 2; }
    done
    exit
    ;;
--as)
    (($# >= 2)) || { echo "$usage" >&2; exit 2; }
    label=$2
    shift 2
    ;;
esac
(($# >= 3)) || { echo "$usage" >&2; exit 2; }
name=$1 system=$2
label=${label:-$name}
shift 2
prog=("$@")

if [[ $name == --cannot-run ]]; then
    cannot_run
    exit
fi
why=$(cannot_run)
[[ -z $why ]] || skip "$why"
# The emulator by its path: a case may run it with no PATH (env -i).
((${#prog[@]} == 1)) || prog[0]=$(command -v "${prog[0]}")
if [[ $name == --start ]]; then
    if [[ ${prog[0]##*/} == wine* ]]; then
        start_wine
    else
        "${prog[@]}" >/dev/null || fail "the first run of ${prog[*]} failed, status $?"
    fi
    exit
fi
run=case_${name//-/_}
declare -F "$run" >/dev/null || fail "no such case"

windows=0
[[ $system == Windows ]] && windows=1
# A Windows program writes its line feeds in text mode, as CR LF.
nl=$'\n'
((windows)) && nl=$'\r\n'
greeting="$nl Hi pelun!"

tmp=$(mktemp -d 2>&1) || fail "cannot make a folder for the case's files: $tmp"
trap 'rm -rf "$tmp"' EXIT
# A full disk where the case keeps its files is named as such, not taken for
# a fault of st.
said=$(head -c 65536 /dev/zero 2>&1 >"$tmp/room") ||
    fail "no room for the case's files in $tmp: $said"
rm -f "$tmp/room"
out=$tmp/out
err=$tmp/err
: >"$out"
: >"$err"

"$run"
