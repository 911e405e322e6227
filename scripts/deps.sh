#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that the named uses of the tree need, when any is missing:
#   build  compiling vorl and its helpers
#   run    build's, and the server that scripts/run.sh starts
#   test   run's, and what the tests use: libvterm, GoogleTest, man (the page's check),
#          mkfs.ext4 (a file system without entry types) and the audio encoders of the fixtures
#   bench  run's, the test harness's libraries, Google Benchmark, and the general MPD clients
#          that vorl is measured beside
#   fuzz   build's, and clang with its sanitizer and libFuzzer runtimes
#   tsan   test's (GCC's ThreadSanitizer runtime comes with the compiler)
#   m32    build's, the 32-bit compiler and the i386 libraries vorl links (adds the architecture)
#   deb    build's, and the Debian packaging tools and linters that make deb uses
# Usage: scripts/deps.sh SET...
set -euo pipefail

build=(build-essential cmake pkg-config libncurses-dev libmpdclient-dev libtag1-dev)
run=("${build[@]}" mpd)
# The tools the fixtures make real audio files with.
audio=(sox flac lame ffmpeg opus-tools)
packages=()
for set in "$@"; do
    case $set in
    build) packages+=("${build[@]}") ;;
    run) packages+=("${run[@]}") ;;
    test) packages+=("${run[@]}" libvterm-dev libgtest-dev man-db e2fsprogs "${audio[@]}") ;;
    bench) packages+=("${run[@]}" libvterm-dev libgtest-dev libbenchmark-dev ncmpc ncmpcpp "${audio[@]}") ;;
    fuzz) packages+=("${build[@]}" clang libclang-rt-dev) ;;
    tsan) packages+=("${run[@]}" libvterm-dev libgtest-dev man-db e2fsprogs "${audio[@]}") ;;
    m32) packages+=("${build[@]}" file g++-multilib libncurses-dev:i386 libmpdclient-dev:i386 libtag1-dev:i386) ;;
    # CPack's dpkg-shlibdeps, dpkg-buildflags and file, lintian, and mandoc for deb-check.sh.
    deb) packages+=("${build[@]}" dpkg-dev file lintian mandoc) ;;
    *)
        echo "deps.sh: no set named '$set' (build, run, test, bench, fuzz, tsan, m32, deb)" >&2
        exit 64
        ;;
    esac
done
if [ ${#packages[@]} -eq 0 ]; then
    echo "usage: $0 SET... (build, run, test, bench, fuzz, tsan, m32, deb)" >&2
    exit 64
fi

native=$(dpkg --print-architecture)
declare -A seen=()
missing=()
for p in "${packages[@]}"; do
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    # name:arch, or the name alone for this machine's architecture (or an architecture-free one).
    name=${p%%:*} arch=${p#*:}
    [ "$arch" = "$p" ] && arch=$native
    dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
        grep -Eq "^($arch|all) install ok installed$" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# As root, apt-get runs as it is. A user who may use sudo is asked for the password by sudo itself,
# when there is a terminal to ask on; without one, nothing is tried and the command to run is shown.
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
    as_root=(sudo)
else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them and run make again:" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Packages of another architecture (name:arch) install once dpkg knows the architecture.
for p in "${missing[@]}"; do
    case $p in
    *:*)
        arch=${p#*:}
        if [ "$arch" != "$native" ] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            "${as_root[@]}" dpkg --add-architecture "$arch"
        fi
        ;;
    esac
done
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
