#!/bin/bash
# Windows console benchmark: tagsnip.exe under wine in an 80x25 tmux pane
# on a file of 2,000 "<", with standard output to the console (a clear and
# a line at every "<") against the same run with standard output to
# /dev/null (one clear), in interleaved pairs timed in the pane.
#   bench/console.sh [TAGSNIP_EXE...]   default: a MinGW-w64 build of the tree
# Each program given is paired with its own /dev/null run in turn, within
# every round. Environment: CONSOLE_PAIRS (default 5), CONSOLE_TAGS
# (default 2000), CONSOLE_COLD=1 (wine's server ended before each run, so
# that each pays wine's whole start). Needs wine, tmux and (for the
# default) MinGW-w64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/bench/out/console
mkdir -p "$out"
pairs=${CONSOLE_PAIRS:-5}
tags=${CONSOLE_TAGS:-2000}
cold=${CONSOLE_COLD:-0}

if [ $# -eq 0 ]; then
    env -u CXXFLAGS -u LDFLAGS cmake -S . -B build-bench-win \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" >/dev/null
    cmake --build build-bench-win -j "$(nproc)" --target tagsnip >/dev/null
    set -- build-bench-win/tagsnip.exe
fi
labels=("$@")
exes=()
i=0
for e in "$@"; do
    i=$((i + 1))
    cp "$e" "$out/tagsnip$i.exe"
    exes+=("tagsnip$i.exe")
done

cd "$out"
head -c "$tags" /dev/zero | tr '\0' '<' > lt.in
rm -f times.txt times.tmp
# The pane: one warm-up run, then the rounds; a line of times a pair.
cat > pane.sh <<'PANE'
now() { date +%s.%N; }
rounds=$1
shift
wine "$1" lt.in o > /dev/null
# Cold: wine's server ended before each run, so that the run pays wine's
# whole start, as a first run from a shell does.
settle() { if [ "$COLD" = 1 ]; then wineserver -k 2>/dev/null; wineserver -w; fi; }
for r in $(seq "$rounds"); do
    for exe in "$@"; do
        settle
        a=$(now)
        wine "$exe" lt.in o
        s1=$?
        b=$(now)
        settle
        b2=$(now)
        wine "$exe" lt.in o > /dev/null
        s2=$?
        c=$(now)
        echo "$exe $a $b $b2 $c $s1 $s2" >> times.tmp
    done
done
mv times.tmp times.txt
exec sleep 600
PANE

# In a wine prefix of its own, with a tmux server of its own.
socket=tagsnip-bench-$$
export CONSOLE_SOCKET=$socket CONSOLE_PAIRS_=$pairs CONSOLE_COLD_=$cold
python3 "$root/tests/wine_session.py" bash -c '
    trap "tmux -L $CONSOLE_SOCKET kill-server 2>/dev/null" EXIT
    tmux -L "$CONSOLE_SOCKET" new-session -d -x 80 -y 25 -c "$PWD" \
        "env WINEPREFIX=$WINEPREFIX WINEDEBUG=$WINEDEBUG WINEDLLOVERRIDES=\"$WINEDLLOVERRIDES\" COLD=$CONSOLE_COLD_ sh pane.sh $CONSOLE_PAIRS_ $*"
    until [ -f times.txt ]; do sleep 1; done
' sh "${exes[@]}"

echo "$(date +%F), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores;" \
    "wine $(wine --version 2>/dev/null | sed 's/^wine-//'), tmux $(tmux -V | cut -d' ' -f2);" \
    "$tags \"<\", $pairs pairs$([ "$cold" = 1 ] && echo ", cold starts")"
python3 - "${labels[@]}" <<'REPORT'
import statistics, sys
labels = sys.argv[1:]
runs = {}
for line in open("times.txt"):
    exe, a, b, b2, c, s1, s2 = line.split()
    if (s1, s2) != ("0", "0"):
        sys.exit("console.sh: a run of %s failed (%s, %s)" % (exe, s1, s2))
    runs.setdefault(exe, []).append((float(b) - float(a), float(c) - float(b2)))
print("| program | console (s) | /dev/null (s) | ratio, median | ratios, min..max |")
print("|---|---|---|---|---|")
for i, label in enumerate(labels):
    pairs = runs["tagsnip%d.exe" % (i + 1)]
    ratios = sorted(con / null for con, null in pairs)
    print("| %s | %.2f | %.2f | %.2f | %.2f..%.2f |" % (
        label, statistics.median(c for c, _ in pairs), statistics.median(n for _, n in pairs),
        statistics.median(ratios), ratios[0], ratios[-1]))
REPORT
