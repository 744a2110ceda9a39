#!/bin/bash
# Builds and runs every test: the Release build (with the MS-DOS tests where
# dosbox is installed, the Windows ones where wine and MinGW-w64 are), the
# differential fuzzer for a short while where clang is, the whole suite
# again under ASan and UBSan, the threads under ThreadSanitizer, the cross
# builds for AArch64 (under qemu) and 32-bit x86 where their compilers are,
# the Debian package where lintian is, and the release artifacts (made
# twice and compared, then each one's program run) where its toolchains are.
# TAGSNIP_WERROR=ON treats warnings as errors, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=-DTAGSNIP_WERROR=${TAGSNIP_WERROR:-OFF}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "$werror"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The program end to end once with each other x86 kernel, which the
# processor's fastest one would otherwise keep from running there.
if [ "$(uname -m)" = x86_64 ]; then
    for kernel in sse2 scalar; do
        cmake -S . -B "build-$kernel" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
            -DTAGSNIP_KERNEL=$kernel "$werror"
        cmake --build "build-$kernel" -j "$jobs" --target tagsnip core_test
        ctest --test-dir "build-$kernel" --output-on-failure -j "$jobs" -R '^e2e$|^FilterLong'
    done
fi

# The differential fuzzer, briefly, where clang is installed.
if command -v clang++ >/dev/null 2>&1; then
    CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAGSNIP_SANITIZE=ON -DTAGSNIP_FUZZ=ON -DBUILD_TESTING=OFF "$werror"
    cmake --build build-fuzz -j "$jobs" --target diff_fuzz
    mkdir -p build-fuzz/corpus
    build-fuzz/diff_fuzz -max_total_time=30 build-fuzz/corpus
    echo "differential fuzzer: 30 s without a difference"
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAGSNIP_SANITIZE=ON -DBUILD_TESTING=ON "$werror"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The writers' and the reader's threads under ThreadSanitizer: the streams
# on the test platform, and the program end to end.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGSNIP_TSAN=ON -DBUILD_TESTING=ON "$werror"
cmake --build build-tsan -j "$jobs" --target tagsnip tagsnip_shim fault_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

# The cross builds, where Debian's cross compilers are installed.
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 && command -v i686-linux-gnu-g++ >/dev/null 2>&1; then
    TAGSNIP_WERROR=${TAGSNIP_WERROR:-OFF} bash tests/cross.sh
fi

# The Debian package, where lintian is installed.
if command -v lintian >/dev/null 2>&1 && [ -f tests/package.sh ]; then
    bash tests/package.sh
fi

# The release: two runs from two clones, the same bytes; every artifact
# unpacked and its program run; the amd64 package through hardening-check.
if command -v x86_64-w64-mingw32-g++-win32 >/dev/null 2>&1 && command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 \
    && command -v i686-linux-gnu-g++ >/dev/null 2>&1 && command -v zip >/dev/null 2>&1 && [ -e .git ]; then
    bash tests/release.sh
fi
