#!/bin/bash
# Every release artifact, from this checkout, into dist/:
#   tools/release.sh
# tagsnip-VERSION.tar.gz (the sources),
# tagsnip-VERSION-linux-{x86_64,aarch64,i686}.tar.gz and
# tagsnip-VERSION-windows-x86_64.zip, each one folder of the archive's name
# (the program, a user's README for that system, the sample, the licence
# and the change log; the man page on Linux), tagsnip-VERSION-dos.zip (the
# same in the folder TAGSNIP, 8.3 names, texts of 80 columns with CR LF),
# the Debian packages tagsnip_VERSION_{amd64,arm64,i386}.deb, SHA256SUMS
# over them all, and BUILDINFO: the tools and the fetched packages, with
# their versions, that the bytes depend on besides the sources.
# Given those, the same sources give the same bytes wherever and whenever
# they are built: every time is the last commit's (SOURCE_DATE_EPOCH, unless
# set already), no path of this machine gets into a program, archives list
# their names sorted (not in the order a file system gives them), with
# owner 0 and fixed modes, and zip times are UTC.
# Builds go to build-release/, all six at once. Environment: TAGSNIP_JOBS
# (default the processors' count), shared among them: a sixth each, at
# least one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$root/build-release
dist=$root/dist
me=release.sh

fail() { echo "$me: $*" >&2; exit 2; }

# The tools, each with the Debian package that has it.
missing=()
for need in cmake:cmake cpack:cmake make:make g++:g++ gcc:gcc pkg-config:pkg-config \
            x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64-win32 \
            aarch64-linux-gnu-g++:g++-aarch64-linux-gnu i686-linux-gnu-g++:g++-i686-linux-gnu \
            dpkg-deb:dpkg dpkg-query:dpkg dpkg-shlibdeps:dpkg-dev apt-get:apt apt-cache:apt git:git \
            tar:tar gzip:gzip zip:zip iconv:libc-bin sha256sum:coreutils; do
    command -v "${need%%:*}" >/dev/null 2>&1 || missing+=("${need%%:*} (Debian package ${need#*:})")
done
if command -v pkg-config >/dev/null 2>&1 && ! pkg-config --exists tinfo; then
    missing+=("terminfo's development files (Debian package libncurses-dev)")
fi
if [ ${#missing[@]} -ne 0 ]; then
    echo "$me: missing:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 2
fi
for arch in arm64 i386; do
    apt-cache show "libtinfo6:$arch" >/dev/null 2>&1 \
        || fail "no $arch packages known to apt (for the cross builds' terminfo); first run:
  dpkg --add-architecture $arch && apt-get update"
done

version=$(cat VERSION 2>/dev/null)
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "no version in the file VERSION"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -c safe.directory="$root" log -1 --format=%ct 2>/dev/null) \
        || fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git -c safe.directory="$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "$me: warning: the checkout has changes not committed; the artifacts hold them" >&2
fi
# Files and folders readable by all, whatever the caller's umask: CPack
# takes the packages' folder and member modes from it.
umask 022
export LC_ALL=C
# The builds see none of the caller's flags, compiler choices, launchers or
# search paths that CMake, pkg-config or the compilers read from the
# environment (the tools themselves are the PATH's).
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS MAKEFLAGS CC CXX ASM ASMFLAGS CMAKE_TOOLCHAIN_FILE \
    CMAKE_GENERATOR CMAKE_PREFIX_PATH CMAKE_BUILD_TYPE CMAKE_INSTALL_MODE \
    CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CMAKE_ASM_COMPILER_LAUNCHER \
    CMAKE_C_LINKER_LAUNCHER CMAKE_CXX_LINKER_LAUNCHER PKG_CONFIG PKG_CONFIG_PATH PKG_CONFIG_LIBDIR \
    PKG_CONFIG_SYSROOT_DIR CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH GCC_EXEC_PREFIX \
    COMPILER_PATH

rm -rf "$work" "$dist"
mkdir -p "$work/logs" "$dist"

# build NAME CMAKE-ARGS...: a Release build in build-release/NAME, its log
# in build-release/logs/NAME.log.
per=$(( jobs / 6 > 0 ? jobs / 6 : 1 ))
build() {
    local name=$1
    shift
    {
        case $name in
        aarch64) cmake/sysroot.sh arm64 "$work/$name/sysroot" ;;
        i686) cmake/sysroot.sh i386 "$work/$name/sysroot" ;;
        esac
        cmake -S . -B "$work/$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@"
        cmake --build "$work/$name" -j "$per"
    } >"$work/logs/$name.log" 2>&1
}
declare -A pids
start() { build "$@" & pids[$1]=$!; }
start x86_64 -DTAGSNIP_STATIC=ON
start aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux.cmake"
start i686 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux.cmake"
start windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake"
start dos -DCMAKE_TOOLCHAIN_FILE="$root/cmake/dos.cmake"
start amd64
failed=()
for name in "${!pids[@]}"; do
    wait "${pids[$name]}" || failed+=("$name")
done
if [ ${#failed[@]} -ne 0 ]; then
    for name in "${failed[@]}"; do
        echo "== $name: the build failed; the end of build-release/logs/$name.log:" >&2
        tail -n 30 "$work/logs/$name.log" >&2
    done
    exit 1
fi

stage=$work/stage
mkdir -p "$stage"

# The licence: the copyright line and the text of doc/copyright's own
# "License: Expat" paragraph (the one that follows no "Files:" line).
license=$stage/LICENSE
{
    sed -n 's/^Copyright: //p' doc/copyright | head -1
    echo
    awk 'BEGIN { RS = ""; FS = "\n" }
         $1 == "License: Expat" { for (i = 2; i <= NF; i++) { l = substr($i, 2); print l == "." ? "" : l } }' doc/copyright
} >"$license"
[ "$(wc -l <"$license")" -gt 10 ] || fail "no licence text found in doc/copyright"
# readme SYSTEM [ARCH]: the user's README for that system.
readme() { sh tools/readme.sh "$@" || fail "no README for $1"; }
crlf() { sed 's/$/\r/' "$@"; }

# normalise DIR: modes 0755 for folders and programs, 0644 for the rest;
# every time the commit's.
normalise() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod 0644 {} +
    [ $# -lt 2 ] || chmod 0755 "${@:2}"
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
# targz DIR NAME: the folder NAME of DIR as dist/NAME.tar.gz.
targz() {
    tar -C "$1" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
        --owner=0 --group=0 --numeric-owner -cf - "$2" | gzip -9n >"$dist/$2.tar.gz"
}
# zipup DIR ZIP TOP: the folder TOP of DIR, its files only, as dist/ZIP;
# names sorted, times in UTC, no extra fields (owner, access times).
zipup() {
    (cd "$1" && find "$3" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$dist/$2" -@)
}

# Linux: one folder each, the program stripped as installed.
for arch in x86_64 aarch64 i686; do
    name=tagsnip-$version-linux-$arch
    dir=$stage/$arch/$name
    cmake --install "$work/$arch" --prefix "$stage/$arch/install" --strip >>"$work/logs/$arch.log"
    mkdir -p "$dir"
    cp "$stage/$arch/install/bin/tagsnip" "$stage/$arch/install/share/man/man1/tagsnip.1" \
        samples/sample.html "$license" "$dir/"
    cp doc/changelog "$dir/CHANGES"
    readme linux "$arch" >"$dir/README"
    normalise "$stage/$arch" "$dir/tagsnip"
    targz "$stage/$arch" "$name"
done

# Windows: the program, the sample and the texts with CR LF.
name=tagsnip-$version-windows-x86_64
dir=$stage/windows/$name
mkdir -p "$dir"
cp "$work/windows/tagsnip.exe" samples/sample.html "$dir/"
readme windows | crlf >"$dir/README.txt"
crlf "$license" >"$dir/LICENSE.txt"
crlf doc/changelog >"$dir/CHANGES.txt"
normalise "$stage/windows" "$dir/tagsnip.exe"
zipup "$stage/windows" "$name.zip" "$name"

# MS-DOS: 8.3 names in capitals, the folder's too (TAGSNIP); the texts in
# code page 437 (iconv refuses what it cannot show) with CR LF, none wider
# than the screen's 80 columns.
dir=$stage/dos/TAGSNIP
mkdir -p "$dir"
cp "$work/dos/TAGSNIP.COM" "$dir/"
cp samples/sample.html "$dir/SAMPLE.HTM"
dos_text() {
    iconv -f UTF-8 -t CP437 "$1" | crlf >"$2" || fail "$1: not all in code page 437"
    awk '{ sub(/\r$/, "") } length > 80 { bad = 1; print FILENAME ":" FNR ": wider than 80 columns" } END { exit bad }' \
        "$2" >&2 || fail "$1: not for an 80-column screen"
}
readme dos >"$stage/dos/README"
dos_text "$stage/dos/README" "$dir/README.TXT"
dos_text "$license" "$dir/LICENSE.TXT"
dos_text doc/changelog "$dir/CHANGES.TXT"
normalise "$stage/dos" "$dir/TAGSNIP.COM"
zipup "$stage/dos" "tagsnip-$version-dos.zip" TAGSNIP

# The sources: every file of the checkout that git has or would add, as the
# builds saw them, in the folder tagsnip-VERSION; modes 0755 for programs,
# else 0644.
name=tagsnip-$version
dir=$stage/src/$name
mkdir -p "$dir"
git -c safe.directory="$root" ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' file; do [ ! -f "$file" ] || printf '%s\0' "$file"; done \
    | xargs -0 cp --parents -t "$dir" || fail "cannot copy the sources"
mapfile -d '' programs < <(find "$dir" -type f -perm -u+x -print0)
normalise "$stage/src" "${programs[@]}"
targz "$stage/src" "$name"

# The Debian packages: amd64 from the shared-library build, arm64 and i386
# from the static cross builds.
for b in amd64:amd64 aarch64:arm64 i686:i386; do
    name=${b%%:*} arch=${b#*:}
    (cd "$work/$name" && cpack -G DEB) >>"$work/logs/$name.log" 2>&1 \
        || { tail -n 30 "$work/logs/$name.log" >&2; fail "cpack failed in build-release/$name"; }
    cp "$work/$name/tagsnip_${version}_$arch.deb" "$dist/"
done

(cd "$dist" && LC_ALL=C ls | grep -v '^SHA256SUMS$' | xargs sha256sum >SHA256SUMS)

# BUILDINFO: what the bytes depend on besides the sources. The Debian
# package, with its version, of each compiler, assembler and C library the
# programs are built with (the static ones hold their C library and
# terminfo), of the tools that make the archives, and the cross builds'
# terminfo packages as fetched.
fetched=
for b in aarch64:arm64 i686:i386; do
    arch=${b#*:}
    for pkg in libncurses-dev libtinfo6; do
        fetched+="  $pkg:$arch $(apt-cache policy "$pkg:$arch" | sed -n 's/^ *Candidate: *//p')"$'\n'
    done
    # What cmake/sysroot.sh noted it fetched.
    grep -qxF "  libtinfo6:$arch $(cat "$work/${b%%:*}/sysroot/.tinfo-$arch")" <<<"$fetched" \
        || fail "apt's $arch packages changed while the release was made: run it again"
done
fetched=${fetched%$'\n'}
# owner FILE: the package FILE is of (dpkg may know a merged /usr's
# /usr/bin/tar as /bin/tar), or the file's name in parentheses.
owner() {
    local file found
    file=$(realpath -m "$1")
    found=$( { dpkg -S "$file" || dpkg -S "${file#/usr}"; } 2>/dev/null | sed -n '1s/: .*//p')
    echo "${found:-($file: in no package)}"
}
{
    for cxx in g++ x86_64-w64-mingw32-g++-win32 aarch64-linux-gnu-g++ i686-linux-gnu-g++; do
        command -v "$cxx"
        "$cxx" -print-prog-name=cc1plus
        command -v "$("$cxx" -print-prog-name=as)"
        "$cxx" -print-libgcc-file-name
        for lib in libc.a libmsvcrt.a; do
            file=$("$cxx" -print-file-name=$lib)
            [ "$file" = $lib ] || echo "$file"
        done
    done
    for tool in cmake cpack dpkg-deb tar gzip zip iconv; do command -v "$tool"; done
    echo "$(pkg-config --variable=libdir tinfo)/libtinfo.so"
    echo "$(pkg-config --variable=libdir tinfo)/libtinfo.a"
} >"$work/tools"
{
    echo "Tagsnip $version, sources of commit $(git -c safe.directory="$root" rev-parse HEAD 2>/dev/null || echo unknown)"
    echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
    echo
    echo "The artifacts of SHA256SUMS are reproducible from these sources given these Debian"
    echo "packages (amd64 build machine):"
    while read -r file; do owner "$file"; done <"$work/tools" | LC_ALL=C sort -u | while read -r pkg; do
        case $pkg in
        "("*) echo "  $pkg" ;;
        *) printf '  %s %s\n' "$pkg" "$(dpkg-query -W -f='${Version}' "$pkg")" ;;
        esac
    done
    echo "and these, fetched for the cross builds' terminfo (never installed):"
    echo "$fetched"
} >"$dist/BUILDINFO"

echo "$me: tagsnip $version, sources of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'), in dist/:"
(cd "$dist" && for f in $(LC_ALL=C ls); do printf '%10d  %s\n' "$(stat -c %s "$f")" "$f"; done)
