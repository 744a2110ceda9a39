# Sourced by the benches: need TOOL:PACKAGE... stops the bench, before it
# builds or runs anything, naming every tool missing with the Debian
# package that has it.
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
