#!/bin/bash
# hardening-check (Debian's devscripts) on a Linux program:
#   tests/hardening.sh PROGRAM
# position-independent, stack protected, read-only relocations and
# immediate binding must be "yes". Two need more than a flag:
# - stack-clash protection shows only in a function whose frame passes the
#   guard page, and the program has none: "unknown, no instructions found"
#   is accepted (the flag is checked by the build).
# - control-flow protection (x86) is marked on a program only when every
#   object linked in is; where the C library's start files (Scrt1.o) are not
#   marked, "no" is accepted if the program's own code is built for it: its
#   main, when it has symbols, starts with an ENDBR instruction.
# Fortified calls are not required: the program's reads and copies are of
# buffers whose size the compiler cannot see, so none is checked.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1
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
            if nm "$program" 2>/dev/null | grep -q ' T main$'; then
                objdump -d --disassemble=main "$program" | grep -A1 '<main>:$' | grep -q 'endbr' \
                    || bad "main does not start with ENDBR: not built with -fcf-protection"
            fi
        else
            bad "Control flow integrity is not yes"
        fi
    fi
    ;;
esac
[ $problems -eq 0 ]
