#!/bin/bash
# Many-machines benchmark: a seeded tree of html pages, each to a .txt
# beside it, by the README's one-machine recipe (xargs -P nproc) against its
# recipe for many machines (GNU parallel over ssh) on two ssh hosts of the
# tests' own (tests/hosts.py: sshd on 127.0.0.2 and 127.0.0.3, on this same
# machine), in interleaved pairs (bench/pairtime.c); then what one page
# costs through ssh, one page at a time on one host, against one local run;
# each with ssh's connections to a host shared (ControlMaster) too.
# The hosts share this machine's processors: the figures are the recipe's
# cost, not what more machines would gain. Needs root (the hosts' sshd).
#   bench/machines.sh [TAGSNIP_BINARY]   default: a Release build of the tree
# Environment: MACHINES_FILES (default 1000), MACHINES_PAIRS (default 2),
# MACHINES_SERIAL (pages for the cost of one, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/need.sh
need cmake:cmake cc:gcc g++:g++ python3:python3 xargs:findutils parallel:parallel rsync:rsync \
    /usr/sbin/sshd:openssh-server ssh:openssh-client
[ "$(id -u)" = 0 ] || { echo "${0##*/}: the ssh hosts need root" >&2; exit 2; }
root=$PWD
out=$root/bench/out/machines
mkdir -p "$out"
files=${MACHINES_FILES:-1000}
pairs=${MACHINES_PAIRS:-2}
serial=${MACHINES_SERIAL:-20}

label=${1:-build-bench/tagsnip}
bench_tools "$out" "${1:-}"

cd "$out"
rm -rf site
bytes=$(./gen tree site "$files")
# The hosts, for as long as this script runs: their script keeps them
# until its standard input ends.
coproc HOSTS { exec python3 "$root/tests/hosts.py" "$out/tagsnip"; }
read -r ssh_line <&"${HOSTS[0]}"
read -r hosts_line <&"${HOSTS[0]}"
export PARALLEL_SSH=${ssh_line#PARALLEL_SSH=}
grep -v down "${hosts_line#HOSTS=}" > hosts
config=${PARALLEL_SSH#ssh -F }
echo "  LogLevel ERROR" >> "$config"
# The same hosts, each login's connection kept and shared (ssh's own
# ControlMaster), as a user's ~/.ssh/config can ask.
{ cat "$config"; printf 'Host *\n  ControlMaster auto\n  ControlPath %s/cm-%%C\n  ControlPersist 120\n' "$out"; } \
    > "$out/ssh_config.shared"
shared="PARALLEL_SSH=ssh -F $out/ssh_config.shared"
export HOME=$out  # parallel's own folder
PATH=$out:$PATH   # the local recipe's tagsnip

recipe() {  # the README block marked NAME
    awk -v m="<!-- readme-test: $1 -->" '$0 == m { on = 1; next } on && /^```/ { if (n++) exit; next } on' \
        "$root/README.md"
}
local_cmd="tagsnip=tagsnip
$(recipe 'tree beside')"
machines_cmd=$(recipe machines)
prep="find site -name '*.txt' -type f -delete; rm -f failures.txt missing.txt jobs.log started"

echo "$(date +%F), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores;" \
    "$files pages, $bytes bytes; two ssh hosts on this machine"
echo "tagsnip: $label"
eval "$prep"
sh -c "$machines_cmd" >/dev/null
[ "$(find site -name '*.txt' -type f | wc -l)" = "$files" ]
echo "interleaved pairs (the one-machine recipe, then the one for many machines; wall time):"
./pairtime -n "$pairs" -p "$prep" -j pairs.json \
    =one-machine stdout.local sh -c "$local_cmd" -- =two-hosts stdout.machines sh -c "$machines_cmd" \
    -- =two-hosts-shared stdout.shared env "$shared" sh -c "$machines_cmd"

# One page at a time: what a page costs through ssh, transfers and all.
mkdir -p one
find site -name "*.html" -type f | sed -n "1,${serial}p" > one/pages
head -n 1 hosts | sed 's|^|1/|' > one/hosts
one_local='while IFS= read -r p; do tagsnip "$p" "${p%.html}.txt" > /dev/null; done < one/pages'
one_remote='tr "\n" "\0" < one/pages | RSYNC_OLD_ARGS=1 parallel -0 --sshloginfile one/hosts \
    --workdir ... --transferfile {} --return {.}.txt --cleanup \
    "TERM=dumb tagsnip {} {.}.txt > /dev/null"'
echo "$serial pages one at a time (a local run each, then a host's job each):"
./pairtime -n "$pairs" -p "$prep" -j one.json \
    =local stdout.one-local sh -c "$one_local" -- =one-host stdout.one-remote sh -c "$one_remote" \
    -- =one-host-shared stdout.one-shared env "$shared" sh -c "$one_remote"
# The shared connections closed before their hosts are.
for h in $(cat hosts); do ssh -F "$out/ssh_config.shared" -O exit "$h" 2>/dev/null || true; done
exec {HOSTS[1]}>&-
wait
