#!/bin/bash
# The filter kernels side by side on one synthetic input (bench/gen.cpp):
# natively, then the AArch64 build under qemu-user where its cross
# compiler and qemu are installed (a rough check only: qemu runs vector
# code at its own pace).
#   bench/kernels.sh [SHAPE] [MB]      defaults: html 50
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/need.sh
need cmake:cmake g++:g++
root=$PWD
shape=${1:-html}
mb=${2:-50}
out=$root/bench/out
mkdir -p "$out"
jobs=$(nproc 2>/dev/null || echo 2)

g++ -O2 -o "$out/gen" bench/gen.cpp
in=$out/$shape-$mb.in
[ -s "$in" ] || "$out/gen" "$shape" $((mb * 1000000)) > "$in"

cmake -S . -B build-kernels -DTAGSNIP_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-kernels -j "$jobs" --target kernel_bench >/dev/null
echo "== $(uname -m)"
build-kernels/kernel_bench "$in"

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
    cmake/sysroot.sh arm64 build-kernels-aarch64/sysroot
    cmake -S . -B build-kernels-aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux.cmake" \
        -DTAGSNIP_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-kernels-aarch64 -j "$jobs" --target kernel_bench >/dev/null
    echo "== aarch64 under qemu"
    qemu-aarch64 build-kernels-aarch64/kernel_bench "$in"
fi
