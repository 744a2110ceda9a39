#!/bin/bash
# Every release artifact, from this checkout, into dist/:
#   tools/release.sh
# tagsnip-VERSION-linux-{x86_64,aarch64,i686}.tar.gz (a static program, the
# man page, README.md, LICENSE), tagsnip-VERSION-windows-x86_64.zip,
# tagsnip-VERSION-dos.zip, the Debian packages tagsnip_VERSION_{amd64,arm64,
# i386}.deb and SHA256SUMS over them all.
# The same sources give the same bytes wherever and whenever they are built:
# every time is the last commit's (SOURCE_DATE_EPOCH, unless set already),
# no path of this machine gets into a program, archives list their names
# sorted, with owner 0 and fixed modes, and zip times are UTC.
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
            dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev apt-get:apt git:git tar:tar gzip:gzip \
            zip:zip iconv:libc-bin sha256sum:coreutils; do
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

version=$(sed -n 's/^project(tagsnip VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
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

# The licence: the copyright line and the Expat text of doc/copyright.
license=$stage/LICENSE
{
    sed -n 's/^Copyright: //p' doc/copyright | head -1
    echo
    sed -n '/^License: Expat$/,$p' doc/copyright | sed '1d; s/^ //; s/^\.$//' | grep -v '^License:'
} >"$license"
[ "$(wc -l <"$license")" -gt 10 ] || fail "no licence text found in doc/copyright"
crlf() { sed 's/$/\r/' "$1"; }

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
# zipup DIR ZIP FILE...: the FILEs of DIR, no folder, as dist/ZIP; times in
# UTC, no extra fields (owner, access times).
zipup() {
    local dir=$1 zip=$dist/$2
    shift 2
    (cd "$dir" && printf '%s\n' "$@" | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$zip" -@)
}

# Linux: one folder each, the program stripped as installed.
for arch in x86_64 aarch64 i686; do
    name=tagsnip-$version-linux-$arch
    dir=$stage/$arch/$name
    cmake --install "$work/$arch" --prefix "$stage/$arch/install" --strip >>"$work/logs/$arch.log"
    mkdir -p "$dir"
    cp "$stage/$arch/install/bin/tagsnip" "$stage/$arch/install/share/man/man1/tagsnip.1" \
        README.md "$license" "$dir/"
    normalise "$stage/$arch" "$dir/tagsnip"
    targz "$stage/$arch" "$name"
done

# Windows: the program and the texts with CR LF.
dir=$stage/windows
mkdir -p "$dir"
cp "$work/windows/tagsnip.exe" "$dir/"
crlf README.md >"$dir/README.txt"
crlf "$license" >"$dir/LICENSE.txt"
normalise "$dir" "$dir/tagsnip.exe"
zipup "$dir" "tagsnip-$version-windows-x86_64.zip" tagsnip.exe README.txt LICENSE.txt

# MS-DOS: 8.3 names in capitals; the README and the licence in one text, in
# DOS's code page 437 with CR LF.
dir=$stage/dos
mkdir -p "$dir"
cp "$work/dos/TAGSNIP.COM" "$dir/"
{ cat README.md; echo; echo "---"; echo; cat "$license"; } \
    | iconv -f UTF-8 -t CP437//TRANSLIT | sed 's/$/\r/' >"$dir/TAGSNIP.TXT"
normalise "$dir" "$dir/TAGSNIP.COM"
zipup "$dir" "tagsnip-$version-dos.zip" TAGSNIP.COM TAGSNIP.TXT

# The Debian packages: amd64 from the shared-library build, arm64 and i386
# from the static cross builds.
for b in amd64:amd64 aarch64:arm64 i686:i386; do
    name=${b%%:*} arch=${b#*:}
    (cd "$work/$name" && cpack -G DEB) >>"$work/logs/$name.log" 2>&1 \
        || { tail -n 30 "$work/logs/$name.log" >&2; fail "cpack failed in build-release/$name"; }
    cp "$work/$name/tagsnip_${version}_$arch.deb" "$dist/"
done

(cd "$dist" && LC_ALL=C ls | grep -v '^SHA256SUMS$' | xargs sha256sum >SHA256SUMS)

echo "$me: tagsnip $version, sources of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'), in dist/:"
(cd "$dist" && for f in $(LC_ALL=C ls); do printf '%10d  %s\n' "$(stat -c %s "$f")" "$f"; done)
