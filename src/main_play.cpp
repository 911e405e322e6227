// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_play.h"

#include <string>

#include "player.h"
#include "playnext.h"
#include "settings.h"
#include "view.h"

namespace vorl {

namespace {

// The track that follows the playing one is in one of these states, each with its ending:
//   due      nothing queued ahead and not ended: queued at this turn (queue_next);
//   queued   queued_id is on the server: ends when the server goes on to it, when it no longer
//            follows (the list or the setting changed, another track was played: removed), or
//            when another client deleted it (forgotten, the next queued again); another client
//            moving it (random, shuffle) leaves it queued, so it is never queued twice;
//   refused  a run of tracks the server refuses, worked through a few a turn from refused_last:
//            queued ahead while a song of vorl's plays, played while nothing does (the song
//            ended meanwhile, or the server refused the track an Enter chose); ends when the
//            server takes one, at the list's end, after refused_max refusals in a row, or when
//            every listed track has been refused once;
//   ended    nothing follows: left alone until the playing song, the list or the setting
//            changes.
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
    // The run goes on by playing the next track, as nothing of vorl's plays; plays is the
    // player's count after the last play of the run's own (another one is the user's).
    bool starting = false;
    unsigned long plays = 0;
    // The server's next song and queue version when it was last asked whether the song queued
    // ahead is still there.
    int checked_next = -3;
    unsigned checked_version = 0;
} ahead;

// A turn asks the server for at most this many tracks: a run of files it refuses is passed over
// a few a turn, and the keys and the screen go on meanwhile.
constexpr size_t tries_per_turn = 8;
// Refusals in a row after which playing on stops: a list of files the server will not play is
// not worked through for ever.
constexpr size_t refused_max = 500;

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

void run_end(void)
{
    ahead.refused = 0;
    ahead.refused_last = nullptr;
    ahead.starting = false;
}

// Whether the track queued ahead still follows `playing` in the list as it stands.
bool queued_still_follows(struct track* playing)
{
    if (play_modes() & PLAYNEXT_SHUFFLE)
        return view_find(&view_shown, ahead.queued) >= 0;
    struct playnext_round scratch;
    return playnext_pick(&view_shown, playing, play_modes(), &scratch) == ahead.queued;
}

// Counts the refused track t, noting it unless the player's own message says so already; false
// when the run ends there.
bool refusal_counted(struct track* t, bool note)
{
    if (note)
        player_note(("Skipped: " + std::string(t->name)).c_str());
    ahead.refused_last = t;
    if (++ahead.refused >= refused_max) {
        player_note(("Skipped " + std::to_string(ahead.refused) +
                     " tracks in a row that the server refuses: playing on stopped")
                        .c_str());
    } else if (ahead.refused > tracks_shown.size()) {
        player_note("Playback failed"); // no listed track plays: never loop
    } else {
        return true;
    }
    run_end();
    ahead.ended = true;
    return false;
}

// Queues the track that follows playing, passing over the ones the server refuses, a few a turn.
void queue_next(struct track* playing)
{
    size_t tries = 0;
    for (; tries < tries_per_turn; tries++) {
        const struct track* from = ahead.refused_last != nullptr ? ahead.refused_last : playing;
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
            ahead.checked_next = -3;
            run_end();
            return;
        }
        if (!player_connected())
            return;
        if (!refusal_counted(next, true))
            return;
    }
    if (tries == tries_per_turn)
        return; // the rest on the next turns
    run_end();
    ahead.ended = true;
}

// Nothing of vorl's plays in the middle of a run: plays the tracks that follow its last one,
// a few a turn, until the server takes one.
void start_next(void)
{
    size_t tries = 0;
    for (; tries < tries_per_turn; tries++) {
        struct track* next =
            playnext_pick(&view_shown, ahead.refused_last, play_modes(), &ahead.round);
        if (next == nullptr)
            break;
        struct track* skipped = ahead.refused_last;
        int r = player_play_track(next);
        ahead.plays = player_plays();
        player_take_refused();
        if (r == PLAYER_OK) {
            // It plays, or waits for its directory's update, which the message says.
            if (player->msg == nullptr)
                player_note(("Skipped: " + std::string(skipped->name)).c_str());
            run_end();
            return;
        }
        if (!player_connected() || player_queue_is_full())
            break;
        if (!refusal_counted(next, true))
            return;
    }
    if (tries == tries_per_turn)
        return; // the rest on the next turns
    run_end();
    ahead.ended = true;
}

} // namespace

void play_ahead_reset(void)
{
    ahead.queued = nullptr;
    ahead.queued_id = -1;
    ahead.playing_id = -1;
    ahead.ended = false;
    run_end();
}

void play_ahead_turn(void)
{
    if (!player_connected()) {
        // The ids of a lost connection mean nothing on the next one.
        if (ahead.queued_id >= 0 || ahead.playing_id >= 0 || ahead.refused_last != nullptr)
            play_ahead_reset();
        return;
    }
    struct track* refused = player_take_refused();
    if (!setting_value(SET_CONTINUE)) {
        drop_queued();
        ahead.ended = false;
        run_end();
        return;
    }
    int id = player_song_id();
    struct track* playing = player_song_track();
    if (refused != nullptr) {
        // The server refused the track an Enter chose: play on from it, as from one that ended.
        drop_queued();
        playnext_round_reset(&ahead.round, &view_shown, refused);
        ahead.rebuilds = tracks_shown_rebuilds;
        ahead.refused = 0;
        ahead.ended = false;
        ahead.starting = true;
        ahead.plays = player_plays();
        if (!refusal_counted(refused, false)) // the player said "Playback failed"
            return;
    } else if (ahead.refused_last != nullptr && !ahead.starting && id < 0) {
        // The playing song ended before the run was worked through: it goes on by playing.
        ahead.starting = true;
        ahead.plays = player_plays();
    }
    if (ahead.starting) {
        // A track played meanwhile by a key ends the run; so does a changed list.
        if (player_plays() != ahead.plays || tracks_shown_rebuilds != ahead.rebuilds) {
            run_end();
        } else {
            start_next();
            return;
        }
    }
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
        run_end();
    }
    // The server names another next song than the one queued ahead: another client deleted it
    // (forgotten, never removed, as it may now stand where that client wants it, and the next
    // queued again) or moved it, or plays in random order (kept: it is queued already). Asked
    // once for each next song and queue version the server reports.
    int next_id = player_next_id();
    if (!moved && ahead.queued_id >= 0 && next_id != -2 && next_id != ahead.queued_id &&
        (next_id != ahead.checked_next || player_queue_version() != ahead.checked_version)) {
        ahead.checked_next = next_id;
        ahead.checked_version = player_queue_version();
        if (!player_has_song(ahead.queued_id)) {
            ahead.queued = nullptr;
            ahead.queued_id = -1;
        }
    }
    if (changed) {
        ahead.rebuilds = tracks_shown_rebuilds;
        playnext_round_reset(&ahead.round, &view_shown, playing);
        ahead.ended = false;
        run_end();
        if (ahead.queued_id >= 0 && !queued_still_follows(playing))
            drop_queued();
    }
    if (ahead.queued_id >= 0 || ahead.ended)
        return;
    queue_next(playing);
}

} // namespace vorl
