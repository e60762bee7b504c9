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
log=$dir/bench.log

for tool in valgrind /usr/bin/time readelf; do
    command -v "$tool" >/dev/null ||
        { echo "bench: $tool is needed (apt-get install valgrind time binutils)" >&2; exit 1; }
done

build() { # build NAME CMAKE-OPTIONS...
    local name=$1
    shift
    cmake -S "$root" -B "$dir/$name" -DBUILD_TESTING=OFF "$@" >"$log" 2>&1 &&
        cmake --build "$dir/$name" >"$log" 2>&1 || die "building st ($name)" "$log"
}

# needed PROGRAM: the shared libraries PROGRAM names (its NEEDED entries),
# one a line; none for a static program.
needed() {
    LC_ALL=C readelf -d "$1" >"$log" 2>&1 || die "reading $1 (readelf -d)" "$log"
    sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' "$log"
}

build static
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

instructions() {
    local n
    eval "valgrind --tool=callgrind --callgrind-out-file=/dev/null $1" >/dev/null 2>"$log" ||
        die "callgrind on $1" "$log"
    n=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")
    [[ $n ]] || die "reading callgrind's count for $1" "$log"
    echo "$n"
}

peak_rss() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        eval "/usr/bin/time -o $(printf %q "$log") -f %M $1" >/dev/null 2>&1 ||
            die "/usr/bin/time on $1 (run $i)" "$log"
        cat "$log"
    done | sort -n | head -n 1
}

have_hyperfine=0
if command -v hyperfine >/dev/null; then
    have_hyperfine=1
    hyperfine -N --warmup 50 --runs 1000 --export-csv "$dir/times.csv" "${cmds[@]}" \
        >/dev/null 2>"$log" || die "hyperfine" "$log"
else
    echo "bench: hyperfine is not installed (apt-get install hyperfine): no wall times" >&2
fi

# Each program's figures, and the note on those loading shared libraries,
# whose sizes leave them out.
rows=$dir/rows
: >"$rows"
notes=()
subject=("floor is" "st-static is" "st-dynamic is" "printf is $printf_bin,")
for i in "${!names[@]}"; do
    median=-
    ((have_hyperfine)) && median=$(awk -F, -v row=$((i + 2)) 'NR == row { printf "%.0f", $4 * 1e6 }' "$dir/times.csv")
    count=$(instructions "${cmds[i]}") || exit 1
    rss=$(peak_rss "${cmds[i]}") || exit 1
    echo "${names[i]} $count $rss $(stat -L -c %s "${bins[i]}") $median" >>"$rows"
    libs=$(needed "${bins[i]}") || exit 1
    [[ -z $libs ]] ||
        notes+=("${subject[i]} dynamically linked: its size leaves out ${libs//$'\n'/, } and the rest of what it loads.")
done

# The table, as Markdown, with each figure's ratio to the floor's.
awk '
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
    }' "$rows"
if ((${#notes[@]})); then
    echo
    printf '%s\n' "${notes[@]}"
fi
