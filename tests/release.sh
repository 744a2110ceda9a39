#!/bin/bash
# The release (tools/release.sh) made twice, from two clones of this
# checkout (its changes not committed included) in different folders, with
# different umasks and time zones, a few seconds apart: the two SHA256SUMS
# must be the same (where they differ, diffoscope shows why, if installed).
# Then every artifact of the first is unpacked and checked: its files, CR LF
# where promised, and its program run on the sample (AArch64 under
# qemu-aarch64, Windows under wine, MS-DOS in DOSBox, each where installed);
# the Debian packages with lintian, the amd64 one with tests/hardening.sh.
#   tests/release.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
problems=0
# The checkout may be another user's (CI as root): git is told it is safe.
git() { command git -c safe.directory="$root" "$@"; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 \
    || { echo "release: $root is not a git checkout: not checked" >&2; exit 2; }
bad() { echo "  FAIL: $*"; problems=$((problems + 1)); }

# Two clones, the second made under a umask that leaves others nothing;
# each gets the checkout's changes and its new files not ignored.
clone() {
    local dir=$1 mask=$2
    (umask "$mask" && git clone -q --no-hardlinks "$root" "$dir" \
        && git -C "$root" diff HEAD --binary | git -C "$dir" apply --allow-empty \
        && git -C "$root" ls-files -z --others --exclude-standard | (cd "$root" && xargs -0r cp --parents -t "$dir")) \
        || { echo "release: cannot clone $root into $dir" >&2; exit 2; }
}
a=$scratch/one/tagsnip
b=$scratch/two/a/longer/folder/tagsnip-src
clone "$a" 022
clone "$b" 077
# A missing tool stops it first, named with its Debian package, and nothing
# is built: here zip, hidden from a PATH that has every other program.
mkdir "$scratch/nozip"
for f in /usr/local/bin/* /usr/bin/* /bin/*; do
    [ "${f##*/}" = zip ] || [ -e "$scratch/nozip/${f##*/}" ] || ln -s "$f" "$scratch/nozip/"
done
(cd "$a" && PATH=$scratch/nozip bash tools/release.sh) >"$scratch/nozip.out" 2>&1
status=$?
[ $status -eq 2 ] && grep -q '^  zip (Debian package zip)$' "$scratch/nozip.out" \
    && [ "$(grep -c '^  ' "$scratch/nozip.out")" = 1 ] && [ ! -e "$a/build-release" ] && [ ! -e "$a/dist" ] \
    || bad "without zip: status $status, $(cat "$scratch/nozip.out")"

# Each run gets half the jobs.
half=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
(cd "$a" && umask 022 && TZ=UTC TAGSNIP_JOBS=$half bash tools/release.sh) >"$scratch/one.log" 2>&1 &
pid_a=$!
sleep 3
(cd "$b" && umask 077 && TZ=Pacific/Kiritimati TAGSNIP_JOBS=$half bash tools/release.sh) >"$scratch/two.log" 2>&1 &
pid_b=$!
wait $pid_a; status_a=$?
wait $pid_b; status_b=$?
for run in one:$status_a two:$status_b; do
    if [ "${run#*:}" -ne 0 ]; then
        sed 's/^/  /' "$scratch/${run%%:*}.log"
        echo "release: run ${run%%:*} failed (status ${run#*:})"
        exit 1
    fi
done
sed 's/^/  /' "$scratch/one.log"

echo "== the two runs' SHA256SUMS"
if cmp -s "$a/dist/SHA256SUMS" "$b/dist/SHA256SUMS"; then
    echo "  the same: $(wc -l <"$a/dist/SHA256SUMS") artifacts"
else
    diff -u "$a/dist/SHA256SUMS" "$b/dist/SHA256SUMS" | sed 's/^/  /'
    bad "the two runs differ"
    while read -r _ name; do
        cmp -s "$a/dist/$name" "$b/dist/$name" && continue
        if command -v diffoscope >/dev/null; then
            echo "  diffoscope $name:"
            diffoscope --no-progress --text - "$a/dist/$name" "$b/dist/$name" 2>&1 | head -n 200 | sed 's/^/    /'
        else
            echo "  $name differs (diffoscope, Debian's diffoscope-minimal, would show where)"
        fi
    done <"$a/dist/SHA256SUMS"
fi
(cd "$a/dist" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not match the artifacts"

dist=$a/dist
version=$(sed -n 's/^project(tagsnip VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tags=$(tr -cd '<' <samples/sample.html | wc -c)

# ran DIR OUT STDOUT: the sample's output and report as expected.
ran() {
    cmp -s "$2" tests/fixtures/sample.expected || bad "$1: the output differs from tests/fixtures/sample.expected"
    tr -d '\r' <"$3" | grep -q "^$tags HTML codes removed\.\.\.$" || bad "$1: no report of $tags codes removed"
    grep -q "Tagsnip ver $version " "$3" || bad "$1: no banner of version $version"
}
# files DIR NAME...: DIR holds exactly these files.
files() {
    local dir=$1
    shift
    diff <(printf '%s\n' "$@" | LC_ALL=C sort) <(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) \
        >"$scratch/files.diff" || { sed 's/^/  /' "$scratch/files.diff"; bad "$dir: not the files expected (<)"; }
}
# crlf FILE: every line ends in CR LF.
crlf() {
    [ -s "$1" ] && ! grep -qv $'\r$' "$1" || bad "$1: not every line ends in CR LF"
}

for arch in x86_64:native i686:native aarch64:qemu-aarch64; do
    runner=${arch#*:} arch=${arch%%:*}
    name=tagsnip-$version-linux-$arch
    echo "== $name.tar.gz"
    tar -tvzf "$dist/$name.tar.gz" >"$scratch/list" || { bad "not a tar.gz"; continue; }
    awk '$2 != "0/0" { print "  FAIL: not owned by 0/0: " $0; n++ } END { exit n > 0 }' "$scratch/list" \
        || problems=$((problems + 1))
    mkdir -p "$scratch/$arch"
    tar -C "$scratch/$arch" -xzf "$dist/$name.tar.gz"
    dir=$scratch/$arch/$name
    files "$scratch/$arch" "$name" "$name/tagsnip" "$name/tagsnip.1" "$name/README.md" "$name/LICENSE"
    file "$dir/tagsnip" | grep -Eq 'static-pie linked|statically linked' || bad "$arch: not a static program"
    cmp -s "$dir/README.md" README.md || bad "$arch: README.md is not the checkout's"
    grep -q 'Permission is hereby granted' "$dir/LICENSE" || bad "$arch: LICENSE without the licence"
    run=()
    if [ "$runner" != native ]; then
        command -v "$runner" >/dev/null || { echo "  ($runner not installed: not run)"; continue; }
        run=("$runner")
    fi
    TERM=dumb "${run[@]}" "$dir/tagsnip" samples/sample.html "$scratch/$arch.txt" \
        </dev/null >"$scratch/$arch.out" 2>&1 || bad "$arch: the program failed: $(head -c 300 "$scratch/$arch.out")"
    ran "$arch" "$scratch/$arch.txt" "$scratch/$arch.out"
done

echo "== tagsnip-$version-windows-x86_64.zip"
dir=$scratch/windows
mkdir -p "$dir"
unzip -q "$dist/tagsnip-$version-windows-x86_64.zip" -d "$dir" || bad "not a zip"
files "$dir" tagsnip.exe README.txt LICENSE.txt
crlf "$dir/README.txt"
crlf "$dir/LICENSE.txt"
cmp -s <(tr -d '\r' <"$dir/README.txt") README.md || bad "README.txt is not the checkout's README"
# The times in UTC: the commit's, rounded up to the 2 s of a zip time.
commit=$(cd "$a" && git log -1 --format=%ct)
zipped=$(TZ=UTC unzip -Z -T "$dist/tagsnip-$version-windows-x86_64.zip" tagsnip.exe | awk '{ print $(NF - 1) }')
[ "$zipped" = "$(TZ=UTC date -d "@$(( (commit + 1) / 2 * 2 ))" +%Y%m%d.%H%M%S)" ] \
    || bad "tagsnip.exe zipped with the time $zipped, not the commit's in UTC"
if command -v wine >/dev/null; then
    cp samples/sample.html "$dir/"
    (cd "$dir" && python3 "$root/tests/wine_session.py" wine tagsnip.exe sample.html sample.txt \
        </dev/null >"$scratch/windows.out" 2>/dev/null) || bad "windows: the program failed"
    ran windows "$dir/sample.txt" "$scratch/windows.out"
else
    echo "  (wine not installed: not run)"
fi

echo "== tagsnip-$version-dos.zip"
dir=$scratch/dos
mkdir -p "$dir"
unzip -q "$dist/tagsnip-$version-dos.zip" -d "$dir" || bad "not a zip"
files "$dir" TAGSNIP.COM TAGSNIP.TXT
crlf "$dir/TAGSNIP.TXT"
grep -q 'Permission is hereby granted' "$dir/TAGSNIP.TXT" || bad "TAGSNIP.TXT without the licence"
LC_ALL=C grep -q $'[\x80-\xff]' "$dir/TAGSNIP.TXT" && ! iconv -f CP437 -t UTF-8 "$dir/TAGSNIP.TXT" >/dev/null \
    && bad "TAGSNIP.TXT is not in code page 437"
if command -v dosbox >/dev/null; then
    cp samples/sample.html "$dir/SAMPLE.HTM"
    printf 'TAGSNIP SAMPLE.HTM SAMPLE.TXT > REPORT.TXT\r\nexit\r\n' >"$dir/RUN.BAT"
    printf '[cpu]\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n' >"$scratch/dosbox.conf"
    HOME=$scratch SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 \
        dosbox -conf "$scratch/dosbox.conf" -c "mount c $dir" -c "c:" -c "RUN.BAT" \
        </dev/null >/dev/null 2>&1 || bad "dos: dosbox failed"
    ran dos "$dir/SAMPLE.TXT" "$dir/REPORT.TXT"
else
    echo "  (dosbox not installed: not run)"
fi

for arch in amd64 arm64 i386; do
    deb=$dist/tagsnip_${version}_$arch.deb
    echo "== ${deb##*/}"
    [ "$(dpkg-deb -f "$deb" Architecture 2>/dev/null)" = "$arch" ] || { bad "not an $arch package"; continue; }
    if command -v lintian >/dev/null; then
        lintian --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1
        [ $? -ne 1 ] || bad "lintian did not run"
        grep -v 'running with root privileges' "$scratch/lintian" | sed 's/^/  lintian: /'
        grep -q '^[EW]: ' "$scratch/lintian" && bad "lintian reports errors or warnings"
    fi
    dpkg -x "$deb" "$scratch/deb-$arch" || { bad "dpkg -x failed"; continue; }
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        case $arch in amd64) build=amd64 ;; arm64) build=aarch64 ;; i386) build=i686 ;; esac
        bash tests/hardening.sh "$scratch/deb-$arch/usr/bin/tagsnip" "$a/build-release/$build/tagsnip" \
            || bad "$arch: not hardened"
        TERM=dumb "$scratch/deb-$arch/usr/bin/tagsnip" samples/sample.html "$scratch/deb.txt" \
            </dev/null >"$scratch/deb.out" 2>&1 || bad "$arch: the program failed"
        ran "$arch package" "$scratch/deb.txt" "$scratch/deb.out"
    fi
done

if [ $problems -eq 0 ]; then
    echo "release: reproducible, every artifact checked"
else
    echo "release: $problems problems"
fi
[ $problems -eq 0 ]
