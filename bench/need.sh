# Sourced by the benches: need TOOL:PACKAGE... stops the bench, before it
# builds or runs anything, naming every tool missing with the Debian
# package that has it; release_build makes the tree's program in
# build-bench/tagsnip, a Release build; bench_tools OUT [PROGRAM] puts
# into OUT the program to time (a copy of PROGRAM, or of that build: a
# copy starts up as any other does), the input generator and pairtime.
need() {
    local missing=() t
    for t in "$@"; do
        case ${t%%:*} in
        /*) [ -x "${t%%:*}" ] ;;
        *) command -v "${t%%:*}" >/dev/null 2>&1 ;;
        esac || missing+=("${t%%:*} (Debian package ${t#*:})")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        echo "${0##*/}: missing, install first:" >&2
        printf '  %s\n' "${missing[@]}" >&2
        exit 2
    fi
}

release_build() {
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-bench -j "$(nproc)" --target tagsnip >/dev/null
}

bench_tools() {
    local out=$1 program=${2:-}
    if [ -z "$program" ]; then
        release_build
        program=build-bench/tagsnip
    fi
    cp "$program" "$out/tagsnip"
    g++ -O2 -o "$out/gen" bench/gen.cpp
    cc -O2 -o "$out/pairtime" bench/pairtime.c
}
