#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make bench: the whole-program benchmark of vorl beside ncmpc and ncmpcpp (installed here when
# missing), the memory a loaded track costs part by part, and the single-key benchmark, then their
# tables into bench/results/ and the README.
# Usage: scripts/bench.sh BUILD_DIR   (a build configured with -DVORL_BENCH=ON)
#        scripts/bench.sh --readme    (only the README's tables, from bench/results/ as it is)
# VORL_BENCH_SIZES, VORL_BENCH_RUNS, VORL_BENCH_IDLE, VORL_BENCH_KEYS, VORL_BENCH_PEERS and
# VORL_BENCH_PEERS_MAX pass through to the whole-program benchmark, VORL_BENCH_PRESSES to the
# single-key one.
set -euo pipefail

build=${1:?usage: scripts/bench.sh BUILD_DIR | --readme}
top=$(cd "$(dirname "$0")/.." && pwd)
results=$top/bench/results
readme=$top/README.md

# Replaces what the README holds between <!-- name --> and <!-- /name --> with the lines of the
# file head (the text that leads in) and then those of the file table.
readme_block() {
    local name=$1 head=$2 table=$3
    [ -f "$readme" ] && grep -q "^<!-- $name -->\$" "$readme" && [ -f "$table" ] || return 0
    local tmp
    tmp=$(mktemp)
    awk -v first="<!-- $name -->" -v last="<!-- /$name -->" -v head="$head" -v table="$table" '
        $0 == first {
            print
            while ((getline line < head) > 0) print line
            while ((getline line < table) > 0) print line
            skip = 1
            next
        }
        $0 == last { skip = 0 }
        !skip { print }
    ' "$readme" >"$tmp"
    cat "$tmp" >"$readme"
    rm -f "$tmp"
}

readme_update() {
    local head
    head=$(mktemp)
    cat >"$head" <<'EOF'
## How it compares

`make bench` runs vorl and the general MPD clients ncmpc and ncmpcpp on the same generated
libraries through one private MPD, each in a pseudo-terminal, interleaved; at 1,000,000 tracks
vorl runs alone, beside a bare walk of the tree
([plot](bench/results/startup.svg), [table](bench/results/latest.md)):

EOF
    readme_block bench "$head" "$results/latest.md"
    cat >"$head" <<'EOF'
## Keys on a large library

`make bench` also times single keys in vorl itself, each from the key to the end of the frame
that shows it, with 1,000, 100,000 and 1,000,000 listed tracks ([table](bench/results/keys.md)):

EOF
    readme_block keys "$head" "$results/keys.md"
    cat >"$head" <<'EOF'
## Memory per track

`make bench` also loads 1,000,000 tracks (1,000 tags of 1,000 empty files) with vorl's loader
in a fresh process and adds up what each part of a track costs
([table](bench/results/memory.md)):

EOF
    readme_block memory "$head" "$results/memory.md"
    rm -f "$head"
}

if [ "$build" = --readme ]; then
    readme_update
    exit 0
fi

# The peers to compare with are Debian packages of the benchmark's set, installed like every
# other dependency.
"$top/scripts/deps.sh" bench

status=0
"$build/bench/bench_whole" "$results" || status=$?
if [ $status -ne 0 ] && [ $status -ne 3 ]; then
    echo "bench_whole failed (status $status)" >&2
    exit $status
fi
"$build/bench/bench_memory" "$results" >/dev/null || {
    echo "bench_memory failed" >&2
    exit 1
}
keys_status=0
"$build/bench/bench_panes" "$results" || keys_status=$?
if [ $keys_status -ne 0 ] && [ $keys_status -ne 3 ]; then
    echo "bench_panes failed (status $keys_status)" >&2
    exit $keys_status
fi
[ $keys_status -eq 3 ] && status=3
"$build/bench/bench_remote" "$results" >/dev/null || {
    echo "bench_remote failed" >&2
    exit 1
}
# Track details: the tag reader, the fill, the rows in sight, and a million tracks' order.
{
    echo "# Track details"
    echo
    "$build/bench/bench_details"
} >"$results/details.md" || {
    echo "bench_details failed" >&2
    exit 1
}
# vorl import on 100,000 generated tagged files (about 600 MB under VORL_BENCH_DIR or /tmp).
{
    echo "# vorl import"
    echo
    "$build/bench/bench_import" 100000
} >"$results/import.md" || {
    echo "bench_import failed" >&2
    exit 1
}

readme_update
[ $status -eq 3 ] && echo "Some goals were missed; see $results/latest.md and $results/keys.md" >&2
exit $status
