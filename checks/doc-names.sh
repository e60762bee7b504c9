#!/usr/bin/env bash
# Checks that every release file a doc names is a file of a real release:
# each name in the docs, the read-mes and the manual page that ends as an
# artefact does (.deb, .rpm, .pkg.tar.zst, .tar.gz, .zip), with `*`,
# VERSION, ARCH, X.Y.Z, @VERSION@ or @ARCH@ standing for any text, must match
# a file in RELEASE_DIR. A name written with the version of today
# (st_1.0.0_amd64.deb) matches today's release, and stops matching at the
# next one, so this check fails then, naming the doc to change; any other name
# that carries a version (a tarball's top folder, st-1.0.0/) fails at once.
# NEWS.md is history, and keeps its versions. Needs git, for the list of docs.
#   checks/doc-names.sh RELEASE_DIR
set -euo pipefail
(($# == 1)) || { echo "usage: checks/doc-names.sh RELEASE_DIR" >&2; exit 2; }
release=$(cd "$1" && pwd)
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

fail() { printf 'FAIL doc-names: %s\n' "$*" >&2; exit 1; }

cd "$st_root"
mapfile -t docs < <(git ls-files '*.md' 'packaging/*/README*' '*.1.in' | grep -vx NEWS.md)
((${#docs[@]} > 0)) || fail "no docs found in $st_root"
mapfile -t files < <(cd "$release" && ls)
((${#files[@]} > 0)) || fail "$release is empty"

checked=0
bad=()
for doc in "${docs[@]}"; do
    while IFS= read -r name; do
        pattern=$(sed -e 's/@VERSION@/*/g; s/@ARCH@/*/g; s/VERSION/*/g; s/ARCH/*/g; s/X\.Y\.Z/*/g' <<<"$name")
        found=false
        for file in "${files[@]}"; do
            # shellcheck disable=SC2053 # $pattern is a glob
            if [[ $file == $pattern ]]; then
                found=true
                break
            fi
        done
        $found || bad+=("$doc: $name")
        checked=$((checked + 1))
    done < <(grep -oE '\bst[-_][A-Za-z0-9_.*+@-]*\.(deb|rpm|pkg\.tar\.zst|tar\.gz|zip)\b' "$doc" | sort -u)
done
# Other names that carry a version, such as the source tarball's top folder.
while IFS= read -r hit; do
    bad+=("$hit")
done < <(grep -noE '\bst(-pelun)?[-_][0-9]+\.[0-9]+\.[0-9]+[A-Za-z0-9_.+-]*' "${docs[@]}" | grep -vE '\.(deb|rpm|pkg\.tar\.zst|tar\.gz|zip)$' || true)
((${#bad[@]} == 0)) || fail "names that go stale at the next release, matching no file of $release or naming a version (write VERSION or *):
$(printf '  %s\n' "${bad[@]}")"
echo "doc-names: all $checked names of release files in ${#docs[@]} docs match files of $release"
