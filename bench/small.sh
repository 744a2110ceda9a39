#!/bin/bash
# Small-file benchmark: a run of tagsnip on a 1-byte file and on a 30 KB
# html page against cat, in interleaved pairs (cat IN > OUT, then
# tagsnip IN OUT > REPORT), each run timed by bench/pairtime.c.
#   bench/small.sh [TAGSNIP_BINARY...]   default: a Release build of the tree
# Each binary given is paired with cat in turn. Environment: SMALL_PAIRS
# (default 60, at least 40); SMALL_TTY=1 keeps the controlling terminal, if
# any (by default each run starts without one, as in a batch job).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/need.sh
need cmake:cmake cc:gcc g++:g++
root=$PWD
out=$root/bench/out/small
mkdir -p "$out"
pairs=${SMALL_PAIRS:-60}
if [ "$pairs" -lt 40 ]; then
    echo "small.sh: at least 40 pairs" >&2
    exit 1
fi

if [ $# -eq 0 ]; then
    release_build
    set -- build-bench/tagsnip
fi
# Each binary runs from a copy made here: how a program's file came into
# the page cache (written by the linker, or copied) changes its start-up
# time by up to a tenth, so all are brought in the same way.
labels=("$@")
bins=()
i=0
for b in "$@"; do
    i=$((i + 1))
    cp "$b" "$out/tagsnip$i"
    bins+=("$out/tagsnip$i")
done
cc -O2 -o "$out/pairtime" bench/pairtime.c
g++ -O2 -o "$out/gen" bench/gen.cpp

cd "$out"
printf x > one.in
./gen html 30000 > page.in
tty=()
[ "${SMALL_TTY:-0}" = 1 ] && tty=(-t)

echo "$(date +%F), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores;" \
    "$pairs pairs, wall time from spawn to wait"
for input in one.in page.in; do
    args=(+copy copy cat "$input")
    for i in "${!bins[@]}"; do
        args+=(-- "=${labels[$i]}" "+o$i" "r$i" "${bins[$i]}" "$input" "o$i")
    done
    echo
    echo "$input ($(stat -c %s "$input") bytes)"
    ./pairtime -n "$pairs" "${tty[@]}" -j "${input%.in}.json" "${args[@]}"
done
