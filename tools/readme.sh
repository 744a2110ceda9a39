#!/bin/sh
# A user's README, from doc/release/ (the release's archives and the Debian
# package carry these, not the developer's README.md):
#   tools/readme.sh SYSTEM [ARCH]
# doc/release/SYSTEM.txt, where a line @name@ is doc/release/name.txt,
# @VERSION@ the version (the file VERSION) and @ARCH@ ARCH, and a line of
# "=" underlines the line above it to its length.
set -eu
cd "$(dirname "$0")/.."
[ -f "doc/release/$1.txt" ] || { echo "readme.sh: no doc/release/$1.txt" >&2; exit 2; }
awk -v version="$(cat VERSION)" -v arch="${2:-}" '
    function put(file,   l, got) {
        while ((got = (getline l < file)) > 0) {
            if (l ~ /^@[a-z-]+@$/) { put("doc/release/" substr(l, 2, length(l) - 2) ".txt"); continue }
            if (l ~ /^=+$/) { gsub(/./, "=", last); print last; continue }
            gsub(/@VERSION@/, version, l); gsub(/@ARCH@/, arch, l); print l; last = l
        }
        if (got < 0) { print "readme.sh: cannot read " file > "/dev/stderr"; exit 2 }
        close(file)
    }
    BEGIN { put("doc/release/" ARGV[1] ".txt"); exit }' "$1"
