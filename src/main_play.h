// SPDX-License-Identifier: GPL-2.0-or-later
// main_play: playing on. While `continue` is on and the server plays a track that vorl started, the
// track that follows it in the listed tracks (playnext decides which) is queued ahead right behind
// it, so that the server goes on to it without a gap. At most one track is queued ahead; when the
// list changes it is replaced if it no longer follows; when the server moves on, the next one is
// queued in turn. A track the server refuses is skipped with "Skipped: NAME", a few a turn, so
// that a run of refused files never holds up the loop; while nothing plays (the song ended, or
// the track an Enter chose was refused) the run goes on by playing, and it stops after 500
// refusals in a row. Reads the view; reaches the server only through the player.
#pragma once

namespace vorl {

// After the poll and again after the key: queues, replaces or removes the track ahead, so that a
// skip finds the next track queued. Sends nothing unless the playing song, the list or the
// setting changed.
void play_ahead_turn(void);
// Forgets the track queued ahead (the server's queue was emptied).
void play_ahead_reset(void);

} // namespace vorl
