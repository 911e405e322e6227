#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Proves that `make run` works on a machine holding only what `make run` installs: configures and
# builds vorl in a fresh build directory with GoogleTest and libvterm hidden from CMake (the
# default VORL_TESTS=ON included), checks that configure said in one line that the tests are left
# out, and starts the built binary with --version.
# Usage: scripts/run-build-check.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 64
fi
build=$1
rm -rf -- "$build"
mkdir -p -- "$build"

# pkg-config's search path with every module but vterm.
pcdir=$build/pkgconfig-without-vterm
mkdir -p -- "$pcdir"
IFS=: read -r -a dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for d in "${dirs[@]}"; do
    [ -d "$d" ] || continue
    for pc in "$d"/*.pc; do
        [ -e "$pc" ] || continue
        name=$(basename -- "$pc")
        [ "$name" = vterm.pc ] && continue
        [ -e "$pcdir/$name" ] || ln -s -- "$pc" "$pcdir/$name"
    done
done

log=$build/configure.log
PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH= cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON | tee "$log"
left_out=$(grep -c 'Tests left out' "$log" || true)
if [ "$left_out" -ne 1 ]; then
    echo "run-build-check: configure should say once that the tests are left out; it said so $left_out times" >&2
    exit 1
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target vorl demo_gen mpd_ping
"$build/vorl" --version
