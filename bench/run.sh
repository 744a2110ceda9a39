#!/bin/bash
# Benchmark: tagsnip against cat, a per-character stream baseline, sed and
# perl, side by side in one run, with standard output redirected to a file.
#   bench/run.sh [FILE...]     extra FILEs are measured like the html shape
# Environment: BENCH_MB (size of each synthetic input, default 200),
# BENCH_RUNS (default 5), BENCH_COMPARE (other tagsnip programs, timed on
# html beside this one by hyperfine, then all of them in BENCH_PAIRS
# interleaved pairs with cat, default 30, through bench/pairtime.c). Each
# FILE is timed in such pairs too, with the other programs if any.
# Needs hyperfine, gnuplot and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/need.sh
need cmake:cmake cc:gcc g++:g++ hyperfine:hyperfine gnuplot:gnuplot-nox /usr/bin/time:time \
    perl:perl sed:sed python3:python3
root=$PWD
out=$root/bench/out
mkdir -p "$out"
mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-5}
bytes=$((mb * 1000000))

release_build
g++ -O2 -o "$out/gen" bench/gen.cpp
g++ -O2 -o "$out/baseline" bench/baseline.cpp
cc -O2 -o "$out/pairtime" bench/pairtime.c
T=$root/build-bench/tagsnip

cd "$out"
for shape in html text crlf binary; do
    [ -s "$shape.in" ] && [ "$(stat -c %s "$shape.in")" = "$bytes" ] || ./gen "$shape" "$bytes" > "$shape.in"
done
[ -s oneline.in ] && [ "$(stat -c %s oneline.in)" = "$((bytes * 5))" ] || ./gen oneline $((bytes * 5)) > oneline.in
lt=$((bytes / 10))
[ -s lt.in ] && [ "$(stat -c %s lt.in)" = "$lt" ] || ./gen lt "$lt" > lt.in
# For "<<<<", cat copies a file as large as what tagsnip writes.
"$T" lt.in lt.out > lt.written

# The bench's own outputs, in its own folder; then the writes of the last
# run on their way to the disk, before the next is timed.
prep='rm -f copy o r && sync'
bench() {  # name, then commands (run by the shell, cat first)
    local name=$1; shift
    hyperfine --style basic -w 1 -r "$runs" --prepare "$prep" --export-json "$name.json" "$@" >/dev/null
}

# Other programs, copied here (see small.sh), each timed on html too.
others=()
i=0
for b in ${BENCH_COMPARE:-}; do
    i=$((i + 1))
    case $b in /*) ;; *) b=$root/$b ;; esac
    cp "$b" "other$i"
    others+=("./other$i html.in o > r")
    echo "other$i: $b"
done
bench html "cat html.in > copy" "$T html.in o > r" "${others[@]}" "$T html.in o > /dev/null" \
    "./baseline html.in o > r" "sed 's/<[^>]*>//g' html.in > o" "perl -pe 's/<[^>]*>//g' html.in > o"
for shape in text crlf oneline binary; do
    bench "$shape" "cat $shape.in > copy" "$T $shape.in o > r"
done
bench lt "cat lt.written > copy" "$T lt.in o > r"
# hyperfine runs one command's runs after another's: an input timed again
# in interleaved pairs, this program and the others each paired with cat in
# turn, which drift cannot bias.
cp "$T" this
pairs() {  # name, input
    local args=(+copy copy cat "$2" -- =this +o0 r0 ./this "$2" o0) j
    for j in "${!others[@]}"; do
        args+=(-- "=other$((j + 1))" "+o$((j + 1))" "r$((j + 1))" "./other$((j + 1))" "$2" "o$((j + 1))")
    done
    echo "$1, interleaved pairs with cat:"
    ./pairtime -n "${BENCH_PAIRS:-30}" -j "$1-pairs.json" "${args[@]}"
}
[ ${#others[@]} -eq 0 ] || pairs html html.in
i=0
for f in "$@"; do
    i=$((i + 1))
    ln -sf "$(realpath "$f")" "file$i.in"
    bench "file$i" "cat file$i.in > copy" "$T file$i.in o > r"
    pairs "file$i" "file$i.in"
done

# Peak resident memory on 1 MB and on 10 GB (streamed through a pipe).
./gen html 1000000 > small.in
mem_small=$(/usr/bin/time -f %M "$T" small.in o 2>&1 >/dev/null | tail -1)
mem_large=$( { ./gen html 10000000000 | /usr/bin/time -f %M "$T" /dev/stdin /dev/null >/dev/null; } 2>&1 | tail -1)
mem_cat=$(/usr/bin/time -f %M cat small.in 2>&1 >/dev/null | tail -1)

python3 "$root/bench/report.py" "$out" "$mb" "$mem_small" "$mem_large" "$mem_cat"
gnuplot "$out/chart.gp"
echo "chart: $out/throughput.png"
