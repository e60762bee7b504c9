#!/usr/bin/env bash
# The test suite on userlands other than Debian's GNU one: every test must
# pass or skip saying why, and none may fail for want of a tool or option.
#   - BusyBox: Debian's busybox, each of its applets first in PATH, as on
#     Alpine;
#   - an env without the signal options that came in coreutils 8.31 (RHEL 8
#     has 8.30): it refuses them as that env does;
#   - the cases that need a signal at its default action, run alone with
#     SIGPIPE and SIGXFSZ ignored by their parent, as some services and
#     shells start their children (ctest itself starts every test with each
#     signal at its default, so this is the one way to get there): with that
#     older env they skip, saying why; with this machine's env they pass;
#     and the two cases with the signal ignored, which need no env option,
#     pass with the older one.
#   checks/userlands.sh BUILD_DIR
# BUILD_DIR is a native build of st with its tests. Needs busybox; no root.
set -euo pipefail
(($# == 1)) || { echo "usage: checks/userlands.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

fail() { printf 'FAIL userlands: %s\n' "$*" >&2; exit 1; }
say() { printf 'userlands: %s\n' "$*"; }

[[ -x $build/st && -z $(st_cache "$build" ST_QEMU) ]] || fail "$build is not a native build of st"
tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT

bb=$(st_busybox_bin "$tmp/busybox") || fail "no BusyBox userland (Debian package busybox)"
mkdir "$tmp/oldenv"
cat >"$tmp/oldenv/env" <<'EOF'
#!/bin/sh
# env as coreutils 8.30 has it: no signal options.
for arg; do
    case $arg in
    --default-signal* | --ignore-signal* | --block-signal* | --list-signal-handling)
        printf "env: unrecognized option '%s'\nTry 'env --help' for more information.\n" "$arg" >&2
        exit 125 ;;
    esac
done
exec /usr/bin/env "$@"
EOF
chmod 755 "$tmp/oldenv/env"
PATH=$tmp/oldenv:$PATH env --default-signal=PIPE true 2>/dev/null && fail "the stand-in env took --default-signal"

# suite NAME PATH: the whole suite, in parallel, with PATH.
suite() {
    say "$1:"
    PATH=$2 ctest --test-dir "$build" --output-on-failure -j"$(nproc)" >"$tmp/ctest.log" 2>&1 || true
    st_ctest_verdict "$tmp/ctest.log" "$build" ||
        fail "$1: $(grep -E '^FAIL |\*\*\*' "$tmp/ctest.log")"
}
suite "BusyBox first in PATH" "$bb:$PATH"
suite "an env without signal options" "$tmp/oldenv:$PATH"

# alone CASE PATH: runs one case with SIGPIPE and SIGXFSZ ignored, as its
# parent's trap sets them; its status is in $rc, what it said in case.log.
src=$(st_cache "$build" st_SOURCE_DIR)
alone() {
    # shellcheck disable=SC2016 # expanded by that shell
    PATH=$2 bash -c 'trap "" PIPE XFSZ && exec bash "$@"' bash \
        "$src/tests/cases.sh" "$1" Linux "$build/st" >"$tmp/case.log" 2>&1 && rc=0 || rc=$?
}
for case in write-pipe-sigpipe-default write-partial-sigxfsz-default; do
    alone "$case" "$tmp/oldenv:$PATH"
    ((rc == 77)) && grep -q "^SKIP $case: SIG[A-Z]* is ignored here, and env lacks --default-signal" "$tmp/case.log" ||
        fail "$case, its signal ignored, with an env that cannot reset it: status $rc, expected a skip: $(cat "$tmp/case.log")"
    say "signals ignored, an env without signal options: $(cat "$tmp/case.log")"
    alone "$case" "$PATH"
    ((rc == 0)) || fail "$case, its signal ignored, with env --default-signal: status $rc: $(cat "$tmp/case.log")"
    say "signals ignored, this machine's env: $case passed"
done
for case in write-pipe-sigpipe-ignored write-partial-sigxfsz-ignored; do
    alone "$case" "$tmp/oldenv:$PATH"
    ((rc == 0)) || fail "$case, its signal ignored by its parent: status $rc: $(cat "$tmp/case.log")"
    say "signals ignored, an env without signal options: $case passed"
done
