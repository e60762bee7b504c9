# What tools/release.sh needs and the checks, .ci/run and tests/doc-arches.sh
# share with it, each written once: the table of processors, the cross
# compiler's package, the ELF check, rpm's home and rpmlint's verdict.
# What only the checks share is in checks/lib.sh, which loads this.
# Sourced by bash scripts of this tree:
#   . "$(dirname "$0")/../tools/lib.sh"
# shellcheck shell=bash

# CDPATH would make cd print the folder too.
st_root=$(CDPATH='' cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# st_arch_table NAME...: packaging/arches, the table of processors, as its one
# reader, packaging/arches.cmake, reads it: for each processor, its values in
# the columns NAME..., in that order, on one line, a tab between them. Read
# each line with
#   IFS=$'\t' read -r triple qemu <<<"$line"
# Where the table breaks its rule, it prints why, on one line, and fails: read
# it into a variable first, where the failure is seen, and not through a pipe
# or < <(...), where it is lost:
#   table=$(st_arch_table triple qemu) || fail "$table"
# It runs st_cmake where the caller sets it (the tests give CMake's own),
# else cmake from the PATH, once, and reads only its standard output.
st_arch_table() {
    local IFS=';' cmake=${st_cmake:-cmake} rows
    command -v "$cmake" >/dev/null ||
        { echo "cmake is missing (Debian package cmake): it reads packaging/arches"; return 1; }
    rows=$("$cmake" -DCOLUMNS="$*" -P "$st_root/packaging/arches.cmake" 2>/dev/null) &&
        { printf '%s\n' "$rows"; return; }
    printf '%s\n' "${rows:-$cmake -P $st_root/packaging/arches.cmake failed before its reader could say why: run it to see what cmake says}"
    return 1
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
    tag=$(readelf -A "$1" 2>/dev/null | sed -n 's/^ *\(Tag_CPU_arch: .*\)$/\1/p' | sed -n 1p)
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
