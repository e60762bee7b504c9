#!/usr/bin/env bash
# Checks the static tarball of a build tree as a user of any distribution
# meets it: exactly three files, owned by root, holding the tested program;
# the program runs in an empty chroot, with nothing but itself (and the
# build's static qemu-user, for a foreign processor); unpacking into a prefix
# keeps the modes of the prefix's own folders; the read-me's own install and
# removal steps work, and so does its line for ~/.local, as written; where
# INSTALL.md's line that shows the read-me names this tarball, it runs as
# written and shows it. chroot needs root, so CI runs it, not ctest.
#   checks/bintar.sh BUILD_DIR
set -euo pipefail
(($# == 1)) || { echo "usage: checks/bintar.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
# shellcheck source=checks/lib.sh
. "$(dirname "$0")/lib.sh"

fail() { printf 'FAIL bintar: %s\n' "$*" >&2; exit 1; }
emulator=$(st_emulator "$build") || fail "no emulator for $build"

tmp=$(mktemp -d) || fail "mktemp failed"
trap 'rm -rf "$tmp"' EXIT

rm -f "$build"/st-*-linux-*.tar.gz
cmake --build "$build" --target bintar
tarballs=("$build"/st-*-linux-*.tar.gz)
((${#tarballs[@]} == 1)) && [[ -f ${tarballs[0]} ]] || fail "expected one st-VERSION-linux-ARCH.tar.gz, got: ${tarballs[*]}"
tarball=${tarballs[0]}
tar -tvzf "$tarball"

listing=$(tar -tvzf "$tarball" | awk '{print $1, $2, $6}')
expected='-rwxr-xr-x 0/0 bin/st
-rw-r--r-- 0/0 share/doc/st/README
-rw-r--r-- 0/0 share/man/man1/st.1.gz'
[[ $listing == "$expected" ]] || fail "the tarball holds [$listing], expected [$expected]"
tar -xOzf "$tarball" bin/st | cmp -s - "$build/st" || fail "bin/st is not the tested $build/st"
zcat -f < <(tar -xOzf "$tarball" share/man/man1/st.1.gz) | grep '^\.TH ST 1' >/dev/null ||
    fail "share/man/man1/st.1.gz is not the manual page"

# An empty chroot: no loader, no library, no /dev.
mkdir "$tmp/root"
tar -C "$tmp/root" -xzf "$tarball"
run=(/bin/st)
if [[ -n $emulator ]]; then
    cp "$emulator" "$tmp/root/emulator"
    run=(/emulator /bin/st)
fi
chroot "$tmp/root" "${run[@]}" >"$tmp/out" || fail "bin/st failed in an empty chroot"
printf '\n Hi pelun!' | cmp - "$tmp/out" || fail "bin/st wrote the wrong bytes in an empty chroot"

# A prefix whose folders exist already keeps their modes.
mkdir -p "$tmp/prefix/bin" "$tmp/prefix/share/man/man1"
chmod 700 "$tmp/prefix/bin" "$tmp/prefix/share"
tar -C "$tmp/prefix" -xzf "$tarball"
[[ $(stat -c %a "$tmp/prefix/bin" "$tmp/prefix/share") == $'700\n700' ]] ||
    fail "unpacking changed the modes of the prefix's folders"

# The read-me's own steps, run as written but into a throw-away prefix, by
# root under umask 077: the folders tar makes are 755, and removing st
# leaves a prefix as it was before.
readme=$(tar -xOzf "$tarball" share/doc/st/README)
unpack=$(sed -n "s/^ *sudo sh -c '\(umask 022 && tar -C \/usr\/local .*\)'$/\1/p" <<<"$readme")
remove=$(sed -n '/^ *cd \/usr\/local$/,/^$/p' <<<"$readme")
[[ -n $unpack && $remove == *rmdir* ]] || fail "the read-me has no install or removal steps: $readme"
# steps PREFIX TEXT: runs the read-me's TEXT in PREFIX, beside the tarball.
steps() { (cd "${tarball%/*}" && umask 077 && sh -ec "${2//\/usr\/local/$1}"); }
steps "$tmp/fresh" "mkdir $tmp/fresh && $unpack" || fail "the read-me's install failed"
modes=$(cd "$tmp/fresh" && find . -mindepth 1 -type d -printf '%m %p\n' | grep -v '^755 ' || true)
[[ -z $modes ]] || fail "under umask 077, the read-me's steps made folders that are not 755: $modes"
mkdir -p "$tmp/usual/bin" "$tmp/usual/share/man/man1" "$tmp/usual/share/doc"
before=$(cd "$tmp/usual" && find . | sort)
steps "$tmp/usual" "$unpack" || fail "the read-me's install failed"
[[ -x $tmp/usual/bin/st ]] || fail "the read-me's steps did not install bin/st"
steps "$tmp/usual" "$remove" || fail "the read-me's removal failed"
[[ $(cd "$tmp/usual" && find . | sort) == "$before" ]] ||
    fail "removing st as the read-me says left: $(cd "$tmp/usual" && find . | sort | diff <(echo "$before") - || true)"
# The read-me's line for a home, as written, with HOME a fresh folder.
home_line=$(grep -x ' *mkdir -p ~/.local && tar -C ~/.local -xzf [^ ]*' <<<"$readme" | sed 's/^ *//' || true)
[[ -n $home_line ]] || fail "the read-me has no line that installs into ~/.local: $readme"
mkdir "$tmp/home"
(cd "${tarball%/*}" && HOME=$tmp/home sh -ec "$home_line") || fail "the read-me's line failed: $home_line"
[[ -x $tmp/home/.local/bin/st && -f $tmp/home/.local/share/man/man1/st.1.gz ]] ||
    fail "the read-me's line did not install bin/st and its page into ~/.local: $home_line"

# INSTALL.md's line that shows the read-me, as written, where it names this
# tarball: its output is the read-me.
show=$(st_doc_lines "$st_root/INSTALL.md" "Any other Linux distribution (Alpine, ...)")
[[ $show == "tar -xOzf "*" share/doc/st/README" ]] || fail "INSTALL.md shows no tar line for the read-me: $show"
glob=${show#tar -xOzf }
glob=${glob%% *}
# shellcheck disable=SC2053 # $glob is a pattern
if [[ ${tarball##*/} == $glob ]]; then
    (cd "${tarball%/*}" && sh -ec "$show") | cmp -s - <(printf '%s\n' "$readme") ||
        fail "INSTALL.md's line does not show the read-me: $show"
    echo "bintar: INSTALL.md's line shows the read-me: $show"
else
    echo "bintar: INSTALL.md's line is for $glob, not $(basename "$tarball"): not run here"
fi
echo "bintar: $(basename "$tarball") holds the tested program, which runs in an empty chroot;"
echo "bintar: the read-me's steps make 755 folders under umask 077, and its removal leaves nothing;"
echo "bintar: its line for a home installs into ~/.local"
