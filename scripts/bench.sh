#!/usr/bin/env bash
# make bench: the whole-program benchmark of vorl beside ncmpc and ncmpcpp (installed here when
# missing), then the latest table into bench/results/ and the README.
# Usage: scripts/bench.sh BUILD_DIR   (a build configured with -DVORL_BENCH=ON)
# VORL_BENCH_SIZES, VORL_BENCH_RUNS, VORL_BENCH_IDLE, VORL_BENCH_KEYS pass through to the program.
set -euo pipefail

build=${1:?usage: scripts/bench.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
results=$top/bench/results

peers=(ncmpc ncmpcpp)
missing=()
for p in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing the peers to compare with: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        as_root=(sudo)
    else
        echo "The benchmark compares with these Debian packages; install them as root:" >&2
        echo "    apt-get install ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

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
