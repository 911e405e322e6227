#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Starts vorl, the binary given as the only argument, with the tree's shipped start-up file unless
# the user has one of their own, in one of three ways:
#  - VORL_DATA names a directory and an MPD answers at the default settings: vorl on both;
#  - VORL_DATA names a directory and no MPD answers: a private MPD serving that directory;
#  - otherwise: the demo library (generated once beside the binary), its tag tree made by
#    vorl import, and a private MPD serving the library.
# A private MPD listens on a unix socket in a private runtime directory (VORL_RUNTIME_DIR when the
# caller names one that does not exist yet, else a new one under $XDG_RUNTIME_DIR or /tmp); when
# vorl ends, however it ends, the server is stopped and the directory removed. vorl's exit status
# is this script's.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 path/to/vorl" >&2
    exit 64
fi
vorl=$(realpath -- "$1") || exit 1
bin=$(dirname -- "$vorl")
ping=$bin/mpd_ping
for tool in "$vorl" "$ping" "$bin/demo_gen"; do
    if [ ! -x "$tool" ]; then
        echo "run.sh: $tool is missing; build first (make build)" >&2
        exit 1
    fi
done

# The tree's copy of the start-up file that the package installs as /etc/xdg/vorl/rc, unless the
# user has a start-up file of their own.
user_rc=${XDG_CONFIG_HOME:-${HOME:-}/.config}/vorl/rc
if [ -n "${XDG_CONFIG_HOME:-}${HOME:-}" ] && [ -e "$user_rc" ]; then
    rc_said="start-up file: your $user_rc"
else
    XDG_CONFIG_DIRS=$(realpath -- "$(dirname -- "$0")/../packaging/xdg") || exit 1
    export XDG_CONFIG_DIRS
    rc_said="start-up file: the shipped $XDG_CONFIG_DIRS/vorl/rc (yours goes in $user_rc)"
fi

# Names are shown as written only in a UTF-8 locale. Where the environment's is not (a user whose
# locale is unset, a fresh root), vorl runs in C.UTF-8, which Debian always has.
locale_said=
charmap=$(locale charmap 2>/dev/null || echo unknown)
if [ "$charmap" != UTF-8 ]; then
    if locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then
        export LC_ALL=C.UTF-8
        locale_said=", locale: C.UTF-8 (yours is $charmap, not UTF-8)"
    else
        locale_said=", locale: $charmap, not UTF-8, so names show in ASCII (no C.UTF-8 here)"
    fi
fi
rc_said=$rc_said$locale_said

if [ -n "${VORL_DATA:-}" ] && [ -d "$VORL_DATA" ]; then
    if "$ping"; then
        echo "vorl: your collection $VORL_DATA, your MPD server at ${MPD_HOST:-localhost}${MPD_PORT:+:$MPD_PORT}, $rc_said"
        exec "$vorl"
    fi
    data=$(realpath -- "$VORL_DATA") || exit 1
    what="your collection $data (no MPD answered at ${MPD_HOST:-localhost}${MPD_PORT:+:$MPD_PORT}), private MPD"
else
    # The demo as a listener's own music would be: a library of tagged files, which the private
    # server serves, and the tag tree vorl import makes of it (a rerun changes nothing).
    library=$bin/demo-library
    data=$bin/demo-tags
    "$bin/demo_gen" "$library" || exit 1
    echo "vorl import $library --into $data --by genre,mood"
    "$vorl" import "$library" --into "$data" --by genre,mood || exit 1
    what="demo collection $data${VORL_DATA:+ (VORL_DATA=$VORL_DATA is no directory)} of $library, private MPD"
fi
music=${library:-$data}

if ! command -v mpd >/dev/null 2>&1; then
    echo "run.sh: mpd is not installed (apt-get install mpd, or run make deps)" >&2
    exit 1
fi
# The paths go into MPD's configuration inside double quotes.
case $music in
*[\"\\]* | *$'\n'*)
    echo "run.sh: cannot serve $music: its path holds a quote, a backslash or a newline" >&2
    exit 1
    ;;
esac

if [ -n "${VORL_RUNTIME_DIR:-}" ]; then
    rt=$VORL_RUNTIME_DIR
    # Only a directory made here is removed at the end.
    mkdir -m 700 -- "$rt" || exit 1
else
    base=/tmp
    if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -w "$XDG_RUNTIME_DIR" ]; then
        base=$XDG_RUNTIME_DIR
    fi
    rt=$(mktemp -d "$base/vorl.XXXXXXXX") || exit 1
fi
rt=$(realpath -- "$rt")
case $rt in
*[\"\\]* | *$'\n'*)
    echo "run.sh: cannot use $rt as runtime directory: its path holds a quote, a backslash or a newline" >&2
    rmdir -- "$rt"
    exit 1
    ;;
esac

mpd_pid=
cleanup() {
    if [ -n "$mpd_pid" ]; then
        kill -TERM "$mpd_pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$mpd_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$mpd_pid" 2>/dev/null
        wait "$mpd_pid" 2>/dev/null
        mpd_pid=
    fi
    rm -rf -- "$rt"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM
# Ctrl-C reaches the whole foreground group: vorl handles it; the script waits for vorl to end.
trap ':' INT

# An audible output where the machine has one. The null output is always there as well, so that
# playing goes on (silently) when the audible one cannot be opened.
audible=
pulse_socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse/native
if [ -n "${PULSE_SERVER:-}" ] || [ -S "$pulse_socket" ]; then
    audible='audio_output {
    type "pulse"
    name "vorl pulse"
}'
    sound=pulse
elif compgen -G '/dev/snd/pcmC*D*p' >/dev/null && [ -r /dev/snd/controlC0 ] && [ -w /dev/snd/controlC0 ]; then
    audible='audio_output {
    type "alsa"
    name "vorl alsa"
    mixer_type "software"
}'
    sound=alsa
else
    sound="null (no sound device)"
fi

mkdir -p "$rt/playlists"
cat >"$rt/mpd.conf" <<EOF
music_directory "$music"
playlist_directory "$rt/playlists"
db_file "$rt/database"
state_file "$rt/state"
pid_file "$rt/pid"
log_file "$rt/log"
bind_to_address "$rt/socket"
zeroconf_enabled "no"
auto_update "no"
$audible
audio_output {
    type "null"
    name "vorl null"
    mixer_type "software"
}
EOF

# Its own session: Ctrl-C on the terminal must not stop the server under a running vorl.
setsid mpd --no-daemon "$rt/mpd.conf" </dev/null >>"$rt/log" 2>&1 &
mpd_pid=$!
export MPD_HOST=$rt/socket
unset MPD_PORT
answered=
for _ in $(seq 200); do
    if ! kill -0 "$mpd_pid" 2>/dev/null; then
        break
    fi
    if [ -S "$MPD_HOST" ] && "$ping"; then
        answered=1
        break
    fi
    sleep 0.05
done
if [ -z "$answered" ]; then
    echo "run.sh: the private MPD did not start; its log:" >&2
    cat "$rt/log" >&2
    exit 1
fi

export VORL_DATA=$data
echo "vorl: $what at $MPD_HOST, sound: $sound, $rc_said"
"$vorl"
status=$?
exit $status
