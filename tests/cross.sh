#!/bin/bash
# The core's unit tests built with Debian's cross compilers and run: for
# AArch64 under qemu-user, for 32-bit x86 as they are; the program is
# linked for both. Each target's libtinfo is unpacked by cmake/sysroot.sh,
# which needs the Debian architecture added (see there).
#   tests/cross.sh [aarch64|i686]...     both when none is given
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=("$@")
[ ${#targets[@]} -ne 0 ] || targets=(aarch64 i686)

for target in "${targets[@]}"; do
    case $target in
    aarch64) arch=arm64 ;;
    i686) arch=i386 ;;
    *) echo "$0: unknown target $target" >&2; exit 2 ;;
    esac
    build=build-$target
    cmake/sysroot.sh "$arch" "$build/sysroot"
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$target-linux.cmake" -DBUILD_TESTING=ON \
        -DTAGSNIP_WERROR="${TAGSNIP_WERROR:-OFF}"
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
done
