#!/bin/sh
# Unpacks the target's terminfo library (libtinfo, static and shared) into
# a sysroot folder for a cross build:
#   cmake/sysroot.sh ARCH DIR      ARCH a Debian architecture: arm64, i386
# Nothing is installed: the packages are fetched with apt-get download, which
# needs the architecture known to dpkg and apt first:
#   dpkg --add-architecture ARCH && apt-get update
# Run again, it does nothing once DIR holds the packages' version.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 ARCH DIR" >&2; exit 2; }
arch=$1
dir=$2
pkgs="libncurses-dev:$arch libtinfo6:$arch"

if ! apt-cache show "libtinfo6:$arch" >/dev/null 2>&1; then
    echo "$0: no $arch packages known to apt; first run:" >&2
    echo "  dpkg --add-architecture $arch && apt-get update" >&2
    exit 1
fi
want=$(apt-cache policy "libtinfo6:$arch" | sed -n 's/^ *Candidate: *//p')
stamp=$dir/.tinfo-$arch
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Fetched as the user running this (root or not): no root needed here.
(cd "$tmp" && apt-get download -q -o APT::Sandbox::User="$(id -un)" $pkgs)
for deb in "$tmp"/*.deb; do
    dpkg-deb -x "$deb" "$dir"
done
# Links to absolute paths (libtinfo.so) made to point inside the sysroot.
find "$dir" -type l | while read -r link; do
    target=$(readlink "$link")
    case $target in
    /*) ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$dir$target")" "$link" ;;
    esac
done
echo "$want" > "$stamp"
