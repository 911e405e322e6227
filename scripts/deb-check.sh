#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks the package that make deb built: its name, fields and file list, then installs it with
# dpkg into a throwaway root, runs vorl --version and reads the man page from there, purges it
# again and checks that nothing of it is left.
# usage: deb-check.sh [--system] [PACKAGE.deb]
#   --system  also installs it on this machine with apt-get and purges it again with apt-get
#             (as root, and only while no vorl package is installed)
set -euo pipefail
cd "$(dirname "$0")/.."

system=
if [ "${1:-}" = --system ]; then
    system=1
    shift
fi
if [ $# -eq 0 ]; then
    set -- vorl_*.deb
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "deb-check.sh: expected one package, found: $*; run make deb first" >&2
    exit 1
fi
deb=$(realpath -- "$1")

failed=0
fail() {
    echo "deb-check: $*" >&2
    failed=1
}

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
project=$(sed -n 's/^project(vorl VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ "$version" = "$project" ] || fail "package version $version, project version $project"
[ "$(basename "$deb")" = "vorl_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = vorl ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Suggests)" = mpd ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libncursesw6 libmpdclient2; do
    [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done

expected='./etc/
./etc/xdg/
./etc/xdg/vorl/
./etc/xdg/vorl/rc
./usr/
./usr/bin/
./usr/bin/vorl
./usr/share/
./usr/share/doc/
./usr/share/doc/vorl/
./usr/share/doc/vorl/changelog.gz
./usr/share/doc/vorl/copyright
./usr/share/doc/vorl/examples/
./usr/share/doc/vorl/examples/rc
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/vorl.1.gz'
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sort)
if [ "$files" != "$expected" ]; then
    fail "file list differs from the expected one:"
    diff <(echo "$expected") <(echo "$files") >&2 || true
fi
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root/root: $owners"

root=$(mktemp -d "${TMPDIR:-/tmp}/vorl-root.XXXXXXXX")
trap 'rm -rf -- "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
# The throwaway root has no libraries: vorl runs on this machine's, which are the ones it needs.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$root/dpkg.out" 2>&1 ||
    { cat "$root/dpkg.out" >&2; fail "dpkg could not install into $root"; }

out=$("$root/usr/bin/vorl" --version </dev/null 2>&1) || fail "vorl --version exited with $?"
[ "$out" = "vorl $version" ] || fail "vorl --version printed: $out"
page=$root/usr/share/man/man1/vorl.1.gz
# sed reads to the end: head would leave zcat writing into a closed pipe (SIGPIPE, and pipefail).
footer=$(zcat "$page" | sed -n 1p)
[[ "$footer" == ".TH VORL 1 "*" \"vorl $version\" \"User Commands\"" ]] || fail "man page header: $footer"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
[ -z "$warnings" ] || fail "man page warnings: $warnings"
# mandoc's linter is the stricter one: not even a style remark may be left.
lint=$(zcat "$page" | mandoc -T lint -W style 2>&1) || fail "mandoc -T lint: $lint"
changelog=$(zcat "$root/usr/share/doc/vorl/changelog.gz" | sed -n 1p)
[ "$changelog" = "vorl ($version) unstable; urgency=medium" ] || fail "changelog starts: $changelog"
head -n 1 "$root/usr/share/doc/vorl/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"

[ "$(dpkg-deb -I "$deb" conffiles 2>/dev/null)" = /etc/xdg/vorl/rc ] ||
    fail "conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"
cmp -s "$root/etc/xdg/vorl/rc" packaging/xdg/vorl/rc || fail "/etc/xdg/vorl/rc is not the tree's start-up file"
grep -q 'GNU General Public License' "$root/usr/share/doc/vorl/copyright" ||
    fail "copyright does not grant the GPL"

# A purge, so that the start-up file goes too, as a user's configuration file would.
dpkg --root="$root" --force-script-chrootless -P vorl >"$root/dpkg.out" 2>&1 ||
    { cat "$root/dpkg.out" >&2; fail "dpkg could not remove vorl from $root"; }
left=$(find "$root" -mindepth 1 \( -path "$root/var" -o -path "$root/dpkg.out" \) -prune -o -print)
[ -z "$left" ] || fail "left behind after removal: $left"

if [ -n "$system" ]; then
    if dpkg-query -W -f='${Status}' vorl 2>/dev/null | grep -q installed; then
        fail "a vorl package is installed already; not touching it"
    else
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -qq "$deb" >/dev/null || fail "apt-get install $deb failed"
        [ "$(vorl --version </dev/null)" = "vorl $version" ] || fail "installed vorl --version"
        [ "$(man -w vorl)" = /usr/share/man/man1/vorl.1.gz ] || fail "man -w vorl: $(man -w vorl)"
        installed=$(dpkg-query -L vorl | grep -v '^/\.$' | sort)
        apt-get purge -y -qq vorl >/dev/null || fail "apt-get purge vorl failed"
        dpkg-query -W -f='${Status}' vorl 2>/dev/null | grep -q installed &&
            fail "vorl is still installed"
        for f in $installed; do
            # Directories that other packages own stay, as they should.
            if [ -e "$f" ] && ! { [ -d "$f" ] && dpkg-query -S "$f" >/dev/null 2>&1; }; then
                fail "left behind after apt-get purge: $f"
            fi
        done
    fi
fi

if [ $failed -ne 0 ]; then
    echo "deb-check: $(basename "$deb") FAILED" >&2
    exit 1
fi
echo "deb-check: $(basename "$deb") passed: fields, $(echo "$files" | wc -l) paths, install," \
    "vorl --version, man page, removal${system:+, apt-get install and remove}"
