#!/usr/bin/env python3
"""Prints the benchmark's table of medians and ratios, and writes the
gnuplot script for its chart."""
import datetime
import json
import os
import platform
import sys

out, mb, mem_small, mem_large, mem_cat = sys.argv[1:6]


def load(name):
    with open(os.path.join(out, name + ".json")) as f:
        return [(r["command"], r["median"]) for r in json.load(f)["results"]]


cpu = "unknown"
with open("/proc/cpuinfo") as f:
    for line in f:
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
print(f"{datetime.date.today().isoformat()}, "
      f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}; {mb} MB inputs")
print()
print("| input | command | median (s) | ratio to cat |")
print("|---|---|---|---|")
rows = []
for name in ["html", "text", "crlf", "oneline", "binary", "lt"] + sorted(
        n[:-5] for n in os.listdir(out)
        if n.startswith("file") and n.endswith(".json") and not n.endswith("-pairs.json")):
    if not os.path.exists(os.path.join(out, name + ".json")):
        continue
    res = load(name)
    cat = res[0][1]
    for cmd, med in res:
        c = " ".join(os.path.basename(w) if "build-bench/" in w else w for w in cmd.split(" "))
        print(f"| {name} | `{c}` | {med:.3f} | {med / cat:.2f} |")
        if "tagsnip" in c and "/dev/null" not in c:
            # Bytes of the file that cat copied: the input, or for "<<<<"
            # as many as tagsnip writes (then the bars are of output).
            size = os.path.getsize(os.path.join(out, res[0][0].split()[1]))
            rows.append((name if name != "lt" else "lt-output", size / med / 1e6, size / cat / 1e6))
print()
print(f"Peak resident memory: tagsnip {mem_small} KiB on 1 MB, {mem_large} KiB on 10 GB; cat {mem_cat} KiB.")

with open(os.path.join(out, "throughput.dat"), "w") as f:
    for i, (name, t, c) in enumerate(rows):
        f.write(f"{i} {name} {t:.1f} {c:.1f}\n")
with open(os.path.join(out, "chart.gp"), "w") as f:
    f.write(f"""set terminal pngcairo size 800,450
set output '{out}/throughput.png'
set title 'Throughput by input shape (MB/s; higher is better)'
set style data histogram
set style histogram cluster gap 1
set style fill solid border -1
set boxwidth 0.9
set ylabel 'MB/s'
set yrange [0:*]
set key outside top center horizontal
plot '{out}/throughput.dat' using 3:xtic(2) title 'tagsnip', '' using 4 title 'cat'
""")
