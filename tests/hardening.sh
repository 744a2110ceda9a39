#!/bin/bash
# hardening-check (Debian's devscripts) on a Linux program:
#   tests/hardening.sh PROGRAM [UNSTRIPPED]
# UNSTRIPPED: the same build before it was stripped, for the look at main
# below when PROGRAM has no symbols.
# position-independent, stack protected, read-only relocations and
# immediate binding must be "yes". Two need more than a flag:
# - stack-clash protection shows only in a function whose frame passes the
#   guard page, and the program has none: "unknown, no instructions found"
#   is accepted (the flag is checked by the build).
# - control-flow protection (x86) is marked on a program only when every
#   object linked in is; where the C library's start files (Scrt1.o) are not
#   marked, "no" is accepted if the program's own code is built for it: its
#   main starts with an ENDBR instruction (a program with no main to be
#   found fails).
# Fortified calls are not required: the program's reads and copies are of
# buffers whose size the compiler cannot see, so none is checked.
set -uo pipefail
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 PROGRAM [UNSTRIPPED]" >&2; exit 2; }
program=$1
symbols=${2:-$1}
# The unstripped program must be the same build: the same build ID.
build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
[ "$symbols" = "$program" ] || [ "$(build_id "$symbols")" = "$(build_id "$program")" ] \
    || { echo "hardening: $symbols is not the build of $program (another build ID)" >&2; exit 2; }
command -v hardening-check >/dev/null || { echo "hardening: hardening-check is not installed (Debian package devscripts)" >&2; exit 2; }
report=$(hardening-check --nofortify "$program" 2>&1)
echo "$report" | sed 's/^/  /'
problems=0
bad() { echo "  FAIL: $*"; problems=$((problems + 1)); }
says() { echo "$report" | grep -q "^ $1: $2"; }

for item in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
    says "$item" yes || bad "$item is not yes"
done
says "Stack clash protection" yes || says "Stack clash protection" "unknown, no -fstack-clash-protection instructions found" \
    || bad "Stack clash protection is neither yes nor unknown"

machine=$(readelf -h "$program" 2>/dev/null | sed -n 's/^ *Machine: *//p')
case $machine in
*X86-64*|*80386*)
    if ! says "Control flow integrity" yes; then
        start=$(gcc -print-file-name=Scrt1.o)
        if [ -f "$start" ] && ! readelf -n "$start" | grep -q 'x86 feature: IBT, SHSTK'; then
            echo "  (control-flow marks: $start is not marked, so no program linked with it is)"
            # Whole outputs, not pipes into grep -q: under pipefail a grep
            # that stops early would fail the pipe.
            if grep -q ' T main$' <<<"$(nm "$symbols" 2>/dev/null)"; then
                grep -A1 '<main>:$' <<<"$(objdump -d --disassemble=main "$symbols")" | grep -q 'endbr' \
                    || bad "main does not start with ENDBR: not built with -fcf-protection"
            else
                bad "no main in $symbols to look at (stripped? give the build before it was)"
            fi
        else
            bad "Control flow integrity is not yes"
        fi
    fi
    ;;
esac
[ $problems -eq 0 ]
