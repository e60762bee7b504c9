#!/usr/bin/env bash
# Installs the build tree into a throw-away prefix, checks that exactly the
# program and its manual page land there, and runs the installed program.
#   install.sh CMAKE BUILD_DIR CONFIG PROGRAM_FILE_NAME SYSTEM [EMULATOR...]
set -u
cmake=$1 build=$2 config=$3 name=$4 system=$5
shift 5

fail() { printf 'FAIL install: %s\n' "$*" >&2; exit 1; }

tmp=$(mktemp -d 2>&1) || fail "cannot make a folder for the install: $tmp"
trap 'rm -rf "$tmp"' EXIT

"$cmake" --install "$build" --config "$config" --prefix "$tmp/prefix" >/dev/null ||
    fail "cmake --install failed"
# Every file under the prefix, by bash alone.
shopt -s globstar dotglob nullglob
installed=
for file in "$tmp/prefix"/**; do
    [[ -f $file && ! -L $file ]] && installed+=${installed:+ }${file#"$tmp/prefix/"}
done
expected="bin/$name share/man/man1/st.1"
[[ $installed == "$expected" ]] || fail "installed [$installed], expected [$expected]"
[[ -x $tmp/prefix/bin/$name ]] || fail "bin/$name is not executable"

bash "$(dirname "$0")/cases.sh" --as install stdout-file "$system" "$@" "$tmp/prefix/bin/$name"
