#!/bin/bash
# The release (tools/release.sh) made twice, from two clones of this
# checkout (its changes not committed included) in different folders on two
# file systems (the second a tmpfs, which lists a folder's names in another
# order and sizes folders otherwise), with different umasks and time zones,
# a few seconds apart: the two SHA256SUMS and BUILDINFO must be the same
# (where they differ, diffoscope shows why, if installed). Before that,
# each tool it needs is hidden in turn: it must be named, and nothing
# built. Then every artifact of the first is unpacked and checked: one top
# folder, its files, the user's texts (CR LF where promised; for DOS code
# page 437 and 80 columns), and its program run on the sample it carries
# (AArch64 under qemu-aarch64, Windows under wine, MS-DOS in DOSBox, each
# where installed); the Debian packages with lintian, the amd64 one with
# tests/hardening.sh. As root the tmpfs is mounted for the run; otherwise
# /dev/shm must be one.
#   tests/release.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
scratch=$(mktemp -d) || { echo "release: cannot make a temporary folder" >&2; exit 2; }
tmpfs=
cleanup() {
    [ -z "$tmpfs" ] || umount "$tmpfs" 2>/dev/null || umount -l "$tmpfs"
    rm -rf "$scratch"
}
trap cleanup EXIT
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
# The second clone on a tmpfs.
mkdir -p "$scratch/two"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4g,mode=0755 tagsnip-release "$scratch/two"; then
    tmpfs=$scratch/two
elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
    rmdir "$scratch/two"
    shm=$(mktemp -d -p /dev/shm tagsnip-release.XXXXXX) \
        || { echo "release: cannot make a folder in /dev/shm" >&2; exit 2; }
    ln -s "$shm" "$scratch/two"
    trap 'cleanup; rm -rf "$(readlink "$scratch/two")"' EXIT
else
    echo "release: no tmpfs for the second clone (as root one is mounted; else /dev/shm)" >&2
    exit 2
fi
a=$scratch/one/tagsnip
b=$scratch/two/a/longer/folder/tagsnip-src
clone "$a" 022
clone "$b" 077
fs_a=$(stat -f -c %T "$a") fs_b=$(stat -f -c %T "$b")
echo "== clones on $fs_a and $fs_b"
[ "$fs_b" = tmpfs ] && [ "$fs_a" != tmpfs ] || bad "the clones are on $fs_a and $fs_b, not another and a tmpfs"

# A missing tool stops it first, named with its Debian package, and nothing
# is built: each tool it runs (this list is the test's own, not the
# script's), hidden in turn from a PATH that has every other program.
mkdir "$scratch/path"
for f in /usr/local/sbin/* /usr/local/bin/* /usr/sbin/* /usr/bin/* /sbin/* /bin/*; do
    [ -e "$scratch/path/${f##*/}" ] || ln -s "$f" "$scratch/path/"
done
for need in cmake:cmake cpack:cmake make:make g++:g++ gcc:gcc pkg-config:pkg-config \
            x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64-win32 \
            aarch64-linux-gnu-g++:g++-aarch64-linux-gnu i686-linux-gnu-g++:g++-i686-linux-gnu \
            dpkg-deb:dpkg dpkg-query:dpkg dpkg-shlibdeps:dpkg-dev apt-get:apt apt-cache:apt git:git \
            tar:tar gzip:gzip zip:zip iconv:libc-bin sha256sum:coreutils; do
    tool=${need%%:*}
    link=$(readlink "$scratch/path/$tool") || { bad "$tool: not installed here"; continue; }
    rm "$scratch/path/$tool"
    (cd "$a" && PATH=$scratch/path bash tools/release.sh) >"$scratch/hidden.out" 2>&1
    status=$?
    ln -s "$link" "$scratch/path/$tool"
    [ $status -eq 2 ] && grep -qxF "  $tool (Debian package ${need#*:})" "$scratch/hidden.out" \
        && [ "$(grep -c '^  ' "$scratch/hidden.out")" = 1 ] && [ ! -e "$a/build-release" ] && [ ! -e "$a/dist" ] \
        || bad "without $tool: status $status, $(head -c 600 "$scratch/hidden.out")"
    rm -rf "$a/build-release" "$a/dist"
done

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
version=$(cat VERSION)
tags=$(tr -cd '<' <samples/sample.html | wc -c)

echo "== BUILDINFO"
sed 's/^/  /' "$dist/BUILDINFO"
cmp -s "$a/dist/BUILDINFO" "$b/dist/BUILDINFO" || bad "the two runs' BUILDINFO differ"
# Every compiler and C library a program holds, and the fetched packages
# with the versions apt gives.
for pkg in g++-12 g++-mingw-w64-x86-64-win32 g++-12-aarch64-linux-gnu g++-12-i686-linux-gnu libc6-dev:amd64 \
           libc6-dev-arm64-cross libc6-dev-i386-cross mingw-w64-x86-64-dev libncurses-dev:amd64 cmake zip; do
    grep -qxF "  $pkg $(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null)" "$dist/BUILDINFO" \
        || bad "BUILDINFO does not name $pkg $(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null)"
done
for arch in arm64 i386; do
    for pkg in libncurses-dev libtinfo6; do
        grep -qxF "  $pkg:$arch $(apt-cache policy "$pkg:$arch" | sed -n 's/^ *Candidate: *//p')" "$dist/BUILDINFO" \
            || bad "BUILDINFO does not name the fetched $pkg:$arch"
    done
done
grep -q "^Tagsnip $version, sources of commit $(git rev-parse HEAD)$" "$dist/BUILDINFO" || bad "BUILDINFO does not name the commit"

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
# same FILE EXPECTED [crlf]: FILE holds EXPECTED's text (with CR LF).
same() {
    if [ "${3:-}" = crlf ]; then
        crlf "$1"
        cmp -s <(tr -d '\r' <"$1") "$2" || bad "$1 is not $2 with CR LF"
    else
        cmp -s "$1" "$2" || bad "$1 is not $2"
    fi
}
# licence FILE: the licence, and nothing of the copyright file's own
# paragraphs.
licence() {
    grep -q 'Permission is hereby granted' "$1" || bad "$1: without the licence"
    grep -q '^Copyright (c) 2026 the Tagsnip authors' "$1" || bad "$1: without the copyright line"
    grep -Eq '^(Comment|License|Files|Format):' "$1" && bad "$1: holds a field of doc/copyright: $(grep -E '^(Comment|License|Files|Format):' "$1")"
}
# readme FILE SYSTEM: a user's README for SYSTEM, not the developer's.
readme() {
    tr -d '\r' <"$1" >"$scratch/readme"
    grep -q "^Tagsnip $version for $2" "$scratch/readme" || bad "$1: not the README for $2"
    local want
    for want in 'EXIT STATUS' 'TAGSNIP: cannot open input file NAME: REASON' "$3"; do
        grep -qF "$want" "$scratch/readme" || bad "$1: nothing of '$want'"
    done
    grep -Eq 'readme-test|build/tagsnip|cmake' "$scratch/readme" && bad "$1: holds the developer's README"
    grep -q '@[A-Z]*@' "$scratch/readme" && bad "$1: a placeholder left: $(grep '@[A-Z]*@' "$scratch/readme")"
}
# top ARCHIVE-LIST TOP: every member is under the folder TOP.
top() {
    grep -v "^$2/" "$1" | grep -q . && bad "members outside $2/: $(grep -v "^$2/" "$1" | head -3)"
}

for arch in x86_64:native i686:native aarch64:qemu-aarch64; do
    runner=${arch#*:} arch=${arch%%:*}
    name=tagsnip-$version-linux-$arch
    echo "== $name.tar.gz"
    tar -tvzf "$dist/$name.tar.gz" >"$scratch/list" || { bad "not a tar.gz"; continue; }
    awk '$2 != "0/0" { print "  FAIL: not owned by 0/0: " $0; n++ } END { exit n > 0 }' "$scratch/list" \
        || problems=$((problems + 1))
    # The members in name order, whatever order the file system gave.
    tar -tzf "$dist/$name.tar.gz" >"$scratch/names"
    LC_ALL=C sort -c "$scratch/names" 2>/dev/null || bad "the members are not in name order: $(tr '\n' ' ' <"$scratch/names")"
    top "$scratch/names" "$name"
    mkdir -p "$scratch/$arch"
    tar -C "$scratch/$arch" -xzf "$dist/$name.tar.gz"
    dir=$scratch/$arch/$name
    files "$scratch/$arch" "$name" "$name/tagsnip" "$name/tagsnip.1" "$name/README" "$name/LICENSE" \
        "$name/CHANGES" "$name/sample.html"
    file "$dir/tagsnip" | grep -Eq 'static-pie linked|statically linked' || bad "$arch: not a static program"
    readme "$dir/README" "Linux ($arch)" './tagsnip sample.html sample.txt'
    licence "$dir/LICENSE"
    same "$dir/CHANGES" doc/changelog
    same "$dir/sample.html" samples/sample.html
    run=()
    if [ "$runner" != native ]; then
        command -v "$runner" >/dev/null || { echo "  ($runner not installed: not run)"; continue; }
        run=("$runner")
    fi
    (cd "$dir" && TERM=dumb "${run[@]}" ./tagsnip sample.html "$scratch/$arch.txt" \
        </dev/null >"$scratch/$arch.out" 2>&1) || bad "$arch: the program failed: $(head -c 300 "$scratch/$arch.out")"
    ran "$arch" "$scratch/$arch.txt" "$scratch/$arch.out"
    # The README's install lines, pasted as written but for the root of
    # the folders they install into (none of which exists).
    tr '\n' ' ' <"$dir/README" | grep -q 'as root' || bad "$arch: README does not say the install needs root"
    grep -qF "tagsnip-$version.tar.gz" "$dir/README" || bad "$arch: README does not name the source archive"
    sed -n 's|^  \(install .*\) /usr/local/\(.*\)$|\1 '"$scratch/$arch-root"'/usr/local/\2|p' "$dir/README" >"$scratch/install.sh"
    [ "$(wc -l <"$scratch/install.sh")" = 2 ] || bad "$arch: README without its two install lines"
    (cd "$dir" && sh -e "$scratch/install.sh") || bad "$arch: the README's install lines failed"
    [ -x "$scratch/$arch-root/usr/local/bin/tagsnip" ] && cmp -s "$dir/tagsnip.1" "$scratch/$arch-root/usr/local/share/man/man1/tagsnip.1" \
        || bad "$arch: the README's install lines did not install the program and its manual page"
done

name=tagsnip-$version
echo "== $name.tar.gz (the sources)"
tar -tvzf "$dist/$name.tar.gz" >"$scratch/list" || bad "not a tar.gz"
awk '$2 != "0/0" { print "  FAIL: not owned by 0/0: " $0; n++ } END { exit n > 0 }' "$scratch/list" \
    || problems=$((problems + 1))
tar -tzf "$dist/$name.tar.gz" >"$scratch/names"
LC_ALL=C sort -c "$scratch/names" 2>/dev/null || bad "the members are not in name order"
top "$scratch/names" "$name"
mkdir -p "$scratch/src"
tar -C "$scratch/src" -xzf "$dist/$name.tar.gz"
# Every file of the checkout that was built, as it was, and no other.
(cd "$a" && git ls-files -co --exclude-standard | LC_ALL=C sort) >"$scratch/checkout"
(cd "$scratch/src/$name" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/archived"
diff "$scratch/checkout" "$scratch/archived" >"$scratch/files.diff" \
    || { sed 's/^/  /' "$scratch/files.diff"; bad "the sources are not the checkout's files (<)"; }
while read -r f; do
    cmp -s "$a/$f" "$scratch/src/$name/$f" || bad "the sources' $f is not the checkout's"
done <"$scratch/checkout"
[ "$(stat -c %a "$scratch/src/$name/tests/all.sh")" = 755 ] && [ "$(stat -c %a "$scratch/src/$name/README.md")" = 644 ] \
    || bad "the sources' modes are not 0755 for programs and 0644 for the rest"
# They build the program, as a user of the archive would.
(cmake -S "$scratch/src/$name" -B "$scratch/src-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    && cmake --build "$scratch/src-build" -j "$jobs") >"$scratch/src-build.log" 2>&1 \
    || { tail -n 20 "$scratch/src-build.log" | sed 's/^/  /'; bad "the sources do not build"; }
TERM=dumb "$scratch/src-build/tagsnip" samples/sample.html "$scratch/src.txt" </dev/null >"$scratch/src.out" 2>&1 \
    || bad "the program built from the sources failed"
ran sources "$scratch/src.txt" "$scratch/src.out"

name=tagsnip-$version-windows-x86_64
echo "== $name.zip"
dir=$scratch/windows
mkdir -p "$dir"
unzip -Z1 "$dist/$name.zip" >"$scratch/names" || bad "not a zip"
top "$scratch/names" "$name"
unzip -q "$dist/$name.zip" -d "$dir" || bad "not a zip"
files "$dir" "$name" "$name/tagsnip.exe" "$name/README.txt" "$name/LICENSE.txt" "$name/CHANGES.txt" "$name/sample.html"
dir=$dir/$name
readme "$dir/README.txt" "Windows (x86-64)" 'tagsnip sample.html sample.txt'
crlf "$dir/README.txt"
crlf "$dir/LICENSE.txt"
licence "$dir/LICENSE.txt"
same "$dir/CHANGES.txt" doc/changelog crlf
same "$dir/sample.html" samples/sample.html
# The times in UTC: the commit's, rounded up to the 2 s of a zip time.
commit=$(cd "$a" && git log -1 --format=%ct)
zipped=$(TZ=UTC unzip -Z -T "$dist/$name.zip" "$name/tagsnip.exe" | awk '{ print $(NF - 1) }')
[ "$zipped" = "$(TZ=UTC date -d "@$(( (commit + 1) / 2 * 2 ))" +%Y%m%d.%H%M%S)" ] \
    || bad "tagsnip.exe zipped with the time $zipped, not the commit's in UTC"
if command -v wine >/dev/null; then
    (cd "$dir" && python3 "$root/tests/wine_session.py" wine tagsnip.exe sample.html sample.txt \
        </dev/null >"$scratch/windows.out" 2>"$scratch/windows.err") \
        || bad "windows: the program failed: $(head -c 600 "$scratch/windows.err")"
    ran windows "$dir/sample.txt" "$scratch/windows.out"
else
    echo "  (wine not installed: not run)"
fi

echo "== tagsnip-$version-dos.zip"
dir=$scratch/dos
mkdir -p "$dir"
unzip -Z1 "$dist/tagsnip-$version-dos.zip" >"$scratch/names" || bad "not a zip"
top "$scratch/names" TAGSNIP
unzip -q "$dist/tagsnip-$version-dos.zip" -d "$dir" || bad "not a zip"
files "$dir" TAGSNIP TAGSNIP/TAGSNIP.COM TAGSNIP/README.TXT TAGSNIP/LICENSE.TXT TAGSNIP/CHANGES.TXT TAGSNIP/SAMPLE.HTM
dir=$dir/TAGSNIP
readme "$dir/README.TXT" "MS-DOS" 'TAGSNIP SAMPLE.HTM SAMPLE.TXT'
licence "$dir/LICENSE.TXT"
same "$dir/CHANGES.TXT" doc/changelog crlf
same "$dir/SAMPLE.HTM" samples/sample.html
# Texts DOS shows as they are: CR LF, 80 columns at most, code page 437.
for text in README.TXT LICENSE.TXT CHANGES.TXT; do
    crlf "$dir/$text"
    awk '{ sub(/\r$/, "") } length > 80 { print "  FAIL: " FILENAME ":" FNR ": " length " columns"; n++ } END { exit n > 0 }' \
        "$dir/$text" || problems=$((problems + 1))
    LC_ALL=C grep -q $'[\x80-\xff]' "$dir/$text" && ! iconv -f CP437 -t UTF-8 "$dir/$text" >/dev/null \
        && bad "$text is not in code page 437"
    LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]' "$dir/$text" && bad "$text holds control characters"
done
if command -v dosbox >/dev/null; then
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
        # (In the test's folder: lintian leaves files in TMPDIR.)
        TMPDIR=$scratch lintian --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1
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
