#!/bin/bash
# Builds and runs every test: the Release build (with the MS-DOS tests where
# dosbox is installed), the differential fuzzer for a short while where clang
# is, the whole suite again under ASan and UBSan, and the runs end to end
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The differential fuzzer, briefly, where clang is installed.
if command -v clang++ >/dev/null 2>&1; then
    CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAGSNIP_SANITIZE=ON -DTAGSNIP_FUZZ=ON -DBUILD_TESTING=OFF
    cmake --build build-fuzz -j "$jobs" --target diff_fuzz
    mkdir -p build-fuzz/corpus
    build-fuzz/diff_fuzz -max_total_time=30 build-fuzz/corpus
    echo "differential fuzzer: 30 s without a difference"
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAGSNIP_SANITIZE=ON -DBUILD_TESTING=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The threads of the background lanes, under ThreadSanitizer: the runs
# end to end (the core has no threads).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGSNIP_TSAN=ON -DBUILD_TESTING=ON
cmake --build build-tsan -j "$jobs" --target tagsnip
ctest --test-dir build-tsan --output-on-failure -R '^e2e$'
