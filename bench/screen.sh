#!/bin/bash
# Terminal benchmark (POSIX): in an 80x25 tmux pane, tagsnip on the bench's
# html with standard output redirected to a file, started on the pane's
# terminal (it clears that terminal), against the same run started without
# a terminal (setsid: no controlling terminal, no clears), in interleaved
# pairs; and each program given with standard output on the pane (a clear
# and a line at every "<", on a smaller html), interleaved too.
#   bench/screen.sh [TAGSNIP...]   default: a Release build of the tree
# The first program is the one paired for the redirected runs; all are
# timed on the terminal. Environment: SCREEN_MB (html size, default 200),
# SCREEN_TERM_MB (the terminal runs' html, default 2), SCREEN_PAIRS
# (default 5). Needs tmux and GNU coreutils.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/need.sh
need cmake:cmake g++:g++ tmux:tmux setsid:util-linux python3:python3
root=$PWD
out=$root/bench/out/screen
mkdir -p "$out"
mb=${SCREEN_MB:-200}
term_mb=${SCREEN_TERM_MB:-2}
pairs=${SCREEN_PAIRS:-5}

if [ $# -eq 0 ]; then
    release_build
    set -- build-bench/tagsnip
fi
labels=("$@")
progs=()
i=0
for p in "$@"; do
    i=$((i + 1))
    cp "$p" "$out/tagsnip$i"
    progs+=("./tagsnip$i")
done
g++ -O2 -o "$out/gen" bench/gen.cpp

cd "$out"
[ -s html.in ] && [ "$(stat -c %s html.in)" = "$((mb * 1000000))" ] || ./gen html $((mb * 1000000)) > html.in
[ -s term.in ] && [ "$(stat -c %s term.in)" = "$((term_mb * 1000000))" ] ||
    ./gen html $((term_mb * 1000000)) > term.in
rm -f times.txt times.tmp
# The pane: a warm-up run, then the rounds; a line of times a run.
cat > pane.sh <<'PANE'
now() { date +%s.%N; }
settle() { rm -f o r; sync; }
rounds=$1
shift
"$1" html.in o > r
tty() { settle; a=$(now); "$1" html.in o > r; s=$?; b=$(now); echo "tty $1 $a $b $s" >> times.tmp; }
none() {
    settle; a=$(now); setsid -w "$1" html.in o > r < /dev/null; s=$?; b=$(now)
    echo "none $1 $a $b $s" >> times.tmp
}
reversed=
for p in "$@"; do reversed="$p $reversed"; done
# Every other round in the other order: no run always goes first.
for k in $(seq "$rounds"); do
    if [ $((k % 2)) = 1 ]; then tty "$1"; none "$1"; order="$*"; else none "$1"; tty "$1"; order=$reversed; fi
    for p in $order; do
        settle; a=$(now); "$p" term.in o; s=$?; b=$(now)
        echo "shown $p $a $b $s" >> times.tmp
    done
done
rm -f o r
mv times.tmp times.txt
exec sleep 600
PANE

socket=tagsnip-screen-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
tmux -L "$socket" new-session -d -x 80 -y 25 -c "$PWD" "sh pane.sh $pairs ${progs[*]}"
until [ -f times.txt ]; do sleep 1; done

echo "$(date +%F), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores;" \
    "tmux $(tmux -V | cut -d' ' -f2); html of $mb MB (redirected), $term_mb MB (on the terminal); $pairs rounds"
python3 - "${labels[@]}" <<'REPORT'
import statistics, sys
labels = sys.argv[1:]
runs = {}
for line in open("times.txt"):
    kind, prog, a, b, s = line.split()
    if s != "0":
        sys.exit("screen.sh: a run of %s failed (%s)" % (prog, s))
    runs.setdefault((kind, prog), []).append(float(b) - float(a))
first = "./tagsnip1"
tty, none = runs[("tty", first)], runs[("none", first)]
ratios = sorted(t / n for t, n in zip(tty, none))
print("| %s, standard output to a file | on the terminal (s) | without one (s) | ratio, median | ratios, min..max |" % labels[0])
print("|---|---|---|---|---|")
print("| html | %.3f | %.3f | %.3f | %.3f..%.3f |" % (statistics.median(tty), statistics.median(none),
      statistics.median(ratios), ratios[0], ratios[-1]))
print()
print("| standard output on the terminal | time (s), median | against the first, median | min..max |")
print("|---|---|---|---|")
base = runs[("shown", first)]
for i, label in enumerate(labels):
    t = runs[("shown", "./tagsnip%d" % (i + 1))]
    r = sorted(x / y for x, y in zip(t, base))
    print("| %s | %.3f | %.3f | %.3f..%.3f |" % (label, statistics.median(t), statistics.median(r), r[0], r[-1]))
REPORT
