# What tools/release.sh needs and the checks, .ci/run and tests/doc-arches.sh
# share with it, each written once: the table of processors, the cross
# compiler's package, the ELF check, rpm's home and rpmlint's verdict.
# What only the checks share is in checks/lib.sh, which loads this.
# Sourced by bash scripts of this tree:
#   . "$(dirname "$0")/../tools/lib.sh"
# shellcheck shell=bash

# CDPATH would make cd print the folder too.
st_root=$(CDPATH='' cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# st_arch_table NAME...: packaging/arches, the table of processors, read by
# the rule its head gives: for each processor, its values in the columns
# NAME..., in that order, on one line, a tab between them. Read each line
# with
#   IFS=$'\t' read -r triple qemu <<<"$line"
# Where a line does not fit the table, or its first line does not name each
# column NAME, it prints nothing but why, on stderr, and fails; so read the
# table into a variable first, where the failure is seen,
#   table=$(st_arch_table triple qemu 2>&1) || ...
# and not through a pipe or < <(...), where it is lost. Bash alone, as the
# tests read it too. CMake's reader, packaging/arches.cmake, keeps the same
# rule and says the same words: checks/configure.sh gives both the same
# spoiled tables.
st_arch_table() {
    local line header=() cells=() index=() name i j row rows=''
    # Bytes, as CMake reads them, whatever the caller's locale: in UTF-8, =~
    # fails on a line that holds a byte that is not UTF-8.
    local LC_ALL=C
    # A value is words with single spaces between them; two or more spaces,
    # or a tab, end it.
    local value=$'^[ \t]*([^ \t]+( [^ \t]+)*)(.*)$' blank=$'^[ \t]*$'
    # A NUL byte, which bash cannot hold, and CMake cuts a value at.
    if IFS= read -r -d '' _; then
        echo "packaging/arches holds a NUL byte" >&2
        return 1
    fi <"$st_root/packaging/arches"
    while IFS= read -r line || [[ -n $line ]]; do
        while [[ $line == *$'\r' ]]; do line=${line%$'\r'}; done
        [[ $line == '#'* || $line =~ $blank ]] && continue
        cells=()
        while [[ $line =~ $value ]]; do
            cells+=("${BASH_REMATCH[1]}")
            line=${BASH_REMATCH[3]}
        done
        if ((${#header[@]} == 0)); then
            # The first line names the columns: each once, each NAME among
            # them.
            header=("${cells[@]}")
            for ((i = 0; i < ${#header[@]}; i++)); do
                for ((j = 0; j < i; j++)); do
                    [[ ${header[i]} != "${header[j]}" ]] ||
                        { echo "packaging/arches names the column ${header[i]} twice in its first line" >&2; return 1; }
                done
            done
            for name; do
                for i in "${!header[@]}"; do
                    [[ ${header[i]} == "$name" ]] && break
                done
                [[ ${header[i]} == "$name" ]] ||
                    { echo "packaging/arches has no column $name: its first line names ${header[*]}" >&2; return 1; }
                index+=("$i")
            done
            continue
        fi
        ((${#cells[@]} == ${#header[@]})) || {
            echo "packaging/arches: a line with ${#cells[@]} values where its first line names" \
                "${#header[@]} columns (two or more spaces separate them): ${cells[*]}" >&2
            return 1
        }
        row=
        for i in "${index[@]}"; do
            row+=${row:+$'\t'}${cells[i]}
        done
        rows+=$row$'\n'
    done <"$st_root/packaging/arches"
    [[ -n $rows ]] || { echo "packaging/arches lists no processor" >&2; return 1; }
    printf '%s' "$rows"
}

# st_cross_package TRIPLE: Debian's package of the cross compiler for TRIPLE.
st_cross_package() { printf 'g++-%s\n' "${1//_/-}"; }

# st_elf PROGRAM: what readelf says of PROGRAM, on one line, as the table's
# elf column matches it: Class, Data, Machine and Flags, then Tag_CPU_arch
# where the processor has one ("ELF32 little endian ARM 0x5000400, Version5
# EABI, hard-float ABI Tag_CPU_arch: v7").
st_elf() {
    local header tag
    header=$(readelf -h "$1" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | paste -sd ' ') &&
        [[ -n $header ]] || return 1
    header=${header/2\'s complement, /}
    tag=$(readelf -A "$1" 2>/dev/null | sed -n 's/^ *\(Tag_CPU_arch: .*\)$/\1/p' | head -n 1)
    printf '%s\n' "$header${tag:+ $tag}"
}

# st_rpm_home DIR: makes and prints a throw-away home in DIR for rpm and
# rpmlint, so that the machine's own rpm database and the user's home stay
# untouched: Debian's rpm keeps its database in ~/.rpmdb and makes it even to
# read a package file, and rpmlint writes ~/.config. The database is DIR/rpmdb.
st_rpm_home() {
    mkdir -p "$1/home" && printf '%%_dbpath %s\n' "$1/rpmdb" >"$1/home/.rpmmacros" &&
        printf '%s\n' "$1/home"
}

# st_rpmlint HOME RPM: rpmlint with st's configuration, run in HOME (made by
# st_rpm_home); it prints the report and fails on any error or warning
# (rpmlint itself exits 0 on warnings) or when it did not read the
# configuration.
st_rpmlint() {
    local config=$st_root/packaging/rpm/rpmlint.toml report
    report=$(HOME=$1 rpmlint -c "$config" "$2" 2>&1)
    printf '%s\n' "$report"
    grep -qF "$config" <<<"$report" || { echo "rpmlint did not read $config" >&2; return 1; }
    grep -q ' 0 errors, 0 warnings,' <<<"$report"
}
