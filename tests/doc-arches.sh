#!/usr/bin/env bash
# INSTALL.md's table of which file to take for which processor must say what
# packaging/arches, the table the packages are named from, says: a row for
# each of its lines, in its order, with the same Debian, RPM, Arch and tarball
# names ("none" in INSTALL.md where packaging/arches has "-"). Every package
# INSTALL.md names elsewhere, such as st_*_amd64.deb, must be one of a
# processor in that table, which CMake, the one that runs the tests, reads.
#   doc-arches.sh SOURCE_DIR CMAKE
set -u
src=$1
# shellcheck source=tools/lib.sh
. "$src/tools/lib.sh"
# shellcheck disable=SC2034 # st_arch_table runs it
st_cmake=$2
fail() { printf 'FAIL doc-arches: %s\n' "$*" >&2; exit 1; }

# The first word of the Debian, RPM, Arch and tarball cells of each row of
# INSTALL.md's table; the names of packages in the rest of the page.
section=
doc=()
named=()
set -f
shopt -s extglob
while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == '## '* ]]; then
        section=$line
        continue
    fi
    if [[ $section == "## Which file for which processor" && $line == '| '* &&
        ! $line =~ ^\|\ (processor|---) ]]; then
        IFS='|' read -ra cells <<<"$line"
        row=()
        for i in 2 3 4 5; do
            read -r word _ <<<"${cells[i]}"
            row+=("$word")
        done
        doc+=("${row[*]}")
        continue
    fi
    for word in $line; do
        word=${word//[\`\"\'(),:;]/}
        word=${word%%+(.)}
        # Each kind's processor is its own group: 2 deb, 3 rpm, 4 zst, 5 gz.
        if [[ $word =~ (st_[^_]*_([A-Za-z0-9]+)\.deb|st-pelun-[^/]*\.([A-Za-z0-9_]+)\.rpm|st-pelun-[^/]*-([A-Za-z0-9_]+)\.pkg\.tar\.zst|st-[^/]*-linux-([A-Za-z0-9_]+)\.tar\.gz)$ ]]; then
            for kind in 2:deb 3:rpm 4:zst 5:gz; do
                arch=${BASH_REMATCH[${kind%:*}]}
                [[ -z $arch ]] || named+=("${kind#*:} $arch ${BASH_REMATCH[1]}")
            done
        fi
    done
done <"$src/INSTALL.md"
set +f
((${#doc[@]})) || fail "INSTALL.md has no table under '## Which file for which processor'"

arches=$(st_arch_table debian rpm arch uname) || fail "$arches"
mapfile -t lines <<<"$arches"
table=()
declare -A known
for line in "${lines[@]}"; do
    IFS=$'\t' read -ra names <<<"$line"
    for i in "${!names[@]}"; do
        [[ ${names[i]} != - ]] || names[i]=none
    done
    table+=("${names[*]}")
    known[deb:${names[0]}]=1 known[rpm:${names[1]}]=1 known[zst:${names[2]}]=1 known[gz:${names[3]}]=1
done

if [[ ${doc[*]} != "${table[*]}" || ${#doc[@]} != "${#table[@]}" ]]; then
    diff=()
    for ((i = 0; i < ${#doc[@]} || i < ${#table[@]}; i++)); do
        [[ ${table[i]-} == "${doc[i]-}" ]] ||
            diff+=("row $((i + 1)): packaging/arches: ${table[i]-none}" "row $((i + 1)): INSTALL.md: ${doc[i]-none}")
    done
    fail "INSTALL.md's table (Debian, RPM, Arch, tarball) disagrees with packaging/arches:
$(printf '%s\n' "${diff[@]}")"
fi

# A name written with a placeholder for the processor (st_*_ARCH.deb) names
# none.
for entry in "${named[@]}"; do
    read -r kind arch name <<<"$entry"
    [[ $arch == ARCH || -n ${known[$kind:$arch]-} ]] ||
        fail "INSTALL.md names $name, the package of a processor that packaging/arches does not list"
done
echo "doc-arches: INSTALL.md names each of the ${#table[@]} processors as packaging/arches does," \
    "and ${#named[@]} packages of them elsewhere"
