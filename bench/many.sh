#!/bin/bash
# Many-files benchmark: a seeded tree of 10,000 html pages of 5 to 50 KB,
# each file to an output of its own through xargs -P nproc -n 1, tagsnip
# against cat, timed by hyperfine.
#   bench/many.sh [TAGSNIP_BINARY]   default: a Release build of the tree
# hyperfine runs one command's runs before the other's, so it is called
# ROUNDS times, the two commands' order swapped each round, and the ratio
# of the medians is reported per round and as the median of the rounds.
# Then the same two commands run in interleaved pairs (bench/pairtime.c),
# which drift on a shared machine cannot bias.
# Environment: MANY_ROUNDS (default 2), MANY_RUNS (runs of each command per
# round, default 3), MANY_PAIRS (default 8), MANY_FILES (default 10000).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/need.sh
need cmake:cmake cc:gcc g++:g++ hyperfine:hyperfine python3:python3 xargs:findutils
root=$PWD
out=$root/bench/out/many
mkdir -p "$out"
rounds=${MANY_ROUNDS:-2}
pairs=${MANY_PAIRS:-8}
runs=${MANY_RUNS:-3}
files=${MANY_FILES:-10000}

label=${1:-build-bench/tagsnip}
bench_tools "$out" "${1:-}"
T=$out/tagsnip

cd "$out"
# The tree, made again unless its files' count and total size are the
# ones recorded when it was made.
have() {
    find tree -name '*.html' -printf '%s\n' 2>/dev/null | awk '{ n++; s += $1 } END { print n + 0, s + 0 }'
}
if [ ! -s tree.size ] || [ "$(have)" != "$(cat tree.size)" ]; then
    rm -rf tree tree.size
    bytes=$(./gen tree tree "$files")
    echo "$files $bytes" > tree.size
    [ "$(have)" = "$(cat tree.size)" ]
fi
read -r count bytes < tree.size

P=$(nproc)
# Every output (and report) is named after its input, in o/ as in tree/.
each='find tree -name "*.html" -print0 | xargs -0 -P '$P' -n 1 sh -c'
cat_cmd="$each 'exec cat \"\$1\" > \"o/\${1#tree/}\"' cat"
tag_cmd="$each 'exec \"\$0\" \"\$1\" \"o/\${1#tree/}\" > \"o/\${1#tree/}.r\"' $(printf %q "$T")"
prep="rm -rf o && find tree -type d | sed 's/^tree/o/' | xargs mkdir"

# A check of the outputs first, untimed.
eval "$prep" && eval "$tag_cmd"
[ "$(find o -name '*.html' | wc -l)" = "$count" ] && [ "$(find o -name '*.r' -size +0 | wc -l)" = "$count" ]

echo "$(date +%F), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $P cores;" \
    "$count files, $bytes bytes; $rounds rounds of $runs runs each, then $pairs pairs"
echo "tagsnip: $label"
ratios=()
for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) = 1 ]; then
        order=(-n cat "$cat_cmd" -n tagsnip "$tag_cmd")
    else
        order=(-n tagsnip "$tag_cmd" -n cat "$cat_cmd")
    fi
    hyperfine --style basic -w 1 -r "$runs" --prepare "$prep" --export-json "round$r.json" \
        "${order[@]}" >/dev/null
    ratio=$(python3 -c '
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
c, t = m["cat"], m["tagsnip"]
print(f"{c:.3f} {t:.3f} {t / c:.3f}")' "round$r.json")
    set -- $ratio
    echo "round $r: cat $1 s, tagsnip $2 s (medians), ratio $3"
    ratios+=("$3")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END {
    m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "median of the rounds'"'"' ratios: %.3f\n", m }'

echo "interleaved pairs (cat, then tagsnip; wall time of the whole tree):"
./pairtime -n "$pairs" -w 1 -p "$prep" -j pairs.json \
    stdout.cat sh -c "$cat_cmd" -- =tagsnip stdout.tagsnip sh -c "$tag_cmd"
