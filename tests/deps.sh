#!/bin/bash
# Installs, as root on Debian 12, every package the tests need (what
# tests/all.sh runs; a part whose tools are missing is skipped there):
#   tests/deps.sh [--list]
# --list prints the packages, one a line, and changes nothing.
# The cross builds take the target's terminfo from Debian's packages for
# arm64 and i386 (fetched, never installed): those architectures are added
# to dpkg first.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(cmake make g++ gcc pkg-config libgtest-dev googletest libncurses-dev ncurses-bin
          python3 clang libclang-rt-dev dosbox tmux wine wine64 g++-mingw-w64-x86-64-win32
          g++-aarch64-linux-gnu g++-i686-linux-gnu qemu-user lintian man-db dpkg-dev file binutils
          strace dosfstools mtools bindfs fuse-overlayfs zip unzip git tzdata devscripts diffoscope-minimal
          btrfs-progs ntfs-3g fuse3 libfuse3-dev e2fsprogs sshfs openssh-sftp-server socat gocryptfs mergerfs
          openssh-server openssh-client parallel rsync time)

if [ "${1:-}" = --list ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--list]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "$0: installs packages: run it as root" >&2; exit 2; }

for arch in arm64 i386; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
done
apt-get update -q
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
