#!/bin/bash
# The Debian package: a Release build of its own (build-pkg, with Debian's
# hardening flags), cpack -G DEB, lintian, then the package unpacked and
# checked: its files, fields, man page and the program run on the sample.
# Where tests/cross.sh has made build-aarch64 or build-i686, their arm64 and
# i386 packages too (the arm64 program run under qemu-aarch64 where that is
# installed).
# Needs cmake, g++, dpkg-dev, file, binutils, lintian; man-db for the man
# page check.
#   tests/package.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
jobs=${TAGSNIP_JOBS:-$(nproc 2>/dev/null || echo 2)}
passed=0
failed=0
scratch=$(mktemp -d) || { echo "package: cannot make a temporary folder" >&2; exit 2; }
trap 'rm -rf "$scratch"' EXIT

for tool in cmake cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags file lintian readelf; do
    command -v "$tool" >/dev/null || { echo "package: $tool is not installed" >&2; exit 2; }
done

# check_package BUILD ARCH [EMULATOR...]: checks the package made in BUILD.
check_package() {
    local build=$1 arch=$2
    shift 2
    local problems=0 version deb root
    bad() { echo "  FAIL: $*"; problems=$((problems + 1)); }

    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    deb=$build/tagsnip_${version}_$arch.deb
    echo "== $deb"
    [ -n "$version" ] && [ -f "$deb" ] || { bad "no package $deb"; return 1; }

    # lintian: any error fails, warnings are shown.
    # (It exits 2 on errors found, 1 when it could not check.)
    # (In the test's folder: lintian leaves files in TMPDIR.)
    TMPDIR=$scratch lintian --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1
    [ $? -ne 1 ] || bad "lintian did not run"
    grep -v 'running with root privileges' "$scratch/lintian" | sed 's/^/  lintian: /'
    grep -q '^E: ' "$scratch/lintian" && bad "lintian reports errors"

    # Fields.
    local field value
    for field in Package:tagsnip Version:"$version" Architecture:"$arch" \
                 Section:utils Priority:optional; do
        value=$(dpkg-deb -f "$deb" "${field%%:*}")
        [ "$value" = "${field#*:}" ] || bad "${field%%:*} is '$value', not '${field#*:}'"
    done
    dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<>]+ <[^@<>]+@[^@<>]+>$' || bad "Maintainer not 'Name <address>'"
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || bad "no long description"

    # Files: exactly these, all owned by root, the .gz ones without name or time.
    local want=(./usr/bin/tagsnip ./usr/share/doc/tagsnip/README.gz
                ./usr/share/doc/tagsnip/changelog.gz ./usr/share/doc/tagsnip/copyright
                ./usr/share/man/man1/tagsnip.1.gz)
    dpkg-deb -c "$deb" >"$scratch/contents"
    awk '$2 != "root/root" { print "  FAIL: not owned by root: " $0; n++ } END { exit n > 0 }' \
        "$scratch/contents" || problems=$((problems + 1))
    root=$scratch/root-$arch
    rm -rf "$root"
    dpkg -x "$deb" "$root" || { bad "dpkg -x failed"; return 1; }
    # A static program, or one with libtinfo linked in (no libtinfo among
    # the libraries it loads), comes with lintian overrides saying so.
    # A static-pie program is overridden as a library without prerequisites
    # (what lintian takes it for), a static one as statically linked.
    local static=no pie=no embedded=no overrides=$root/usr/share/lintian/overrides/tagsnip
    file -L "$root/usr/bin/tagsnip" | grep -Eq 'statically linked|static-pie linked' && static=yes
    file -L "$root/usr/bin/tagsnip" | grep -q 'static-pie linked' && pie=yes
    readelf -d "$root/usr/bin/tagsnip" | grep -q 'NEEDED.*\[libtinfo\.' || embedded=yes
    if [ $static = yes ] || [ $embedded = yes ]; then
        want+=(./usr/share/lintian/overrides/tagsnip)
        local says_static=no says_pie=no
        grep -q '^tagsnip: statically-linked-binary ' "$overrides" 2>/dev/null && says_static=yes
        grep -q '^tagsnip: shared-library-lacks-prerequisites ' "$overrides" 2>/dev/null && says_pie=yes
        [ $says_pie = $pie ] || bad "shared-library-lacks-prerequisites overridden: $says_pie, static-pie: $pie"
        [ $says_static = $([ $static = yes ] && [ $pie = no ] && echo yes || echo no) ] \
            || bad "statically-linked-binary overridden: $says_static, static: $static, static-pie: $pie"
        grep -q '^tagsnip: embedded-library ncurses ' "$overrides" 2>/dev/null || bad "overrides without embedded-library"
    fi
    (cd "$root" && find . -type f -o -type l | LC_ALL=C sort) >"$scratch/files"
    printf '%s\n' "${want[@]}" | LC_ALL=C sort | diff -u - "$scratch/files" >"$scratch/files.diff" \
        || { sed 's/^/  /' "$scratch/files.diff"; bad "files not as expected (-) above"; }
    local gz
    for gz in $(cd "$root" && find . -name '*.gz'); do
        gzip -t "$root/$gz" || bad "$gz is not gzip"
        # Header bytes 3-7: no FNAME flag and a zero time stamp (gzip -n).
        [ "$(od -An -tx1 -j3 -N5 "$root/$gz" | tr -d ' \n')" = 0000000000 ] || bad "$gz has a name or time stamp"
    done
    # The changelog holds this version's items of doc/changelog.
    zcat "$root/usr/share/doc/tagsnip/changelog.gz" 2>/dev/null >"$scratch/changelog"
    head -1 "$scratch/changelog" | grep -qxF "tagsnip ($version) unstable; urgency=medium" \
        || bad "changelog does not begin with version $version"
    awk -v v="$version" '/^[0-9.]+$/ { on = $0 == v; next } on && /^  \* / { print }' doc/changelog >"$scratch/items"
    [ -s "$scratch/items" ] && grep -vxFf "$scratch/changelog" "$scratch/items" >/dev/null \
        && bad "changelog without these items of doc/changelog: $(grep -vxFf "$scratch/changelog" "$scratch/items")"
    [ -s "$scratch/items" ] || bad "doc/changelog has no items for $version"
    # The README is the user's, for this package, with nothing of the
    # developer's (test marks, steps in the source tree).
    zcat "$root/usr/share/doc/tagsnip/README.gz" 2>/dev/null >"$scratch/readme"
    head -1 "$scratch/readme" | grep -qxF "Tagsnip $version, the Debian package" \
        || bad "README.gz is not the package's README"
    grep -qF 'TAGSNIP: cannot open input file NAME: REASON' "$scratch/readme" || bad "README.gz without the messages"
    grep -Eq 'readme-test|build/tagsnip|cmake|@[A-Za-z-]*@' "$scratch/readme" \
        && bad "README.gz holds the developer's README or a placeholder"
    head -1 "$root/usr/share/doc/tagsnip/copyright" 2>/dev/null \
        | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
        || bad "copyright is not in the machine-readable format"

    # The man page reads.
    local man=$root/usr/share/man/man1/tagsnip.1.gz
    if command -v man >/dev/null; then
        LC_ALL=C MANWIDTH=80 man -l "$man" 2>/dev/null >"$scratch/man.txt"
        grep -q 'tagsnip - copy a text or HTML file without its tags' "$scratch/man.txt" \
            || bad "man -l does not show the NAME line"
    else
        echo "  (man not installed: man page read with zcat only)"
        zcat "$man" 2>/dev/null | grep -q '^\.TH TAGSNIP 1' || bad "tagsnip.1.gz has no .TH line"
    fi

    # Depends: none for a static program; for a dynamic one libc6 among them,
    # every one in the Debian form and satisfied by what this machine has
    # (the machine that built the program).
    local depends dep name op need have
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "  Depends: ${depends:-(none)}"
    if [ $static = yes ]; then
        [ -z "$depends" ] || bad "a static program with Depends: $depends"
    else
        [[ ", $depends" == *", libc6 "* ]] || bad "Depends without libc6"
        local deps
        IFS=, read -ra deps <<<"$depends"
        for dep in "${deps[@]}"; do
            dep=${dep# }
            if [[ $dep =~ ^([a-z0-9][a-z0-9.+-]+)(\ \((\>=|\<=|=|\>\>|\<\<)\ ([^\)]+)\))?$ ]]; then
                name=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} need=${BASH_REMATCH[4]}
                have=$(dpkg-query -W -f='${Version}' "$name:$arch" 2>/dev/null \
                       || dpkg-query -W -f='${Version}' "$name" 2>/dev/null)
                if [ -z "$have" ]; then
                    bad "depends on $name, not installed here"
                elif [ -n "$op" ] && ! dpkg --compare-versions "$have" "$op" "$need"; then
                    bad "depends on $dep, $have installed here"
                fi
            else
                bad "malformed dependency '$dep'"
            fi
        done
    fi

    # The packaged program on the sample: the expected output file, and the
    # report with the sample's count and the packaged version.
    if [ $# -gt 0 ] && ! command -v "$1" >/dev/null; then
        echo "  ($1 not installed: the $arch program not run)"
    else
        local out=$scratch/sample-$arch.txt tags status
        rm -f "$out"
        TERM=dumb "$@" "$root/usr/bin/tagsnip" samples/sample.html "$out" \
            </dev/null >"$scratch/stdout" 2>"$scratch/stderr"
        status=$?
        [ $status -eq 0 ] || bad "the program exited with $status: $(cat "$scratch/stderr")"
        cmp -s "$out" tests/fixtures/sample.expected || bad "output differs from tests/fixtures/sample.expected"
        tags=$(tr -cd '<' <samples/sample.html | wc -c)
        tr -d '\r' <"$scratch/stdout" | grep -q "^$tags HTML codes removed\.\.\.$" \
            || bad "no report of $tags codes removed"
        grep -q "Tagsnip ver $version " "$scratch/stdout" || bad "no banner of version $version"
    fi

    [ $problems -eq 0 ]
}

record() {
    if "$@"; then
        echo "  ok"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

# The native package, built with the flags Debian builds its packages with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
if cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >"$scratch/cmake.log" 2>&1 \
    && cmake --build build-pkg -j "$jobs" >>"$scratch/cmake.log" 2>&1 \
    && rm -f build-pkg/*.deb && (cd build-pkg && cpack -G DEB) >>"$scratch/cmake.log" 2>&1; then
    record check_package build-pkg "$(dpkg --print-architecture)"
else
    cat "$scratch/cmake.log"
    echo "  FAIL: the native package was not made"
    failed=$((failed + 1))
fi

# The cross builds' packages, from tests/cross.sh's build folders.
for cross in aarch64:arm64:qemu-aarch64 i686:i386; do
    IFS=: read -r target arch emulator <<<"$cross"
    build=build-$target
    if [ ! -f "$build/CMakeCache.txt" ]; then
        echo "== no $build (made by tests/cross.sh $target): $arch package skipped"
        continue
    fi
    if cmake "$build" >"$scratch/cmake.log" 2>&1 \
        && cmake --build "$build" -j "$jobs" >>"$scratch/cmake.log" 2>&1 \
        && rm -f "$build"/*.deb && (cd "$build" && cpack -G DEB) >>"$scratch/cmake.log" 2>&1; then
        # shellcheck disable=SC2086 # no emulator: no word
        record check_package "$build" "$arch" $emulator
    else
        cat "$scratch/cmake.log"
        echo "  FAIL: the $arch package was not made"
        failed=$((failed + 1))
    fi
done

echo "package: $passed passed, $failed failed"
[ $failed -eq 0 ]
