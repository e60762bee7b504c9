#!/usr/bin/env bash
# Checks the Arch Linux package of a build tree as Arch would, on a Debian
# machine that has pacman but no namcap: first the package's contents and
# metadata (the checks below stand in for namcap, and makepkg, when installed,
# must pack the same files the same way); then pacman -U into a throw-away
# root, st (under the build's qemu-user for a foreign one), pacman -Qkk, -R;
# then INSTALL.md's lines for Arch, as written, on this machine in a sandbox
# (for a package of its processor); then the clash with the AUR's st, the
# terminal, which also owns /usr/bin/st, in both orders, using a throw-away
# package of that name. pacman wants root even for another root, so CI runs
# it, not ctest. All it makes is in temporary folders, removed also when it
# fails; the machine's own pacman database, cache, log and keyring are never
# changed (the sandbox works on overlays of them).
#   checks/archpkg.sh BUILD_DIR
set -euo pipefail
(($# == 1)) || { echo "usage: checks/archpkg.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

fail() { printf 'FAIL archpkg: %s\n' "$*" >&2; exit 1; }
ok() { printf 'archpkg: ok: %s\n' "$*"; }

((EUID == 0)) || fail "pacman -U needs root, even to install into a throw-away root"
for tool in cmake pacman bsdtar zstd gzip readelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
src=$(st_cache "$build" st_SOURCE_DIR)
version=$(st_cache "$build" CMAKE_PROJECT_VERSION)
program=$build/st
emulator=$(st_emulator "$build") || fail "no emulator for $build"
[[ -n $src && -n $version ]] || fail "$build is not a configured build tree of st"

# The machine's pacman state, which nothing here may change.
machine_state() {
    find /var/lib/pacman /var/cache/pacman /var/log/pacman.log /etc/pacman.d \
        -printf '%p %M %s %T@\n' 2>&1 || true
}
state_before=$(machine_state)
tmp=$(mktemp -d) || fail "mktemp failed"
mk=
trap 'rm -rf "$tmp" ${mk:+"$mk"}' EXIT

rm -f "$build"/st-pelun-*.pkg.tar.zst
cmake --build "$build" --target archpkg
pkgs=("$build"/st-pelun-*-*-*.pkg.tar.zst)
((${#pkgs[@]} == 1)) && [[ -f ${pkgs[0]} ]] || fail "expected one st-pelun-VERSION-1-ARCH.pkg.tar.zst, got: ${pkgs[*]}"
pkg=${pkgs[0]}
name=${pkg##*/}
[[ -x $program ]] || fail "the tested program $program is missing (a single-configuration build tree is needed)"
bsdtar -tvf "$pkg"
pkginfo=$(bsdtar -xOf "$pkg" .PKGINFO) || fail "$name holds no .PKGINFO"
printf '%s\n' "$pkginfo"

# ---- The checks that stand in for namcap ----
# zstd also unpacks gzip and xz: the frame's magic number tells.
[[ $(od -An -tx1 -N4 "$pkg" | tr -d ' ') == 28b52ffd ]] && zstd -tq "$pkg" ||
    fail "$name is not compressed by zstd"
# The package's date, and its version: the project's for a release; for a
# snapshot, a build between releases (its manual page dated "unreleased"),
# the last release's, ".r" and the time of the last commit, as Arch's
# packages built from git are versioned.
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    epoch=$SOURCE_DATE_EPOCH
elif [[ -e $src/.git ]]; then
    epoch=$(git -C "$src" log -1 --format=%ct)
else
    epoch=$(stat -c %Y "$src/CMakeLists.txt")
fi
if [[ $(head -n 1 "$build/st.1") == ".TH ST 1 unreleased "* ]]; then
    last=$(sed -n 's/^## \([0-9][0-9.]*\) (.*)$/\1/p' "$src/NEWS.md" | sed -n 1p)
    version=${last:-0}.r$(date -u -d "@$epoch" +%Y%m%d.%H%M%S)
fi
arch=${name#st-pelun-"$version"-1-}
arch=${arch%.pkg.tar.zst}
[[ $name == "st-pelun-$version-1-$arch.pkg.tar.zst" && $arch =~ ^[a-z0-9_]+$ ]] ||
    fail "$name is not named st-pelun-$version-1-ARCH.pkg.tar.zst"

# .PKGINFO: makepkg's fields in makepkg's order, and no others: a static st
# needs no depend, and must neither provide nor replace st.
field() { sed -n "s/^$1 = //p" <<<"$pkginfo"; }
keys=$(grep -v '^#' <<<"$pkginfo" | sed 's/ = .*//' | paste -sd ' ')
[[ $keys == "pkgname pkgbase pkgver pkgdesc builddate packager size arch license conflict" ]] ||
    fail ".PKGINFO has the fields: $keys"
! grep -v '^#' <<<"$pkginfo" | grep -v '^[a-z]* = [^ ]' >/dev/null || fail ".PKGINFO has a line that is not 'key = value'"
[[ $(field pkgname) == st-pelun && $(field pkgbase) == st-pelun ]] || fail "pkgname/pkgbase is not st-pelun"
[[ $(field pkgver) == "$version-1" ]] || fail "pkgver is $(field pkgver), not $version-1"
[[ $(field arch) == "$arch" ]] || fail "arch is $(field arch), the file name says $arch"
[[ $(field pkgdesc) == "$(st_cache "$build" CMAKE_PROJECT_DESCRIPTION)" ]] || fail "pkgdesc is not project(DESCRIPTION)"
[[ $(field conflict) == st ]] || fail "conflict is '$(field conflict)', not st"
[[ $(field packager) == "st developers <st@example.org>" ]] || fail "packager is $(field packager)"
[[ $(field license) =~ ^LicenseRef-[A-Za-z0-9.-]+$ ]] || fail "license $(field license) is not an SPDX LicenseRef"
[[ $(field builddate) == "$epoch" ]] || fail "builddate is $(field builddate), not the source's time $epoch"
ok ".PKGINFO: makepkg's fields in its order; st-pelun $version-1 for $arch, as named;" \
    "conflict = st, no provides or replaces; packager, $(field license), builddate $epoch"

x=$tmp/contents
mkdir "$x"
bsdtar -xpf "$pkg" -C "$x"
# Members: .MTREE and .PKGINFO (no install script, no .BUILDINFO), then only
# files under usr/, in byte order as makepkg sorts them.
bsdtar -tf "$pkg" | sed 's,/$,,' >"$tmp/members"
[[ $(sed -n '1,2p' "$tmp/members" | paste -sd ' ') == ".MTREE .PKGINFO" ]] || fail "the package does not start with .MTREE, .PKGINFO"
outside=$(sed 1,2d "$tmp/members" | grep -Ev '^usr(/|$)' || true)
[[ -z $outside ]] || fail "members outside usr/: $outside"
LC_ALL=C sort -c "$tmp/members" || fail "the members are not in byte order"
# Owners, modes, times: root, 755 folders and programs, 644 other files, all
# dated builddate.
while read -r mode _ uid gid _; do
    [[ $uid == 0 && $gid == 0 ]] || fail "a member is owned by $uid:$gid: $(bsdtar -tv --numeric-owner -f "$pkg" | grep -v ' 0 *0 ')"
    [[ $mode =~ ^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--)$ ]] || fail "a member has the mode $mode"
done < <(bsdtar -tv --numeric-owner -f "$pkg")
! bsdtar -tvf "$pkg" | awk '$3 != "root" || $4 != "root"' | grep . || fail "owner names other than root"
execs=$(find "$x" -type f -perm -u+x -printf '%P\n')
[[ $execs == usr/bin/st ]] || fail "the executable files are: $execs"
times=$(find "$x" -mindepth 1 -exec stat -c %Y {} + | sort -u | paste -sd ' ')
[[ $times == "$epoch" ]] || fail "the members are dated $times, not builddate $epoch"
ok "members: .MTREE, .PKGINFO, then only usr/, in byte order; all root:root, dated builddate;" \
    "folders and usr/bin/st 755, other files 644"
# The files, and the size that pacman reports as installed.
for file in usr/bin/st usr/share/man/man1/st.1.gz usr/share/doc/st-pelun/NEWS.md \
    usr/share/licenses/st-pelun/copyright; do
    [[ -f $x/$file ]] || fail "$file is missing"
done
cmp "$x/usr/bin/st" "$program" || fail "usr/bin/st is not the tested $program"
cmp "$x/usr/share/doc/st-pelun/NEWS.md" "$src/NEWS.md" || fail "the NEWS.md is not the source's"
cmp "$x/usr/share/licenses/st-pelun/copyright" "$src/packaging/copyright" || fail "the licence file is not packaging/copyright"
gzip -t "$x/usr/share/man/man1/st.1.gz" || fail "the manual page is not gzipped"
# No name, no time stamp: header flags and mtime all zero.
[[ $(od -An -tx1 -j3 -N5 "$x/usr/share/man/man1/st.1.gz" | tr -d ' \n') == 0000000000 ]] ||
    fail "the gzipped manual page carries a name or a time stamp"
zcat "$x/usr/share/man/man1/st.1.gz" | cmp - "$build/st.1" || fail "the manual page is not the built st.1"
size=$(find "$x/usr" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
[[ $(field size) == "$size" ]] || fail "size is $(field size), the files hold $size bytes"
# The program: the architecture the package is labelled with, as the table
# of processors describes its ELF header, and static, so it needs no depend.
table=$(st_arch_table arch elf) || fail "$table"
pattern=
while IFS=$'\t' read -r port elf; do
    [[ $port != "$arch" ]] || pattern=$elf
done <<<"$table"
[[ -n $pattern ]] || fail "packaging/arches has no Arch port named $arch"
header=$(st_elf "$x/usr/bin/st") || fail "readelf cannot read usr/bin/st"
# shellcheck disable=SC2053 # $pattern is a pattern
[[ $header == $pattern ]] || fail "usr/bin/st is [$header], not [$pattern] as for $arch"
! readelf -lW "$x/usr/bin/st" | grep INTERP >/dev/null || fail "usr/bin/st asks for a program interpreter: not static"
! readelf -d "$x/usr/bin/st" | grep NEEDED >/dev/null || fail "usr/bin/st loads shared libraries, and the package names none"
ok "usr/bin/st is the tested program, static, for $arch; st.1.gz is st.1 gzipped without name or time;" \
    "NEWS.md and the licence file are the source's; size = $size bytes"
# .MTREE: what pacman -Qkk checks the installed files against. bsdtar,
# reading the package itself, must describe each member just as it does.
mtree_of() {
    LC_ALL=C bsdtar -cf - --format=mtree --exclude .MTREE \
        --options='!all,use-set,type,uid,gid,mode,time,size,md5,sha256,link' "$@"
}
bsdtar -xOf "$pkg" .MTREE | gzip -t || fail ".MTREE is not gzipped"
bsdtar -xOf "$pkg" .MTREE | zcat | diff - <(mtree_of "@$pkg") || fail ".MTREE does not describe the members"
ok ".MTREE describes every member as the package holds it"
checks="namcap's stand-in checks"

# makepkg, given the same files and fields, must pack the same package but
# for its own comment lines, its empty url and its .BUILDINFO. It refuses
# root, so it runs as nobody, in a folder of its own.
if command -v makepkg >/dev/null && command -v fakeroot >/dev/null; then
    mk=$(mktemp -d) || fail "mktemp failed"
    mkdir "$mk/files"
    bsdtar -xpf "$pkg" -C "$mk/files" --exclude '.*'
    # array KEY: the .PKGINFO values of KEY, as a PKGBUILD array.
    array() {
        local values
        mapfile -t values < <(field "$1")
        printf '(%s)' "$( ((${#values[@]})) && printf '%q ' "${values[@]}")"
    }
    {
        printf 'pkgname=%q\npkgver=%q\npkgrel=1\npkgdesc=%q\n' st-pelun "$version" "$(field pkgdesc)"
        printf 'arch=%s\nlicense=%s\nconflicts=%s\n' "$(array arch)" "$(array license)" "$(array conflict)"
        printf 'package() { cp -a %q/. "$pkgdir"/; }\n' "$mk/files"
    } >"$mk/PKGBUILD"
    printf '%s\n' "CARCH=$arch" "PACKAGER='$(field packager)'" "PKGEXT=.pkg.tar.zst" "SRCEXT=.src.tar.gz" \
        "BUILDENV=(!distcc !color !ccache !check !sign)" \
        "OPTIONS=(!strip !docs !libtool !staticlibs !emptydirs !zipman !purge !debug !lto)" >"$mk/makepkg.conf"
    chown -R nobody "$mk"
    "${st_nobody[@]}" test -w "$mk" || fail "nobody cannot reach $mk: makepkg needs a TMPDIR open to other users"
    (cd "$mk" && "${st_nobody[@]}" env -i PATH="$PATH" HOME="$mk" SOURCE_DATE_EPOCH="$epoch" \
        makepkg --config "$mk/makepkg.conf" >"$mk/log" 2>&1) || { cat "$mk/log"; fail "makepkg failed"; }
    made=$mk/$name
    diff <(grep -v '^#' <<<"$pkginfo") <(bsdtar -xOf "$made" .PKGINFO | grep -v -e '^#' -e '^url = $') ||
        fail "makepkg writes another .PKGINFO"
    diff <(bsdtar -tf "$pkg") <(bsdtar -tf "$made" | grep -vx .BUILDINFO) || fail "makepkg packs other members"
    diff <(bsdtar -xOf "$pkg" .MTREE | zcat | grep -v '^\./\.PKGINFO ') \
        <(bsdtar -xOf "$made" .MTREE | zcat | grep -v -e '^\./\.PKGINFO ' -e '^\./\.BUILDINFO ') ||
        fail "makepkg writes another .MTREE"
    bsdtar -cf "$tmp/ours.tar" --exclude '.*' "@$pkg"
    bsdtar -cf "$tmp/makepkg.tar" --exclude '.*' "@$made"
    cmp "$tmp/ours.tar" "$tmp/makepkg.tar" || fail "makepkg packs the files with other headers"
    ok "$(makepkg --version | sed -n 1p) packs these files into the same members, .PKGINFO and .MTREE," \
        "but for its comment lines, empty url and .BUILDINFO"
    checks+=" and makepkg's own packing"
else
    echo "archpkg: makepkg or fakeroot is missing: the package is not compared with makepkg's"
fi

# ---- pacman, in a throw-away root ----
# A foreign package is installed for what it is labelled; a native one must
# suit this machine as pacman sees it.
if [[ -n $emulator ]]; then
    pacman_arch=$arch
else
    pacman_arch=auto
fi
root=$tmp/root
mkdir -p "$root/var/lib/pacman" "$root/var/cache/pacman/pkg" "$root/var/log"
cat >"$tmp/pacman.conf" <<EOF
[options]
RootDir = $root/
DBPath = $root/var/lib/pacman/
CacheDir = $root/var/cache/pacman/pkg/
LogFile = $root/var/log/pacman.log
GPGDir = $root/etc/pacman.d/gnupg/
HookDir = $root/etc/pacman.d/hooks/
Architecture = $pacman_arch
# The packages are not signed: no keyring is read.
SigLevel = Never
LocalFileSigLevel = Never
EOF
pm() {
    pacman --root "$root" --dbpath "$root/var/lib/pacman" --config "$tmp/pacman.conf" \
        --noconfirm --color never "$@"
}
installed() { pm -Q | paste -sd ' '; }

pm -U "$pkg"
[[ $(installed) == "st-pelun $version-1" ]] || fail "installed: $(installed)"
${emulator:+"$emulator"} "$root/usr/bin/st" >"$tmp/out" || fail "the installed st failed"
cmp "$tmp/out" <(printf '\n Hi pelun!') || fail "the installed st wrote the wrong bytes: $(od -c "$tmp/out")"
ok "the installed $root/usr/bin/st${emulator:+ (under $emulator)} wrote the 11 bytes"
qkk=$(pm -Qkk st-pelun 2>&1) || fail "pacman -Qkk: $qkk"
echo "$qkk"
[[ $qkk =~ ^st-pelun:\ [0-9]+\ total\ files,\ 0\ altered\ files$ ]] || fail "pacman -Qkk: $qkk"
[[ $(pm -Qo "$root/usr/bin/st") == "$root/usr/bin/st is owned by st-pelun $version-1" ]] ||
    fail "pacman -Qo: $(pm -Qo "$root/usr/bin/st" 2>&1)"
pm -R st-pelun
[[ -z $(installed) ]] || fail "still installed after -R: $(installed)"
left=$(find "$root/usr" -mindepth 1 2>/dev/null || true)
[[ -z $left ]] || fail "left behind after -R: $left"
ok "pacman -R left no st-pelun and nothing under $root/usr"
echo "archpkg: $checks passed; pacman installed, verified, ran and removed $name"

# INSTALL.md's lines for Arch, as written, on this machine in a sandbox
# (st_sandbox), with its own pacman and its configuration, where a package
# of this processor can be installed.
mapfile -t doc < <(st_doc_lines "$st_root/INSTALL.md" "Arch Linux and its ports")
((${#doc[@]} == 3)) && [[ ${doc[0]} == "sudo pacman -U "* ]] ||
    fail "INSTALL.md's lines for Arch are not pacman -U, then two more: ${doc[*]}"
glob=$(grep -o '[^ ]*\.pkg\.tar\.zst' <<<"${doc[0]}" || true)
glob=${glob#./}
# It names the package of one processor of the table, maybe not this one.
st_doc_arch arch "st-pelun-$version-1-ARCH.pkg.tar.zst" "$glob" >/dev/null ||
    fail "INSTALL.md's pacman -U line takes [$glob], the package of no processor in packaging/arches: ${doc[0]}"
# shellcheck disable=SC2053 # $glob is a pattern
if [[ $name == $glob ]] && [[ -z $emulator ]]; then
    mkdir "$tmp/download"
    cp "$pkg" "$tmp/download/"
    st_doc_try "$tmp/doc" "$tmp/download" "${doc[@]}" || fail "INSTALL.md's lines for Arch do not install, run and remove $name"
    ok "INSTALL.md's lines for Arch installed, ran and removed $name: $(printf '[%s] ' "${doc[@]}")"
else
    echo "archpkg: INSTALL.md's lines for Arch take $glob, for this machine; $name: not run here"
fi

# ---- The clash ----
# A stand-in for the AUR's st: a package of that name owning /usr/bin/st,
# packed as makepkg packs one.
standin=$tmp/standin
mkdir -p "$standin/usr/bin"
printf '#!/bin/sh\necho terminal\n' >"$standin/usr/bin/st"
chmod 755 "$standin/usr/bin/st"
printf '%s = %s\n' pkgname st pkgbase st pkgver 0.9.2-1 pkgdesc "stand-in owning /usr/bin/st" \
    builddate "$epoch" packager "st developers <st@example.org>" size 24 arch any license MIT \
    >"$standin/.PKGINFO"
(
    cd "$standin"
    owner=(--uid 0 --gid 0 --uname root --gname root)
    bsdtar -cnf - --format=mtree "${owner[@]}" \
        --options='!all,use-set,type,uid,gid,mode,time,size,md5,sha256,link' .PKGINFO usr usr/bin usr/bin/st |
        gzip -cn >.MTREE
    bsdtar -cnf - "${owner[@]}" .MTREE .PKGINFO usr usr/bin usr/bin/st | zstd -qc >"$tmp/st-0.9.2-1-any.pkg.tar.zst"
)
standin_pkg=$tmp/st-0.9.2-1-any.pkg.tar.zst

# refused FIRST SECOND: with the package FIRST installed, pacman must refuse
# SECOND as a package conflict (not merely a file clash), --noconfirm
# answering no to removing FIRST, and FIRST must keep /usr/bin/st.
refused() {
    local first=$1 second=$2 kept_name kept_ver other
    pm -U "$first" >/dev/null
    read -r kept_name kept_ver <<<"$(installed)"
    [[ $kept_name == st ]] && other=st-pelun || other=st
    bsdtar -xOf "$first" usr/bin/st >"$tmp/kept"
    if pm -U "$second" >"$tmp/pacman.log" 2>&1; then
        fail "pacman installed ${second##*/} beside ${first##*/}"
    fi
    cat "$tmp/pacman.log"
    grep -qF ":: $other and $kept_name are in conflict. Remove $kept_name? [y/N]" "$tmp/pacman.log" ||
        fail "pacman did not see $other and $kept_name as conflicting packages"
    grep -qF 'error: failed to prepare transaction (conflicting dependencies)' "$tmp/pacman.log" ||
        fail "pacman did not refuse as a conflict"
    [[ $(installed) == "$kept_name $kept_ver" ]] || fail "installed now: $(installed)"
    [[ $(pm -Qo "$root/usr/bin/st") == "$root/usr/bin/st is owned by $kept_name $kept_ver" ]] ||
        fail "/usr/bin/st: $(pm -Qo "$root/usr/bin/st" 2>&1)"
    cmp "$root/usr/bin/st" "$tmp/kept" || fail "/usr/bin/st is no longer ${first##*/}'s"
    ok "refused ${second##*/} beside ${first##*/}: $kept_name $kept_ver alone is installed and keeps /usr/bin/st"
    pm -R "$kept_name" >/dev/null
}
refused "$standin_pkg" "$pkg"
refused "$pkg" "$standin_pkg"
[[ -z $(installed) ]] || fail "installed at the end: $(installed)"

state_after=$(machine_state)
[[ $state_after == "$state_before" ]] || fail "the machine's pacman state changed: $(diff <(echo "$state_before") <(echo "$state_after"))"
echo "archpkg: built, checked, installed, verified, ran and removed $name;" \
    "pacman refuses st and st-pelun together, in both orders"
