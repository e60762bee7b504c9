#!/usr/bin/env bash
# Builds st statically and dynamically, the one-write C floor, and measures
# them beside the system's printf, in one run:
#   instructions from exec to exit (callgrind), lowest peak RSS of several
#   runs (/usr/bin/time), file size, and the median wall time per run
#   (hyperfine, when installed). Every figure also as a ratio to the floor.
# Usage: bench/bench.sh [BUILD_DIR]    (default: build-bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-bench}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

for tool in valgrind /usr/bin/time; do
    command -v "$tool" >/dev/null ||
        { echo "bench: $tool is needed (apt-get install valgrind time)" >&2; exit 1; }
done

build() { # build NAME CMAKE-OPTIONS...
    local name=$1
    shift
    cmake -S "$root" -B "$dir/$name" -DBUILD_TESTING=OFF "$@" >/dev/null
    cmake --build "$dir/$name" >/dev/null
}
build static
build dynamic -DST_STATIC=OFF
"${CC:-cc}" -O2 -static -s -o "$dir/floor" "$root/bench/floor.c"

names=(floor st-static st-dynamic printf)
cmds=("$dir/floor" "$dir/static/st" "$dir/dynamic/st" "$(type -P printf) '\n Hi pelun!'")

instructions() {
    # eval: a command line, with printf's format quoted in it.
    eval "valgrind --tool=callgrind --callgrind-out-file=/dev/null $1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

peak_rss() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        eval "/usr/bin/time -f %M $1" 2>&1 >/dev/null
    done | sort -n | head -n 1
}

have_hyperfine=0
if command -v hyperfine >/dev/null; then
    have_hyperfine=1
    hyperfine -N --warmup 50 --runs 1000 --export-csv "$dir/times.csv" "${cmds[@]}" >/dev/null 2>"$dir/hyperfine.log"
else
    echo "bench: hyperfine is not installed (apt-get install hyperfine): no wall times" >&2
fi

# The table, as Markdown, with each figure's ratio to the floor's.
{
    for i in "${!names[@]}"; do
        bin=${cmds[i]%% *}
        median=-
        ((have_hyperfine)) && median=$(awk -F, -v row=$((i + 2)) 'NR == row { printf "%.0f", $4 * 1e6 }' "$dir/times.csv")
        echo "${names[i]} $(instructions "${cmds[i]}") $(peak_rss "${cmds[i]}") $(stat -L -c %s "$bin") $median"
    done
} | awk '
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
echo
echo "printf is $(type -P printf), dynamically linked: its size leaves out the C library."
