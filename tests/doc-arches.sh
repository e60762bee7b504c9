#!/usr/bin/env bash
# INSTALL.md's table of which file to take for which processor must say what
# packaging/arches, the table the packages are named from, says: a row for
# each of its lines, in its order, with the same Debian, RPM, Arch and tarball
# names ("none" in INSTALL.md where packaging/arches has "-").
#   doc-arches.sh SOURCE_DIR
set -u
src=$1
# shellcheck source=tools/lib.sh
. "$src/tools/lib.sh"
fail() { printf 'FAIL doc-arches: %s\n' "$*" >&2; exit 1; }

# The first word of the Debian, RPM, Arch and tarball cells of each row.
doc=$(awk -F'|' '/^## / { section = $0; next }
    section == "## Which file for which processor" && /^\| / && !/^\| (processor|---)/ {
        out = ""
        for (i = 3; i <= 6; i++) { split($i, words, " "); out = out (i > 3 ? " " : "") words[1] }
        print out
    }' "$src/INSTALL.md")
[[ -n $doc ]] || fail "INSTALL.md has no table under '## Which file for which processor'"
table=$(st_arches |
    awk '{ for (i = 2; i <= 5; i++) if ($i == "-") $i = "none"; print $2, $3, $4, $5 }')
[[ $doc == "$table" ]] ||
    fail "INSTALL.md's table (Debian, RPM, Arch, tarball) disagrees with packaging/arches:
$(diff <(echo "$table") <(echo "$doc") | sed -n 's/^</packaging\/arches:/p; s/^>/INSTALL.md:/p')"
echo "doc-arches: INSTALL.md names each of the $(wc -l <<<"$table") processors as packaging/arches does"
