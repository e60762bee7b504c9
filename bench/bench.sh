#!/usr/bin/env bash
# Builds st statically and dynamically, the one-write C floor, and measures
# them beside the system's printf, in one run:
#   instructions from exec to exit (callgrind), lowest peak RSS of several
#   runs (/usr/bin/time), file size, and the median wall time per run
#   (hyperfine, when installed). Every figure also as a ratio to the floor;
#   under the table, the shared libraries each dynamically linked program
#   loads, which its size leaves out.
# Usage: bench/bench.sh [BUILD_DIR]    (default: build-bench)
set -uo pipefail

usage="usage: bench/bench.sh [BUILD_DIR]    (default: build-bench)"
case ${1-} in
-h | --help) echo "$usage"; exit 0 ;;
-*) echo "$usage" >&2; exit 2 ;;
esac
(($# <= 1)) || { echo "$usage" >&2; exit 2; }

# die STEP LOG: the step that failed, and why, on stderr.
die() {
    printf 'bench: %s failed\n' "$1" >&2
    [[ -s ${2-} ]] && cat "$2" >&2
    exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd) || die "finding the source tree"
dir=${1:-build-bench}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || die "making the build folder $dir"

for need in valgrind:valgrind /usr/bin/time:time readelf:binutils; do
    command -v "${need%%:*}" >/dev/null ||
        { echo "bench: ${need%%:*} is needed (Debian package ${need#*:})" >&2; exit 1; }
done

# The logs and hyperfine's figures are kept out of BUILD_DIR: a full disk
# there would swallow the very message that says so. mktemp ignores the
# signals and finishes, so that the clean-up finds the folder it made.
tmp=
trap 'rm -rf "$tmp"' EXIT
trap 'echo "bench: interrupted" >&2; exit 1' HUP INT TERM
tmp=$(trap '' HUP INT TERM && exec mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX") ||
    die "making a scratch folder in ${TMPDIR:-/tmp}"
log=$tmp/log

build() { # build NAME CMAKE-OPTIONS...; configuring's log stays in $tmp/NAME.log
    local name=$1
    shift
    cmake -S "$root" -B "$dir/$name" -DBUILD_TESTING=OFF "$@" >"$tmp/$name.log" 2>&1 ||
        die "configuring st ($name)" "$tmp/$name.log"
    cmake --build "$dir/$name" >"$log" 2>&1 || die "building st ($name)" "$log"
}

# needed PROGRAM: the shared libraries PROGRAM names (its NEEDED entries),
# one a line; none for a static program.
needed() {
    LC_ALL=C readelf -d "$1" >"$log" 2>&1 || die "reading $1 (readelf -d)" "$log"
    sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' "$log"
}

# Without the static C and C++ libraries, configuring warns, quoting the
# linker, and builds st dynamically: such a st-static is refused, with that
# warning.
build static
libs=$(needed "$dir/static/st") || exit 1
[[ -z $libs ]] || die "linking st statically (it loads ${libs//$'\n'/, })" "$tmp/static.log"
build dynamic -DST_STATIC=OFF
"${CC:-cc}" -O2 -static -s -o "$dir/floor" "$root/bench/floor.c" 2>"$log" ||
    die "building the floor (${CC:-cc} -static)" "$log"
printf_bin=$(type -P printf) || die "finding the system's printf"

# Each program's command line, quoted, so that no path is split on spaces.
quote() { printf '%q ' "$@"; }
names=(floor st-static st-dynamic printf)
cmds=("$(quote "$dir/floor")" "$(quote "$dir/static/st")" "$(quote "$dir/dynamic/st")"
    "$(quote "$printf_bin" '\n Hi pelun!')")
bins=("$dir/floor" "$dir/static/st" "$dir/dynamic/st" "$printf_bin")

# The measuring tools run in a subshell, with the redirections on it: on eval,
# they would still be in place when a Ctrl-C's message is printed, into the log.

# instructions NAME COMMAND: sets count, what callgrind counts from exec to exit.
instructions() {
    (eval "valgrind --tool=callgrind --callgrind-out-file=/dev/null $2") >/dev/null 2>"$log" ||
        die "callgrind on $1" "$log"
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")
    [[ $count ]] || die "reading callgrind's count for $1" "$log"
}

# peak_rss NAME COMMAND: sets rss, the lowest peak RSS in KB of ten runs. Each
# run's log holds the program's and /usr/bin/time's messages, and its figure.
peak_rss() {
    local i kb
    rss=
    for i in 1 2 3 4 5 6 7 8 9 10; do
        (eval "/usr/bin/time -f %M $2") >/dev/null 2>"$log" ||
            die "/usr/bin/time on $1 (run $i)" "$log"
        kb=$(tail -n 1 "$log")
        [[ $kb =~ ^[0-9]+$ ]] || die "reading /usr/bin/time's peak RSS for $1 (run $i)" "$log"
        [[ $rss && $rss -le $kb ]] || rss=$kb
    done
}

have_hyperfine=0
if command -v hyperfine >/dev/null; then
    have_hyperfine=1
    hyperfine -N --warmup 50 --runs 1000 --export-csv "$tmp/times.csv" "${cmds[@]}" \
        >/dev/null 2>"$log" || die "hyperfine" "$log"
else
    echo "bench: hyperfine is not installed (apt-get install hyperfine): no wall times" >&2
fi

# Each program's figures, and the note on those loading shared libraries,
# whose sizes leave them out; printed once all are measured.
rows=()
notes=()
subject=("floor is" "st-static is" "st-dynamic is" "printf is $printf_bin,")
for i in "${!names[@]}"; do
    median=-
    if ((have_hyperfine)); then
        median=$(awk -F, -v row=$((i + 2)) 'NR == row { printf "%.0f", $4 * 1e6 }' "$tmp/times.csv")
        [[ $median =~ ^[0-9]+$ ]] || die "reading hyperfine's median for ${names[i]}" "$tmp/times.csv"
    fi
    instructions "${names[i]}" "${cmds[i]}"
    peak_rss "${names[i]}" "${cmds[i]}"
    size=$(stat -L -c %s "${bins[i]}") || die "reading the size of ${bins[i]}"
    rows+=("${names[i]} $count $rss $size $median")
    libs=$(needed "${bins[i]}") || exit 1
    [[ -z $libs ]] ||
        notes+=("${subject[i]} dynamically linked: its size leaves out ${libs//$'\n'/, } and the rest of what it loads.")
done

# The table, as Markdown, with each figure's ratio to the floor's.
printf '%s\n' "${rows[@]}" | awk '
    BEGIN {
        print "| program | instructions | x floor | peak RSS (KB) | x floor | size (bytes) | x floor | median time (us) | x floor |"
        print "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    }
    function ratio(v, f) { return (v == "-" || f == "-") ? "-" : sprintf("%.2f", v / f) }
    NR == 1 { for (c = 2; c <= 5; c++) floor[c] = $c }
    {
        printf "| %s", $1
        for (c = 2; c <= 5; c++) printf " | %s | %s", $c, ratio($c, floor[c])
        print " |"
    }'
# A paragraph each, as Markdown shows them.
((${#notes[@]} == 0)) || printf '\n%s\n' "${notes[@]}"
