#!/usr/bin/env bash
# Installs the build tree into a throw-away prefix, checks that exactly the
# program and its manual page land there, and runs the installed program.
#   install.sh CMAKE BUILD_DIR PROGRAM_FILE_NAME [EMULATOR...]
set -u
cmake=$1 build=$2 name=$3
shift 3

fail() { printf 'FAIL install: %s\n' "$*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cmake" --install "$build" --prefix "$tmp/prefix" || fail "cmake --install failed"
installed=$(cd "$tmp/prefix" && find . -type f | sort)
expected=$(printf './bin/%s\n./share/man/man1/st.1' "$name")
[[ $installed == "$expected" ]] || fail "installed [$installed], expected [$expected]"
[[ -x $tmp/prefix/bin/$name ]] || fail "bin/$name is not executable"

exec bash "$(dirname "$0")/cases.sh" stdout-file "$@" "$tmp/prefix/bin/$name"
