#!/usr/bin/env bash
# Runs one test case against st, from outside, the way a shell script meets it.
#   cases.sh CASE COMMAND...
# COMMAND starts st: the program's path, after an emulator (wine) if there is one.
# Exit 0: passed; 77: skipped (the case cannot exist on that platform); else failed.
set -u

name=$1
shift
prog=("$@")

windows=0
[[ ${prog[-1]} == *.exe ]] && windows=1

# A Windows program writes its line feeds in text mode, as CR LF.
nl=$'\n'
((windows)) && nl=$'\r\n'
greeting="$nl Hi pelun!"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/out
err=$tmp/err
: >"$out"
: >"$err"

fail() { printf 'FAIL %s: %s\n' "$name" "$*" >&2; exit 1; }
skip() { printf 'SKIP %s: %s\n' "$name" "$*"; exit 77; }
not_on_windows() { ((windows == 0)) || skip "$*"; }
show() { od -An -c | tr -s ' ' | sed 's/^ //'; }

# st [ARGS...]: runs the program with stderr to $err and the status in $rc;
# the caller's redirections decide stdin and stdout.
st() {
    "${prog[@]}" "$@" 2>"$err"
    rc=$?
}

# expect STATUS STDOUT STDERR: the run's exact status, stdout bytes and stderr.
expect() {
    [[ $rc == "$1" ]] || fail "exit status $rc, expected $1; stderr: $(cat "$err")"
    printf %s "$2" | cmp -s - "$out" ||
        fail "stdout [$(show <"$out")], expected [$(printf %s "$2" | show)]"
    printf %s "$3" | cmp -s - "$err" ||
        fail "stderr [$(cat "$err")], expected [$3]"
}

# A write end of a pipe whose reader is gone before st starts: the FIFO is
# opened read-write to get past the blocking open, then the reader is closed.
pipe_without_reader() {
    mkfifo "$tmp/fifo"
    exec 3<>"$tmp/fifo" 4>"$tmp/fifo" 3<&-
}

case $name in
stdout-file)
    st >"$out"
    expect 0 "$greeting" ""
    ;;
stdout-append-twice)
    st >>"$out" && st >>"$out"
    expect 0 "$greeting$greeting" ""
    ;;
stdout-pipe)
    "${prog[@]}" 2>"$err" | cat >"$out"
    rc=${PIPESTATUS[0]}
    expect 0 "$greeting" ""
    ;;
stdout-terminal)
    not_on_windows "a Windows console is not a pseudo-terminal"
    command -v script >/dev/null || skip "util-linux script is not installed"
    # The terminal turns the line feed into CR LF; nothing may follow the "!",
    # and stderr, which shares the terminal, must stay silent.
    script -qec "$(printf '%q ' "${prog[@]}")" /dev/null </dev/null >"$out" 2>"$err"
    rc=$?
    expect 0 $'\r\n Hi pelun!' ""
    ;;
args-*)
    case $name in
    args-none) args=() ;;
    args-several) args=(one two three four) ;;
    args-empty) args=('' '' '') ;;
    args-options) args=(--help -h --version -V -v - -- -x --output=/dev/null) ;;
    args-newline) args=($'two\nlines' $'\n' $'\r\n') ;;
    args-bad-utf8) args=($'\xff\xfe' $'\xc3(' $'\xed\xa0\x80' $'\x80') ;;
    # A Windows command line holds at most 32767 characters.
    args-long) args=("$(head -c $((windows ? 30000 : 120000)) /dev/zero | tr '\0' x)") ;;
    args-many) mapfile -t args < <(seq $((windows ? 3000 : 30000))) ;;
    *) fail "no such case" ;;
    esac
    st "${args[@]}" >"$out"
    expect 0 "$greeting" ""
    ;;
stdin-closed)
    st >"$out" <&-
    expect 0 "$greeting" ""
    ;;
stdin-null)
    st >"$out" </dev/null
    expect 0 "$greeting" ""
    ;;
stdin-open-empty-pipe)
    # The writer stays open and sends nothing: reading would block for good.
    exec 3< <(exec sleep 120 >/dev/null 2>&1)
    holder=$!
    timeout 30 "${prog[@]}" >"$out" 2>"$err" <&3
    rc=$?
    kill "$holder"
    expect 0 "$greeting" ""
    ;;
env-empty)
    if ((windows)); then
        # wine itself needs its prefix; the Windows program gets nothing else.
        env -i WINEPREFIX="${WINEPREFIX:-}" WINEDEBUG=-all "${prog[@]}" >"$out" 2>"$err"
    else
        env -i "${prog[@]}" >"$out" 2>"$err"
    fi
    rc=$?
    expect 0 "$greeting" ""
    ;;
env-locale)
    LC_ALL=tr_TR.UTF-8 LANG=ja_JP.EUC-JP LC_CTYPE=xx_XX.bogus POSIXLY_CORRECT=1 \
        st >"$out"
    expect 0 "$greeting" ""
    ;;
write-full)
    not_on_windows "Windows has no /dev/full"
    st >/dev/full
    expect 1 "" "st: write error: No space left on device$nl"
    ;;
write-full-locale)
    not_on_windows "Windows has no /dev/full"
    # The program reads no locale: the diagnostic stays the same everywhere.
    LC_ALL=de_DE.UTF-8 LANGUAGE=de st >/dev/full
    expect 1 "" "st: write error: No space left on device$nl"
    ;;
write-closed-stderr-closed)
    not_on_windows "with both closed, wine takes descriptors 1 and 2 for its own use"
    "${prog[@]}" >&- 2>&-
    rc=$?
    expect 1 "" ""
    ;;
write-full-stderr-full)
    not_on_windows "Windows has no /dev/full"
    "${prog[@]}" >/dev/full 2>/dev/full
    rc=$?
    expect 1 "" ""
    ;;
write-closed)
    st >&-
    expect 1 "" "st: write error: Bad file descriptor$nl"
    ;;
write-readonly)
    st 1<"$out"
    expect 1 "" "st: write error: Bad file descriptor$nl"
    ;;
write-pipe-sigpipe-default)
    not_on_windows "Windows has no SIGPIPE"
    pipe_without_reader
    env --default-signal=PIPE "${prog[@]}" >&4 2>"$err"
    rc=$?
    expect $((128 + 13)) "" ""
    ;;
write-pipe-sigpipe-ignored)
    not_on_windows "Windows has no SIGPIPE"
    pipe_without_reader
    env --ignore-signal=PIPE "${prog[@]}" >&4 2>"$err"
    rc=$?
    expect 1 "" "st: write error: Broken pipe$nl"
    ;;
*)
    fail "no such case"
    ;;
esac
