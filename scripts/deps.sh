#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing vorl need, when any is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config libncurses-dev libmpdclient-dev libvterm-dev
          libgtest-dev libbenchmark-dev mpd man-db e2fsprogs ${VORL_EXTRA_PACKAGES:-})
# The fuzz targets: clang with its sanitizer and libFuzzer runtimes.
packages+=(clang libclang-rt-dev)
# make deb (scripts/deps.sh deb): CPack's dpkg-shlibdeps, dpkg-buildflags and file, lintian, and
# mandoc for scripts/deb-check.sh.
[ "${1:-}" = deb ] && packages+=(dpkg-dev file lintian mandoc)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo)
else
    echo "vorl needs these Debian packages; install them as root and run make again:" >&2
    echo "    apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
