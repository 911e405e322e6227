#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the Debian changelog of the package to standard output, made from NEWS.
# usage: changelog.sh NEWS VERSION MAINTAINER
# NEWS holds one section per version, newest first: a heading "vorl VERSION, YYYY-MM-DD HH:MM UTC",
# a line of dashes, then items that start with "- " and go on in lines indented by two blanks.
# Fails when the newest section is not VERSION, so that the package never ships an older story.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 NEWS VERSION MAINTAINER" >&2
    exit 64
fi
news=$1 version=$2 maintainer=$3

newest=$(sed -n 's/^vorl \([^ ,]*\), [0-9-]* [0-9:]* UTC$/\1/p' "$news" | head -n 1)
if [ "$newest" != "$version" ]; then
    echo "$news: the newest section is for ${newest:-no version}, the project is at $version" >&2
    exit 1
fi

# The output depends on NEWS alone: no clock is read.
awk -v maint="$maintainer" '
function close_entry() {
    if (open) {
        cmd = "date -u -R -d \"" date " UTC\""
        cmd | getline when
        close(cmd)
        printf "\n -- %s  %s\n", maint, when
    }
}
/^vorl [^ ,]+, [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] UTC$/ {
    close_entry()
    v = $2; sub(/,$/, "", v)
    date = $3 " " $4
    printf "%svorl (%s) unstable; urgency=medium\n\n", (open ? "\n" : ""), v
    open = 1
    next
}
/^-+$/ { next }
/^- / { if (open) print "  * " substr($0, 3); next }
/^  [^ ]/ { if (open) print "    " substr($0, 3); next }
END { close_entry() }
' "$news"
