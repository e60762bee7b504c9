#!/usr/bin/env bash
# Checks the RPM package of a build tree as Fedora or openSUSE would take it:
# rpmlint, then, each in a throw-away root with its own rpm database, rpm -i,
# st, rpm -V and rpm -e; then INSTALL.md's lines for dnf, zypper and rpm
# alone, as written, on this machine in a sandbox, with Debian's dnf and
# zypper (for a static package of its processor); then the clash with those
# distributions' st, a terminal emulator that also installs /usr/bin/st, in
# both orders, using a throw-away package of that name. The machine's own rpm
# database is never changed (the sandbox sees it only through an overlay);
# whatever the check makes, it removes again, also when it fails. Needs
# root, for the sandbox's mounts.
#   checks/rpm.sh BUILD_DIR
# A cross build's program runs under the build's own qemu-user.
set -euo pipefail
(($# == 1)) || { echo "usage: checks/rpm.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
src=$st_root
export LC_ALL=C # rpm's messages are matched below

fail() { printf 'FAIL rpm: %s\n' "$*" >&2; exit 1; }
emulator=$(st_emulator "$build") || fail "no emulator for $build"

for tool in cmake rpm rpmbuild rpmlint bsdtar readelf gzip dnf zypper; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done

# rpm and rpmlint get a throw-away home and database (st_rpm_home); installs
# name their root's own.
real_dbs() {
    ls -la --time-style=full-iso /var/lib/rpm "$HOME/.rpmdb" "$HOME/rpmbuild" /var/lib/dnf /var/cache/dnf \
        /etc/dnf /var/lib/zypp /var/cache/zypp /etc/zypp /run/zypp.pid 2>&1 || true
}
before=$(real_dbs)
real_home=$HOME
tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
HOME=$(st_rpm_home "$tmp") || fail "cannot make a home for rpm"
export HOME

rm -f "$build"/st-pelun-*.rpm
cmake --build "$build" --target rpm
pkgs=("$build"/st-pelun-*-1.*.rpm)
((${#pkgs[@]} == 1)) && [[ -f ${pkgs[0]} ]] || fail "expected one st-pelun-VERSION-1.ARCH.rpm, got: ${pkgs[*]}"
pkg=${pkgs[0]}
name=${pkg##*/}
rpm -qpi "$pkg"
rpm -qpl "$pkg"

qf() { rpm -qp --qf "$1" "$pkg"; }
[[ $(qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm') == "$name" ]] ||
    fail "$name says it is $(qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}')"
arch=$(qf '%{ARCH}')
nvra=${name%.rpm}
bsdtar -xOf "$pkg" ./usr/bin/st >"$tmp/packaged-st"

# Exactly these files, owners and modes: no build-id link, no debug file,
# no folder that other packages own.
files=$(qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]')
expected="-rwxr-xr-x root:root /usr/bin/st
drwxr-xr-x root:root /usr/share/doc/st-pelun
-rw-r--r-- root:root /usr/share/doc/st-pelun/NEWS.md
drwxr-xr-x root:root /usr/share/licenses/st-pelun
-rw-r--r-- root:root /usr/share/licenses/st-pelun/copyright
-rw-r--r-- root:root /usr/share/man/man1/st.1.gz"
[[ $files == "$expected" ]] || fail "$name holds other files: $(diff <(echo "$expected") <(echo "$files"))"

# It must never stand in for the other st, the way to replace it.
rpm -qp --conflicts "$pkg" | grep -x 'st' >/dev/null || fail "$name does not conflict with st"
rpm -qp --conflicts "$pkg" | grep -x '/usr/bin/st' >/dev/null || fail "$name does not conflict with /usr/bin/st"
! rpm -qp --provides "$pkg" | grep -E '^st( |$)' >/dev/null || fail "$name provides st: $(rpm -qp --provides "$pkg")"
[[ -z $(rpm -qp --obsoletes "$pkg") ]] || fail "$name obsoletes: $(rpm -qp --obsoletes "$pkg")"

# A static program needs nothing; a dynamic one needs what rpm's ELF
# dependency generator found, the C library among it.
requires=$(rpm -qp --requires "$pkg")
if readelf --dynamic "$build/st" | grep '(NEEDED)' >/dev/null; then
    grep -q '^libc\.so\.6' <<<"$requires" || fail "the dynamic $name does not require libc.so.6: $requires"
    static=false
else
    ! grep -qv '^rpmlib(' <<<"$requires" || fail "the static $name requires more than rpm itself: $requires"
    static=true
fi
# The package holds the tested program: a static one byte for byte, a
# dynamic one with the same code, stripped of its symbols.
if $static; then
    cmp "$tmp/packaged-st" "$build/st" || fail "$name does not hold the tested $build/st"
else
    cmp <(readelf --hex-dump=.text "$tmp/packaged-st") <(readelf --hex-dump=.text "$build/st") ||
        fail "$name holds other code than the tested $build/st"
    ! readelf -S "$tmp/packaged-st" | grep -F .symtab >/dev/null || fail "$name holds a program with a symbol table"
fi

st_rpmlint "$HOME" "$pkg" || fail "rpmlint found errors or warnings"

# The summary is project(DESCRIPTION); the description, packaging/description.
[[ $(qf '%{SUMMARY}') == "$(st_cache "$build" CMAKE_PROJECT_DESCRIPTION)" ]] ||
    fail "the summary '$(qf '%{SUMMARY}')' is not project(DESCRIPTION)"
qf '%{DESCRIPTION}\n' | cmp -s - "$src/packaging/description" || fail "the description is not packaging/description"

# A foreign package installs only when told to ignore its architecture.
install_opts=()
[[ $arch == "$(uname -m)" ]] || install_opts+=(--ignorearch)

# standin NAME VERSION PREAMBLE FILES: builds the throw-away noarch package
# $tmp/NAME-VERSION-1.noarch.rpm, whose %install writes FILES' content into
# /usr/bin/NAME, if FILES is not empty.
standin() {
    local dir=$tmp/build-$1
    mkdir "$dir"
    {
        printf '%s\n' "Name: $1" "Version: $2" 'Release: 1' "Summary: Stand-in $1 for checks/rpm.sh" \
            'License: LicenseRef-stand-in' 'BuildArch: noarch' "$3" '%description' \
            "A throw-away package of checks/rpm.sh." '%install'
        if [[ -n $4 ]]; then
            printf '%s\n' 'mkdir -p %{buildroot}/usr/bin' "cat >%{buildroot}/usr/bin/$1 <<'END'" "$4" 'END' \
                "chmod 755 %{buildroot}/usr/bin/$1" '%files' "/usr/bin/$1"
        else
            printf '%s\n' '%files'
        fi
    } >"$dir/$1.rpmspec"
    (cd "$dir" && rpmbuild -bb --quiet --define "_topdir $dir" --define "_tmppath $dir" \
        --define "_rpmdir $tmp" --define '_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm' \
        "$1.rpmspec") || fail "rpmbuild could not make the stand-in $1"
}

# The throw-away roots have no C library: for a dynamic program, a stand-in
# provides what rpm found it needs, so that rpm still checks every other
# dependency and conflict. It runs on the host's libraries, as the tests ran it.
base=()
if ! $static; then
    standin host-libraries 1 "$(grep -v '^rpmlib(' <<<"$requires" | sed 's/^/Provides: /')" ""
    base+=("$tmp/host-libraries-1-1.noarch.rpm")
fi

# new_root: a fresh root with an empty rpm database, and the base packages;
# in_root ARGS... runs rpm on it.
in_root() { rpm --root "$root" --dbpath /var/lib/rpm "$@"; }
new_root() {
    root=$(mktemp -d -p "$tmp" root.XXXXXX)
    rpm --root "$root" --dbpath /var/lib/rpm --initdb
    [[ -n $(ls -A "$root/var/lib/rpm") ]] || fail "rpm --initdb made no database in $root"
    ((${#base[@]} == 0)) || in_root -i "${base[@]}"
}

new_root
in_root -i "${install_opts[@]}" "$pkg"
[[ $(in_root -qf /usr/bin/st) == "$nvra" ]] || fail "/usr/bin/st belongs to: $(in_root -qf /usr/bin/st)"
${emulator:+"$emulator"} "$root/usr/bin/st" | cmp - <(printf '\n Hi pelun!') || fail "the installed st wrote the wrong bytes"
gzip -dc "$root/usr/share/man/man1/st.1.gz" | cmp - "$build/st.1" || fail "the installed manual page is not the built one"
cmp "$root/usr/share/doc/st-pelun/NEWS.md" "$src/NEWS.md" || fail "the installed NEWS.md is not the source's"
[[ $(in_root -qL st-pelun) == /usr/share/licenses/st-pelun/copyright ]] ||
    fail "the licence files are: $(in_root -qL st-pelun)"
cmp "$root/usr/share/licenses/st-pelun/copyright" "$src/packaging/copyright" ||
    fail "the installed copyright is not packaging/copyright"
in_root -V st-pelun || fail "rpm -V st-pelun: the installed files differ from the package"
in_root -e st-pelun
! in_root -q st-pelun >/dev/null || fail "st-pelun is still installed after rpm -e"
while read -r path; do
    [[ ! -e $root$path ]] || fail "$path is still there after rpm -e"
done < <(qf '[%{FILENAMES}\n]')
echo "rpm: built, linted, installed, verified, ran and removed $name"

# INSTALL.md's lines for Fedora, RHEL and openSUSE, as written, on this
# machine in a sandbox (st_sandbox), where a package of this processor can be
# installed: for dnf, zypper and rpm alone each, its install line, st; man st,
# and its remove line (dnf's the last line, the others' in that line's "or:").
# Debian's dnf and zypper stand in for Fedora's and openSUSE's. A dynamic
# package's Requires name libraries that only the distribution's rpm database
# knows, so only a static one is tried.
mapfile -t doc < <(st_doc_lines "$src/INSTALL.md" "Fedora, RHEL and openSUSE")
doc_run=$(printf '%s\n' "${doc[@]}" | grep -x 'st; man st' || true)
[[ -n $doc_run ]] || fail "INSTALL.md has no st; man st line for Fedora, RHEL and openSUSE: ${doc[*]}"
mkdir "$tmp/download"
cp "$pkg" "$tmp/download/"
# zypper reads its answers from /dev/tty, never stdin, and stops without a
# terminal: a file of yeses, bound over /dev/tty in the sandbox, types them.
printf 'y\n%.0s' {1..100} >"$tmp/answers"
# zypper's rpm database is /var/lib/rpm, never empty on a real system; left
# empty by zypper remove, libsolv (0.7.23) cannot read it again and zypper
# fails ("Failed to cache rpm database"): a stand-in package stays in it.
standin system 1 '' ''
printf -v zypper_setup 'rpm -i --dbpath /var/lib/rpm %q && mount --bind %q /dev/tty' \
    "$tmp/system-1-1.noarch.rpm" "$tmp/answers"
for manager in dnf zypper "rpm alone"; do
    case $manager in
    dnf) install='^sudo dnf install ' remove='^sudo dnf remove .*' setup=true ;;
    zypper) install='^sudo zypper install ' remove='sudo zypper remove [^,]*' setup=$zypper_setup ;;
    *) install='^sudo rpm -i ' remove='sudo rpm -e [^,]*$' setup=true ;;
    esac
    doc_install=$(printf '%s\n' "${doc[@]}" | grep "$install" || true)
    doc_remove=$(printf '%s\n' "${doc[@]}" | grep -o "$remove" || true)
    [[ -n $doc_install && -n $doc_remove ]] ||
        fail "INSTALL.md has no lines to install and remove st-pelun for $manager, [$install] and [$remove]: ${doc[*]}"
    glob=$(grep -o '[^ ]*\.rpm' <<<"$doc_install" || true)
    glob=${glob#./}
    # It names the package of one processor of the table, maybe not this one.
    st_doc_arch rpm "st-pelun-$(qf '%{VERSION}')-1.ARCH.rpm" "$glob" >/dev/null ||
        fail "INSTALL.md's line for $manager takes [$glob], the package of no processor in packaging/arches: $doc_install"
    # shellcheck disable=SC2053 # $glob is a pattern
    if [[ $name == $glob ]] && $static && [[ -z $emulator ]]; then
        st_doc_try --setup "$setup" "$tmp/doc-${manager// /-}" "$tmp/download" "$doc_install" "$doc_run" "$doc_remove" ||
            fail "INSTALL.md's lines for $manager do not install, run and remove $name"
        echo "rpm: INSTALL.md's lines for $manager installed, ran and removed $name:"
        printf '  %s\n' "$doc_install" "$doc_run" "$doc_remove"
    else
        echo "rpm: INSTALL.md's lines for $manager take $glob, a static one for this machine; $name: not run here"
    fi
done

# A stand-in for the other distributions' st, owning /usr/bin/st. Without
# AutoReq its script would need /bin/sh, which no empty root provides.
standin_script=$'#!/bin/sh\necho stand-in st'
standin st 0.9.2 'AutoReq: no' "$standin_script"
standin=$tmp/st-0.9.2-1.noarch.rpm
printf '%s\n' "$standin_script" >"$tmp/standin-st"

# owns PACKAGE: /usr/bin/st in the root is PACKAGE's, with its content, and
# the other st is not installed.
owns() {
    [[ $(in_root -qf /usr/bin/st) == "$1" ]] || fail "/usr/bin/st belongs to: $(in_root -qf /usr/bin/st)"
    if [[ $1 == st-0.9.2-1.noarch ]]; then
        cmp "$root/usr/bin/st" "$tmp/standin-st" || fail "/usr/bin/st is not the stand-in's"
        ! in_root -q st-pelun >/dev/null || fail "st-pelun is installed beside st"
    else
        cmp "$root/usr/bin/st" "$tmp/packaged-st" || fail "/usr/bin/st is not st-pelun's"
        ! in_root -q st >/dev/null || fail "st is installed beside st-pelun"
    fi
}
# refused FIRST SECOND [OPTIONS...]: with FIRST installed, rpm must refuse to
# add SECOND, as a conflict with the other st, and FIRST keeps /usr/bin/st.
refused() {
    local first=$1 second=$2 owner
    shift 2
    new_root
    if [[ $first == "$pkg" ]]; then in_root -i "${install_opts[@]}" "$first"; else in_root -i "$first"; fi
    owner=$(rpm -qp "$first")
    if in_root "$@" "$second" >"$tmp/rpm.log" 2>&1; then
        fail "rpm $* took $(basename "$second") with $(basename "$first") installed"
    fi
    cat "$tmp/rpm.log"
    # As written: a snapshot's version holds a ^, which a pattern would take.
    grep -qxF -e "$(printf '\t')st conflicts with (installed) $nvra" -e "$(printf '\t')st conflicts with $nvra" "$tmp/rpm.log" ||
        fail "rpm refused $(basename "$second"), but not as a conflict with st"
    owns "$owner"
}
refused "$pkg" "$standin" -i
refused "$standin" "$pkg" -i "${install_opts[@]}"
# The danger itself: an upgrade must not replace the other st either.
refused "$standin" "$pkg" -U "${install_opts[@]}"
# Once the other st is gone, st-pelun goes in.
in_root -e st
in_root -i "${install_opts[@]}" "$pkg"
owns "$nvra"
echo "rpm: rpm refuses st and st-pelun together, in both orders, and will not upgrade st to st-pelun"

rm -rf "$tmp"
HOME=$real_home
[[ $(real_dbs) == "$before" ]] || fail "the machine's rpm database changed: $(diff <(echo "$before") <(real_dbs))"
echo "rpm: built, linted, installed, verified, ran and removed $name; rpm refuses st and st-pelun together, in both orders"
