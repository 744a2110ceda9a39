#!/bin/bash
# Builds and runs every test: the Release build (with the MS-DOS tests where
# dosbox is installed, the Windows ones where wine and MinGW-w64 are), the
# differential fuzzer for a short while where clang is, the whole suite
# again under ASan and UBSan, the threads under ThreadSanitizer, the cross
# builds for AArch64 (under qemu) and 32-bit x86 where their compilers are,
# the Debian package where lintian is, and the release artifacts (made
# twice and compared, then each one's program run) where its toolchains are.
# Every stage runs even when one before it failed; the run ends with a table
# of what passed, what was skipped and why (the Debian package to install:
# tests/deps.sh installs them all), and what failed, and fails if anything
# did. TAGSNIP_WERROR=ON treats warnings as errors, as CI does.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=-DTAGSNIP_WERROR=${TAGSNIP_WERROR:-OFF}
logs=$(mktemp -d) || { echo "all.sh: cannot make a temporary folder" >&2; exit 2; }
trap 'rm -rf "$logs"' EXIT
rows=()
failed=0
started=$SECONDS

row() { rows+=("$1"$'\t'"$2"$'\t'"$3"); }

# stage NAME COMMAND...: COMMAND run under set -e in a subshell, its
# status and time recorded; a failure's row names what failed.
stage() {
    local name=$1 begin=$SECONDS status log=$logs/stage.log
    shift
    echo "=== $name"
    ( set -e; "$@" ) 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    if [ $status -eq 0 ]; then
        row passed "$name" "$((SECONDS - begin)) s"
    else
        row FAILED "$name" "status $status, $((SECONDS - begin)) s$(what_failed "$log")"
        failed=$((failed + 1))
    fi
}
# what_failed LOG: ": " and what the log says failed: ctest's tests, the
# cases of the Python suites and of GoogleTest, the checks of the
# scripts ("FAIL: WHAT"); the first few of them.
what_failed() {
    awk '
        /^The following tests FAILED:/ { listing = 1; next }
        listing && match($0, /^[[:space:]]*[0-9]+ - .* \(/) {
            t = $0; sub(/^[[:space:]]*[0-9]+ - /, "", t); sub(/ \([^(]*$/, "", t); add(t); next
        }
        { listing = 0 }
        /^(FAIL|ERROR): [^ ]+ \([^)]*\)/ {
            c = $0; sub(/^[^(]*\(/, "", c); sub(/\).*/, "", c); sub(/^[^.]*\./, "", c); add(c); next
        }
        /^\[  FAILED  \] [^ ]+\.[^ ]+/ { add($4); next }
        /^ *FAIL: / { c = $0; sub(/^ *FAIL: /, "", c); add(c) }
        function add(x) { if (!(x in seen)) { seen[x] = 1; order[++n] = x } }
        END {
            if (n == 0) { print ": see its output above"; exit }
            out = order[1]
            for (i = 2; i <= n && i <= 6; i++) out = out ", " order[i]
            if (n > 6) out = out " and " n - 6 " more"
            print ": " out
        }' "$1"
}

# has TOOL:PACKAGE...: every TOOL is installed (on the PATH, or in sbin,
# which an ordinary user's PATH leaves out); the missing ones with their
# Debian packages in $lacking.
lacking=
has() {
    local need missing=()
    for need in "$@"; do
        PATH=$PATH:/usr/sbin:/sbin command -v "${need%%:*}" >/dev/null 2>&1 \
            || missing+=("${need%%:*} (Debian package ${need#*:})")
    done
    lacking=$(IFS=,; echo "${missing[*]}" | sed 's/,/, /g')
    [ ${#missing[@]} -eq 0 ]
}
# skip NAME: the stage not run, for want of $lacking.
skip() { row skipped "$1" "needs $lacking"; }
# optional NAME TOOL...: a part of a stage that CMake leaves out where its
# tools are missing, reported as skipped.
optional() { local name=$1; shift; has "$@" || skip "$name"; }

# ctest_run NAME DIR CTEST-ARGS...: ctest in DIR; each test it reports
# skipped gets a row, with the reasons its cases gave.
ctest_run() {
    local name=$1 dir=$2 log=$logs/${1//[^A-Za-z0-9]/_}.log
    shift 2
    local status=0 test
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || status=$?
    while read -r test; do
        echo "$name: $test"$'\t'"$(skip_reasons "$dir" "$test" "$name: $test")" >>"$logs/skips"
    done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
    return "$status"
}
# skip_reasons DIR TEST LABEL: the reasons the cases of TEST gave for skipping,
# from ctest's log (unittest's "... skipped 'REASON'"): in full where they
# are short, else their count, the cases skipped for each listed in
# $logs/skipped_cases, which the summary shows.
skip_reasons() {
    awk -v want="$2" -v label="$3" -v details="$logs/skipped_cases" '
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
        name == want && match($0, / skipped '\''.*'\''$/) {
            r = substr($0, RSTART + 10, RLENGTH - 11)
            cases++
            if (!(r in count)) { order[++n] = r; out = out (n > 1 ? "; " : "") r }
            count[r]++
        }
        END {
            if (n == 0) { print "(no reason given)"; exit }
            if (n == 1 || length(out) <= 120) { print out; exit }
            print cases " cases, for " n " reasons (listed above)"
            print "  " label ":" >>details
            for (i = 1; i <= n; i++) printf "    %d: %s\n", count[order[i]], order[i] >>details
        }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# existing DIR TARGET...: those of the TARGETs that the build in DIR has
# (the tests' are left out where their tools are missing).
existing() {
    local dir=$1 all target
    shift
    all=$(cmake --build "$dir" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
    for target in "$@"; do
        grep -qxF "$target" <<<"$all" && echo "$target"
    done
    return 0
}

# What runs the tests: Python 3 the end-to-end ones, GoogleTest the unit
# tests. A build stage with neither builds the program alone.
e2e=yes unit=yes
has python3:python3 || { e2e=; row skipped "the end-to-end and fault tests, in every stage" "needs $lacking"; }
[ -d /usr/include/gtest ] || { unit=; row skipped "unit tests" "needs GoogleTest (Debian packages libgtest-dev googletest)"; }

release_build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "$werror"
    cmake --build build -j "$jobs"
    ctest_run "Release build" build
}
stage "Release build and its tests" release_build
optional "MS-DOS tests (TAGSNIP.COM in DOSBox)" dosbox:dosbox mkfs.fat:dosfstools mcopy:mtools
optional "Windows tests (tagsnip.exe under wine)" wine:wine x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64-win32
optional "hardening check" hardening-check:devscripts
optional "SSE2 check of the 32-bit x86 program" qemu-i386:qemu-user

# The tests' own FUSE file system, where libfuse 3 is there to build it,
# for the runs of the end-to-end tests that build only what they run.
passfs=()
if pkg-config --exists fuse3 2>/dev/null; then
    passfs=(passfs)
else
    row skipped "identity tests through the tests' FUSE file system" "needs libfuse 3 (Debian package libfuse3-dev)"
fi
optional "the recipe for many machines (ssh hosts of the tests' own)" sshd:openssh-server \
    parallel:parallel rsync:rsync
if [ "$(id -u)" != 0 ]; then
    row skipped "identity tests through real mounts" "needs root (mounts), and the tools tests/deps.sh installs"
else optional "identity tests through real mounts" bindfs:bindfs fuse-overlayfs:fuse-overlayfs \
    mkfs.btrfs:btrfs-progs mkntfs:ntfs-3g ntfs-3g:ntfs-3g fusermount3:fuse3 mkfs.ext4:e2fsprogs \
    sshfs:sshfs socat:socat gocryptfs:gocryptfs mergerfs:mergerfs
fi

# The program end to end once with each other x86 kernel, which the
# processor's fastest one would otherwise keep from running there.
kernel_build() {
    local kernel=$1
    cmake -S . -B "build-$kernel" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
        -DTAGSNIP_KERNEL="$kernel" "$werror"
    cmake --build "build-$kernel" -j "$jobs" --target tagsnip \
        $(existing "build-$kernel" core_test "${passfs[@]}")
    ctest_run "$kernel kernel" "build-$kernel" -R '^e2e$|^FilterLong'
}
if [ -z "$e2e$unit" ]; then
    row skipped "the other kernels end to end" "needs python3 (Debian package python3) or GoogleTest"
elif [ "$(uname -m)" = x86_64 ]; then
    for kernel in sse2 scalar; do
        stage "the $kernel kernel end to end" kernel_build "$kernel"
    done
fi

# The differential fuzzer, briefly, where clang is installed.
fuzz() {
    CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAGSNIP_SANITIZE=ON -DTAGSNIP_FUZZ=ON -DBUILD_TESTING=OFF "$werror"
    cmake --build build-fuzz -j "$jobs" --target diff_fuzz
    mkdir -p build-fuzz/corpus
    # A failure's stack with names: clang's own symbolizer, where the
    # PATH has none.
    local symbolizer
    symbolizer=$(clang++ -print-prog-name=llvm-symbolizer)
    [ -x "$symbolizer" ] || symbolizer=$(ls /usr/lib/llvm-*/bin/llvm-symbolizer 2>/dev/null | tail -1)
    [ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH=$symbolizer
    build-fuzz/diff_fuzz -max_total_time=30 build-fuzz/corpus
    echo "differential fuzzer: 30 s without a difference"
}
if has clang++:clang; then stage "differential fuzzer (30 s)" fuzz; else skip "differential fuzzer"; fi

asan() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAGSNIP_SANITIZE=ON -DBUILD_TESTING=ON "$werror"
    cmake --build build-asan -j "$jobs"
    ctest_run "ASan and UBSan" build-asan
}
stage "everything under ASan and UBSan" asan

# The writers' and the pipeline's threads under ThreadSanitizer: the
# platform's threads on their own, the streams on the test platform, and
# the program end to end, in its blocks and in tiny ones.
tsan() {
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGSNIP_TSAN=ON -DBUILD_TESTING=ON "$werror"
    cmake --build build-tsan -j "$jobs" --target tagsnip \
        $(existing build-tsan tagsnip_shim fault_test threads_test "${passfs[@]}")
    ctest_run "ThreadSanitizer" build-tsan -L threads
    # Again in blocks of 256 bytes, 2 for 4 filters: threads meeting at
    # every block.
    if [ -n "$e2e" ]; then
        cmake -S . -B build-tsan-tiny -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGSNIP_TSAN=ON \
            -DTAGSNIP_TINY_BLOCKS=ON -DBUILD_TESTING=ON "$werror"
        cmake --build build-tsan-tiny -j "$jobs" --target tagsnip $(existing build-tsan-tiny "${passfs[@]}")
        ctest_run "ThreadSanitizer, tiny blocks" build-tsan-tiny -L tiny
    fi
}
if [ -z "$e2e$unit" ]; then
    row skipped "the threads under ThreadSanitizer" "needs python3 (Debian package python3) or GoogleTest"
else
    stage "the threads under ThreadSanitizer" tsan
fi

# The cross builds, where Debian's cross compilers are installed.
cross() { TAGSNIP_WERROR=${TAGSNIP_WERROR:-OFF} bash tests/cross.sh "$1"; }
has aarch64-linux-gnu-g++:g++-aarch64-linux-gnu && stage "AArch64 cross build" cross aarch64 || skip "AArch64 cross build"
optional "AArch64 tests under qemu" qemu-aarch64:qemu-user
has i686-linux-gnu-g++:g++-i686-linux-gnu && stage "32-bit x86 cross build" cross i686 || skip "32-bit x86 cross build"

# The Debian packages, where lintian is installed.
if has lintian:lintian dpkg-shlibdeps:dpkg-dev file:file readelf:binutils; then
    stage "Debian packages" bash tests/package.sh
else
    skip "Debian packages"
fi

# The release: two runs from two clones, the same bytes; every artifact
# unpacked and its program run; the amd64 package through hardening-check.
if ! [ -e .git ]; then
    row skipped "release" "needs a git checkout"
elif has x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64-win32 aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
        i686-linux-gnu-g++:g++-i686-linux-gnu zip:zip unzip:unzip git:git; then
    stage "release, made twice and compared" bash tests/release.sh
else
    skip "release"
fi

echo
if [ -f "$logs/skipped_cases" ]; then
    echo "=== cases skipped, by reason"
    cat "$logs/skipped_cases"
    echo
fi
echo "=== summary ($((SECONDS - started)) s)"
if [ -f "$logs/skips" ]; then
    while IFS=$'\t' read -r name why; do row skipped "$name" "$why"; done <"$logs/skips"
fi
for result in FAILED skipped passed; do
    printf '%s\n' "${rows[@]}" | awk -F'\t' -v r="$result" '$1 == r { printf "  %-8s %s: %s\n", $1, $2, $3 }'
done
count() { printf '%s\n' "${rows[@]}" | awk -F'\t' -v r="$1" '$1 == r' | wc -l; }
# One closing line in the form test runners end with.
echo "all.sh: $(count passed) passed, $(count FAILED) failed, $(count skipped) skipped"
[ $failed -eq 0 ]
