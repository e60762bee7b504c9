#!/usr/bin/env bash
# What configuring prints of the package targets and of the tests, in each
# set-up a builder's machine may be in: every tool there, tools missing (a
# minimal Debian, bsdtar or zstd alone, gzip, or gzip outside the PATH, tar,
# a dynamic st without dpkg-shlibdeps or the objdump it runs, dpkg without
# its database, Windows without zip), a dynamic st, no static C library, a
# processor that packaging/arches does not list (cross and native) or that
# no Arch port runs on, and a cross or Windows build whose emulator is
# missing or cannot start. Each set-up is configured in a mount namespace of
# its own, where what it lacks is hidden (st_without), side by side with the
# others; its lines must be the ones below, as configuring prints them, and
# every set-up whose lines differ is reported, not only the first. Spoiled
# tables of processors: packaging/arches' reader, asked by the shell, reads
# or refuses each as it should, whatever the locale, and configuring stops
# at those it should, natively and for another processor. A disk too full to
# link the static test program stops configuring, naming the full disk. Runs
# in well under a minute; needs root, for the mount namespaces, and the
# cross compilers, mingw-w64 and wine that .ci/run installs.
#   checks/configure.sh REPOSITORY
set -euo pipefail
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"
(($# == 1)) || { echo "usage: checks/configure.sh REPOSITORY" >&2; exit 2; }
repo=$(cd "$1" && pwd)

fail() { printf 'FAIL configure: %s\n' "$*" >&2; exit 1; }
say() { printf 'configure: %s\n' "$*"; }

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
git clone -q "$repo" "$tmp/src"
start=$SECONDS

# The processors the set-ups need, from packaging/arches: this machine's, a
# foreign one, and one that no Arch port runs on.
native=$(g++ -dumpmachine)
table=$(st_arch_table triple uname arch qemu macros) || fail "$table"
uname='' foreign='' foreign_uname='' foreign_qemu='' portless='' portless_uname='' macro=
while IFS=$'\t' read -r triple name arch qemu macros; do
    if [[ $triple == "$native" ]]; then
        uname=$name macro=${macros%%,*}
    elif [[ -z $foreign ]]; then
        foreign=$triple foreign_uname=$name foreign_qemu=qemu-$qemu-static
    fi
    if [[ $arch == - && $triple != "$native" && -z $portless ]]; then
        portless=$triple portless_uname=$name
    fi
done <<<"$table"
[[ -n $uname && -n $foreign ]] || fail "packaging/arches has no line for $native, or no other line"
libc=$(realpath "$(c++ -print-file-name=libc.so)")
libc_a=$(realpath "$(c++ -print-file-name=libc.a)")

# setup NAME HIDDEN OPTION...: configures the set-up NAME in the background,
# with HIDDEN (words: what st_without takes) hidden and the cmake OPTIONs;
# the lines it must print are on stdin. with_env, if set, is one VAR=VALUE
# for cmake's environment; source, if set, the checkout to configure; with
# refusal set, configuring must fail, saying the words on stdin.
names=()
refusals=()
setup() {
    local name=$1 hidden options=("${@:3}")
    read -ra hidden <<<"$2"
    if [[ -n ${refusal-} ]]; then refusals+=("$name"); else names+=("$name"); fi
    mkdir -p "$tmp/$name"
    cat >"$tmp/$name/expected"
    while (($(jobs -rp | wc -l) >= 2 * $(nproc))); do wait -n || true; done
    st_without "$tmp/$name/hidden" "${hidden[@]}" -- env ${with_env:+"$with_env"} \
        cmake -S "${source:-$tmp/src}" -B "$tmp/$name/build" ${options[@]+"${options[@]}"} >"$tmp/$name/log" 2>&1 &
}
toolchain=-DCMAKE_TOOLCHAIN_FILE=$tmp/src/cmake/linux-cross.cmake
windows=-DCMAKE_TOOLCHAIN_FILE=$tmp/src/cmake/mingw-w64.cmake

setup everything "" <<EOF
-- Package targets for $uname: deb rpm archpkg bintar
EOF
setup minimal "rpmbuild bsdtar zstd dpkg-shlibdeps" <<EOF
-- Package targets for $uname: deb bintar
--   rpm once rpmbuild is installed (Debian package rpm, Fedora's rpm-build)
--   archpkg once bsdtar and zstd are installed (Debian packages libarchive-tools and zstd)
EOF
setup no-bsdtar bsdtar <<EOF
-- Package targets for $uname: deb rpm bintar
--   archpkg once bsdtar is installed (Debian package libarchive-tools)
EOF
setup no-zstd zstd <<EOF
-- Package targets for $uname: deb rpm bintar
--   archpkg once zstd is installed (Debian package zstd)
EOF
# Each Linux package runs gzip, for the manual page.
setup no-gzip gzip <<EOF
-- Package targets for $uname: none
--   deb once gzip is installed (Debian package gzip)
--   rpm once gzip is installed (Debian package gzip)
--   archpkg once gzip is installed (Debian package gzip)
--   bintar once gzip is installed (Debian package gzip)
EOF
# A tool that is installed, but not in the PATH, where the targets look for
# it when they are built: configuring does not count it either. The PATH is
# a folder of links to everything in /usr/bin but gzip.
mkdir "$tmp/path-without-gzip"
for tool in /usr/bin/*; do
    [[ $tool == */gzip ]] || ln -s "$tool" "$tmp/path-without-gzip/"
done
with_env=PATH=$tmp/path-without-gzip setup gzip-outside-path "" <"$tmp/no-gzip/expected"
setup debug "" -DCMAKE_BUILD_TYPE=Debug <<EOF
-- Package targets for $uname: none
--   no deb, rpm, archpkg, bintar: only Release and MinSizeRel builds are packaged, and this build folder is configured for Debug: configure it for Release (cmake -DCMAKE_BUILD_TYPE=Release $tmp/debug/build)
EOF
setup dynamic "" -DST_STATIC=OFF <<EOF
-- Package targets for $uname: deb rpm
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically: configure with -DST_STATIC=ON
EOF
setup dynamic-no-shlibdeps dpkg-shlibdeps -DST_STATIC=OFF <<EOF
-- Package targets for $uname: rpm
--   deb once dpkg-shlibdeps is installed (Debian package dpkg-dev)
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically: configure with -DST_STATIC=ON
EOF
# dpkg-shlibdeps runs objdump.
setup dynamic-no-objdump objdump -DST_STATIC=OFF <<EOF
-- Package targets for $uname: rpm
--   deb once objdump is installed (Debian package binutils)
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically: configure with -DST_STATIC=ON
EOF
# dpkg-deb runs tar, as bintar does.
setup no-tar tar <<EOF
-- Package targets for $uname: rpm archpkg
--   deb once tar is installed (Debian package tar)
--   bintar once tar is installed (Debian package tar)
EOF
setup not-debian /var/lib/dpkg <<EOF
-- Package targets for $uname: rpm archpkg bintar
--   no deb: dpkg knows no package that holds the C library ($libc): a deb is built on Debian or a derivative
EOF
setup no-static "$libc_a" <<EOF
-- Package targets for $uname: deb rpm
--   no archpkg, bintar: they hold a static st, and this one is linked dynamically, as no static C and C++ libraries were found: once they are installed, configure again (cmake $tmp/no-static/build)
EOF
with_env=CXXFLAGS=-U$macro setup unlisted-native "" <<EOF
-- Package targets for $(dpkg --print-architecture): deb
--   no rpm, archpkg, bintar: packaging/arches does not list this processor
EOF
setup armv6 "" "$toolchain" -DST_TRIPLE=arm-linux-gnueabihf "-DCMAKE_CXX_FLAGS=-march=armv6+fp -marm" <<EOF
-- No package targets: /usr/bin/arm-linux-gnueabihf-g++ builds for none of the processors in packaging/arches
EOF
if [[ -n $portless ]]; then
    setup no-arch-port "" "$toolchain" "-DST_TRIPLE=$portless" <<EOF
-- Package targets for $portless_uname: deb rpm bintar
--   no archpkg: no Arch Linux port runs on $portless_uname
EOF
fi
setup cross-no-qemu "$foreign_qemu" "$toolchain" "-DST_TRIPLE=$foreign" <<EOF
-- Package targets for $foreign_uname: deb rpm archpkg bintar
-- Tests: st runs here only under $foreign_qemu, which is not installed (Debian package qemu-user-static). The tests that run st skip until it can: they look for it again each time they run.
EOF
setup cross-no-qemu-no-tests "$foreign_qemu" "$toolchain" "-DST_TRIPLE=$foreign" -DBUILD_TESTING=OFF <<EOF
-- Package targets for $foreign_uname: deb rpm archpkg bintar
EOF
setup windows "" "$windows" <<EOF
-- Package targets for Windows: zip
EOF
setup windows-no-zip zip "$windows" <<EOF
-- Package targets for Windows: none
--   zip once zip is installed (Debian package zip)
EOF
setup windows-no-wine wine "$windows" <<EOF
-- Package targets for Windows: zip
-- Tests: st runs here only under wine, which is not installed (Debian packages wine and wine64). The tests that run st skip until it can: they look for it again each time they run.
EOF
wine_error=$(st_without "$tmp/wine-error" /usr/lib/wine/wine64 -- wine --version 2>&1 | tr -s ' \t\r\n' '    ') || true
setup windows-no-wine64 /usr/lib/wine/wine64 "$windows" <<EOF
-- Package targets for Windows: zip
-- Tests: st runs here only under wine, which cannot start here: ${wine_error% } (Debian packages wine and wine64). The tests that run st skip until it can: they look for it again each time they run.
EOF

# Tables of processors spoiled as a maintainer might, each by an awk program
# run over packaging/arches; what its reader, asked for every column, must
# say of it ("" where it must read it as the real table, "+TEXT" as the real
# table with TEXT at its end); and the builds whose configuring it must
# stop, saying that, native or cross (for another processor, through the
# toolchain file, which reads the triple).
columns=$(awk '!/^#/ && NF { $1 = $1; print; exit }' "$tmp/src/packaging/arches")
read -ra every <<<"$columns"
real=$(st_arch_table "${every[@]}") || fail "the real table: $real"
last=${real##*$'\n'}
last_line=$(awk '!/^#/ && NF { n = NR } END { print n }' "$tmp/src/packaging/arches")
renamed() { printf 'BEGIN { OFS = "  " } !/^#/ && NF && ++n == 1 { for (i = 1; i <= NF; i++) if ($i == "%s") $i = "%s" } 1' "$1" "$2"; }
below_header() { printf '{ print } !/^#/ && NF && ++n == 1 { print "%s" }' "$1"; }
spoils=(
    "macros renamed|$(renamed macros macro)|packaging/arches has no column macros: its first line names ${columns/macros/macro}|native cross"
    "triple renamed|$(renamed triple tripel)|packaging/arches has no column triple: its first line names ${columns/triple/tripel}|cross"
    "a value missing in the last line|NR == $last_line { sub(/  +/, \" \") } 1|packaging/arches: a line with $((${#every[@]} - 1)) values where its first line names ${#every[@]} columns (two or more spaces separate them): ${last//$'\t'/ }|native cross"
    "a column named twice|$(renamed elf rpm)|packaging/arches names the column rpm twice in its first line"
    "an indented comment|$(below_header '  # indented')|packaging/arches: a line with 1 values where its first line names ${#every[@]} columns (two or more spaces separate them): # indented"
    "no processor|!/^#/ && NF && ++n > 1 { next } 1|packaging/arches lists no processor"
    "CR LF line ends|{ print \$0 \"\\r\" }|"
    "CR CR LF line ends|{ print \$0 \"\\r\\r\" }|"
    "a byte that is not UTF-8 in a value|NR == $last_line { \$0 = \$0 \" \\351x\" } 1|+ $(printf '\351')x"
    "tabs between the values|{ gsub(/  +/, \"\\t\") } 1|"
    "a NUL byte in a value|NR == $last_line { printf \"%s%c\\n\", \$0, 0; next } 1|packaging/arches holds a NUL byte"
    "; [ and ] in a value|NR == $last_line { \$0 = \$0 \" [;]\" } 1|+ [;]"
    "; [ and a backslash in a comment|$(below_header '# a ; [ and a \\\\ [')|"
    "no line end at the end|{ printf \"%s%s\", end, \$0; end = \"\\n\" }|"
)
for i in "${!spoils[@]}"; do
    IFS='|' read -r what program says builds <<<"${spoils[i]}"
    copy=$tmp/spoiled-$i/src
    mkdir "$tmp/spoiled-$i"
    cp -a "$tmp/src" "$copy"
    awk "$program" "$tmp/src/packaging/arches" >"$copy/packaging/arches"
    ! cmp -s "$tmp/src/packaging/arches" "$copy/packaging/arches" || fail "spoiling the table left it as it was: $what"
    for build in $builds; do
        options=()
        [[ $build == native ]] || options=("-DCMAKE_TOOLCHAIN_FILE=$copy/cmake/linux-cross.cmake" "-DST_TRIPLE=$foreign")
        source=$copy refusal=yes setup "spoiled-$i/$build" "" ${options[@]+"${options[@]}"} <<<"$says"
    done
done
wait

# The lines looked at in each log: those that start as any set-up's expected
# lines start, by their first words (or their indent), so that the words are
# held here only as they are printed.
for name in "${names[@]}"; do
    while IFS= read -r line; do
        if [[ $line == '--   '* ]]; then
            echo '--   '
        else
            read -r dashes first second _ <<<"$line"
            printf '%s %s %s\n' "$dashes" "$first" "$second"
        fi
    done <"$tmp/$name/expected"
done | sort -u >"$tmp/starts"
# Every set-up, then every difference.
differ=()
for name in "${names[@]}"; do
    log=$tmp/$name/log
    if ! grep -q '^-- Generating done' "$log"; then
        differ+=("$name: configuring failed: $(tail -n 20 "$log")")
        continue
    fi
    awk 'NR == FNR { starts[n++] = $0; next }
        { for (i = 0; i < n; i++) if (index($0, starts[i]) == 1) { print; next } }' "$tmp/starts" "$log" >"$tmp/$name/got"
    if ! cmp -s "$tmp/$name/expected" "$tmp/$name/got"; then
        differ+=("$name: configuring said
$(cat "$tmp/$name/got")
where it should say
$(cat "$tmp/$name/expected")")
    fi
done
# A spoiled table stops configuring, with its reader's words, once; the
# toolchain file's note on the errors that follow one of its own (that they
# follow from it) at most once, and only where the toolchain file read the
# table.
for name in "${refusals[@]}"; do
    log=$tmp/$name/log
    said=$(tr -s ' \n' '  ' <"$log")
    says=$(cat "$tmp/$name/expected")
    notes=$( (grep -o 'follow from it' <<<"$said" || true) | wc -l)
    if grep -q '^-- Generating done' "$log"; then
        differ+=("$name: configuring accepted a spoiled table: $(cat "$log")")
    elif [[ $( (grep -oF -- "$says" <<<"$said" || true) | wc -l) != 1 ]] || ((notes > 1)) ||
        { ((notes == 1)) && ! grep -q 'linux-cross.cmake:[0-9]* (st_arch_read)' "$log"; }; then
        differ+=("$name: configuring failed, but did not say [$says] once, with the toolchain's note where it read the table: $(tail -n 20 "$log")")
    fi
done
# The table's reader, asked by the shell for every column, of each spoiled
# table: the rows, a tab between the values, or why it is refused; in a UTF-8
# locale and in one that is not installed, where bash warns on standard error
# and the rows must be the same.
for i in "${!spoils[@]}"; do
    IFS='|' read -r what _ says _ <<<"${spoils[i]}"
    copy=$tmp/spoiled-$i/src
    case $says in
    '') want=$real ;;
    +*) want=$real${says#+} ;;
    *) want="refused: $says" ;;
    esac
    for locale in C.UTF-8 xx_XX.UTF-8; do
        # shellcheck disable=SC2016 # expanded by that bash
        got=$(LC_ALL=$locale bash -c '. "$1/tools/lib.sh" && st_arch_table "${@:2}"' bash "$copy" "${every[@]}" 2>/dev/null) ||
            got="refused: $got"
        [[ $got == "$want" ]] ||
            differ+=("the table with $what, in the locale $locale: its reader said [$got], where it should say [$want]")
    done
done
# Without libc.a, configuring also warns, naming the packages and quoting the
# linker.
tr -s ' \n' '  ' <"$tmp/no-static/log" >"$tmp/no-static/warning"
for words in 'static C and C++ libraries installed (Fedora: glibc-static libstdc++-static)?' \
    'The linker said: /usr/bin/ld: cannot find -lc'; do
    grep -qF "$words" "$tmp/no-static/warning" ||
        differ+=("no-static: configuring did not warn [$words]: $(cat "$tmp/no-static/log")")
done
((${#differ[@]} == 0)) || fail "$(printf '%s\n' "${differ[@]}")"
say "${#names[@]} set-ups, each with the lines it should print: $(echo "${names[@]}")"
say "${#spoils[@]} spoiled tables of processors, each read or refused as it should be, in two locales:" \
    "$(printf '%s; ' "${spoils[@]%%|*}")configuring stopped by each that it should stop: ${refusals[*]}"

# A disk with room for CMake's own checks, not for a static C++ program:
# configuring stops, naming the full disk, rather than build st dynamically.
mkdir "$tmp/full"
unshare --mount bash -c 'mount -t tmpfs -o size=1m none "$1" && exec cmake -S "$2" -B "$1/build"' \
    bash "$tmp/full" "$tmp/src" >"$tmp/full.log" 2>&1 && fail "configuring on a full disk succeeded: $(cat "$tmp/full.log")"
tr -s ' \n' '  ' <"$tmp/full.log" >"$tmp/full.said"
grep -qF "failed for want of room on the disk of $tmp/full/build: /usr/bin/ld: final link failed: No space left on device" "$tmp/full.said" ||
    fail "configuring on a full disk did not say so: $(cat "$tmp/full.log")"
! grep -q 'static C and C++ libraries installed' "$tmp/full.said" ||
    fail "configuring on a full disk blames the static libraries: $(cat "$tmp/full.log")"
say "a full disk: $(grep -o 'ST_STATIC: .*device' "$tmp/full.said")"
say "$((SECONDS - start)) s"
