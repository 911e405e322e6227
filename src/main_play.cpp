// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_play.h"

#include <string>

#include "player.h"
#include "playnext.h"
#include "settings.h"
#include "view.h"

namespace vorl {

namespace {

struct {
    int playing_id = -1; // the server's song when the track ahead was chosen
    struct track* queued = nullptr;
    int queued_id = -1;          // its song id on the server, -1: none queued
    unsigned long rebuilds = 0;  // tracks_shown_rebuilds then
    bool ended = false;          // nothing follows: leave the server alone until something changes
    struct playnext_round round; // the shuffle round
    // The tracks the server refused since playing moved or the list changed, and the last of
    // them, from which the next turn goes on.
    size_t refused = 0;
    struct track* refused_last = nullptr;
} ahead;

// A turn asks the server for at most this many tracks: a run of files it refuses is passed over
// a few a turn, and the keys and the screen go on meanwhile.
constexpr size_t tries_per_turn = 4;

int play_modes(void)
{
    return (setting_value(SET_SHUFFLE) ? PLAYNEXT_SHUFFLE : 0) |
           (setting_value(SET_REPEAT) ? PLAYNEXT_REPEAT : 0);
}

void drop_queued(void)
{
    if (ahead.queued_id >= 0)
        player_remove_id(ahead.queued_id);
    ahead.queued = nullptr;
    ahead.queued_id = -1;
}

// Whether the track queued ahead still follows `playing` in the list as it stands.
bool queued_still_follows(struct track* playing)
{
    if (play_modes() & PLAYNEXT_SHUFFLE)
        return view_find(&view_shown, ahead.queued) >= 0;
    struct playnext_round scratch;
    return playnext_pick(&view_shown, playing, play_modes(), &scratch) == ahead.queued;
}

// Queues the track that follows playing, passing over the ones the server refuses, a few a turn.
void queue_next(struct track* playing)
{
    const struct track* from = ahead.refused_last != nullptr ? ahead.refused_last : playing;
    for (size_t tries = 0; tries < tries_per_turn; tries++) {
        struct track* next = playnext_pick(&view_shown, from, play_modes(), &ahead.round);
        if (next == nullptr)
            break;
        int id = player_queue_track(next);
        if (id < 0 && player_queue_is_full()) {
            player_note("The server's queue is full");
            break;
        }
        if (id >= 0) {
            ahead.queued = next;
            ahead.queued_id = id;
            ahead.refused = 0;
            ahead.refused_last = nullptr;
            return;
        }
        player_note(("Skipped: " + std::string(next->name)).c_str());
        from = ahead.refused_last = next;
        if (++ahead.refused > tracks_shown.size()) {
            player_note("Playback failed"); // no listed track plays: never loop
            break;
        }
        if (tries + 1 == tries_per_turn)
            return; // the rest on the next turns
    }
    ahead.refused = 0;
    ahead.refused_last = nullptr;
    ahead.ended = true;
}

} // namespace

void play_ahead_reset(void)
{
    ahead.queued = nullptr;
    ahead.queued_id = -1;
    ahead.playing_id = -1;
    ahead.ended = false;
    ahead.refused = 0;
    ahead.refused_last = nullptr;
}

void play_ahead_turn(void)
{
    if (!player_connected()) {
        // The ids of a lost connection mean nothing on the next one.
        if (ahead.queued_id >= 0 || ahead.playing_id >= 0)
            play_ahead_reset();
        return;
    }
    if (!setting_value(SET_CONTINUE)) {
        drop_queued();
        ahead.ended = false;
        return;
    }
    int id = player_song_id();
    struct track* playing = player_song_track();
    if (playing == nullptr)
        return; // nothing of ours plays: playing on starts with the next Enter
    bool moved = id != ahead.playing_id;
    bool changed = tracks_shown_rebuilds != ahead.rebuilds;
    if (moved) {
        // The server went on to the track ahead, or the user played another one: a track queued
        // ahead of an earlier song would now be played out of turn.
        if (id == ahead.queued_id) {
            ahead.queued = nullptr;
            ahead.queued_id = -1;
        } else {
            drop_queued();
            playnext_round_reset(&ahead.round, &view_shown, playing);
        }
        ahead.playing_id = id;
        ahead.ended = false;
        ahead.refused = 0;
        ahead.refused_last = nullptr;
    }
    // Another client deleted or moved the song queued ahead: it is forgotten (never removed, as
    // it may now stand where that client wants it) and the next one is queued again.
    int next_id = player_next_id();
    if (!moved && ahead.queued_id >= 0 && next_id != -2 && next_id != ahead.queued_id) {
        ahead.queued = nullptr;
        ahead.queued_id = -1;
    }
    if (changed) {
        ahead.rebuilds = tracks_shown_rebuilds;
        playnext_round_reset(&ahead.round, &view_shown, playing);
        ahead.ended = false;
        ahead.refused = 0;
        ahead.refused_last = nullptr;
        if (ahead.queued_id >= 0 && !queued_still_follows(playing))
            drop_queued();
    }
    if (ahead.queued_id >= 0 || ahead.ended)
        return;
    queue_next(playing);
}

} // namespace vorl
