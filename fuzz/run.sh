#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fuzzes every target built in BUILD/fuzz for FUZZ_SECONDS each, starting from its seeds and its
# regression inputs. The working corpus stays in the build directory; a crash input is written to
# BUILD/fuzz/artifacts/<name>/ and fails the run: copy it to fuzz/regressions/<name>/ once fixed.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
src=$(cd "$(dirname "$0")" && pwd)
status=0
for bin in "$build"/fuzz/*_fuzz; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin" _fuzz)
    corpus="$build/fuzz/corpus/$name"
    artifacts="$build/fuzz/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    seeds=()
    for d in "$src/seeds/$name" "$src/regressions/$name"; do
        [ -d "$d" ] && seeds+=("$d")
    done
    echo "== fuzzing $name for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
            "$corpus" "${seeds[@]}" >"$build/fuzz/$name.log" 2>&1; then
        status=1
        echo "!! $name failed; input and log:" >&2
        ls "$artifacts" >&2
        tail -n 60 "$build/fuzz/$name.log" >&2
    fi
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$build/fuzz/$name.log" || true
done
exit $status
