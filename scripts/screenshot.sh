#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make screenshot: the real vorl on the demo collection, in the tests' terminal emulator, with two
# tags marked and a track playing; the screen goes into docs/screenshot.svg and, as text, into the
# README between its screenshot markers.
# usage: screenshot.sh BUILD_DIR (holding vorl, demo_gen and screenshot)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 64
fi
build=$(realpath -- "$1")
"$build/demo_gen" "$build/demo-library"
"$build/vorl" import "$build/demo-library" --into "$build/demo-tags" --by genre,mood >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# The emulator (libvterm 0.1.4) misplaces a repeated character (REP) that ends one column short
# of the margin, which a real xterm does not. Without that one capability in the terminal's
# description, curses writes the characters out, and the emulator shows what xterm shows.
infocmp -1 -x xterm-256color | grep -v '^[[:space:]]*rep=' >"$tmp/xterm-256color.src"
tic -x -o "$tmp/terminfo" "$tmp/xterm-256color.src"
TERMINFO=$tmp/terminfo "$build/screenshot" "$build/demo-tags" docs/screenshot.svg "$tmp/screen.txt"

# The fenced block inside the markers becomes the new text; everything else stays.
awk -v screen="$tmp/screen.txt" '
/^<!-- screenshot -->$/ { inside = 1 }
/^<!-- \/screenshot -->$/ { inside = 0 }
inside && /^```$/ {
    print
    if (!fence) {
        while ((getline line < screen) > 0)
            print line
        skipping = 1
    } else {
        skipping = 0
    }
    fence = !fence
    next
}
!skipping { print }
' README.md >"$tmp/README.md"
cat "$tmp/README.md" >README.md
echo "screenshot: docs/screenshot.svg and the README's text screen"
