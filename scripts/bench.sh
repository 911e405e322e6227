#!/usr/bin/env bash
# make bench: the whole-program benchmark of vorl beside ncmpc and ncmpcpp (installed here when
# missing), then the latest table into bench/results/ and the README.
# Usage: scripts/bench.sh BUILD_DIR   (a build configured with -DVORL_BENCH=ON)
# VORL_BENCH_SIZES, VORL_BENCH_RUNS, VORL_BENCH_IDLE, VORL_BENCH_KEYS pass through to the program.
set -euo pipefail

build=${1:?usage: scripts/bench.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
results=$top/bench/results

# The peers to compare with are Debian packages of the benchmark's set, installed like every
# other dependency.
"$top/scripts/deps.sh" bench

status=0
"$build/bench/bench_whole" "$results" || status=$?
if [ $status -ne 0 ] && [ $status -ne 3 ]; then
    echo "bench_whole failed (status $status)" >&2
    exit $status
fi

# The README keeps the latest table between its bench markers.
readme=$top/README.md
if [ -f "$readme" ] && grep -q '^<!-- bench -->$' "$readme"; then
    tmp=$(mktemp)
    awk -v table="$results/latest.md" '
        /^<!-- bench -->$/ {
            print
            print "## How it compares"
            print ""
            print "`make bench` runs vorl and the general MPD clients ncmpc and ncmpcpp on the same generated"
            print "libraries through one private MPD, each in a pseudo-terminal, interleaved"
            print "([plot](bench/results/startup.svg), [table](bench/results/latest.md)):"
            print ""
            while ((getline line < table) > 0) print line
            skip = 1
            next
        }
        /^<!-- \/bench -->$/ { skip = 0 }
        !skip { print }
    ' "$readme" >"$tmp"
    cat "$tmp" >"$readme"
    rm -f "$tmp"
fi
[ $status -eq 3 ] && echo "Some goals were missed; see $results/latest.md" >&2
exit $status
