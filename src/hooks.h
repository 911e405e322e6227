// SPDX-License-Identifier: GPL-2.0-or-later
// hooks: the on_song and on_state settings' commands, run with /bin/sh -c in the background when
// the playing song or the player's state (playing, paused, stopped) changes. What they need to
// know is in their environment (VORL_EVENT, VORL_FILE, VORL_NAME, VORL_TITLE, VORL_ARTIST, VORL_ALBUM,
// VORL_TAGS, VORL_STATE, VORL_ELAPSED, VORL_DURATION), never in the command's text, so no song's
// names can change what runs. A run gets /dev/null for its input and output and a session of its
// own; at most one run of each hook at a time: a change while it runs waits for it (the latest
// one then runs once), and a run that lasts more than hook_time_max_ms is killed. Runs are reaped
// without waiting. Owns the runs; reads the player and the settings.
#pragma once

namespace vorl {

constexpr int hook_time_max_ms = 10000;

// Notices a change of song or state, starts the runs it calls for, ends the runs that took too
// long and reaps the ones that ended. Never waits. The loop calls it every turn.
void hooks_turn(void);
// Milliseconds until hooks_turn has something to do without a change (a run to end), or -1.
int hooks_wait_ms(void);

} // namespace vorl
