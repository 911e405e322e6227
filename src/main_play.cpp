#include "main_play.h"

#include <string>

#include "main_track.h"
#include "player.h"
#include "playnext.h"
#include "settings.h"

namespace vorl {

namespace {

struct {
    int playing_id = -1; // the server's song when the track ahead was chosen
    struct track* queued = nullptr;
    int queued_id = -1;          // its song id on the server, -1: none queued
    unsigned long rebuilds = 0;  // tracks_shown_rebuilds then
    bool ended = false;          // nothing follows: leave the server alone until something changes
    struct playnext_round round; // the shuffle round
} ahead;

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

bool listed(const struct track* t)
{
    for (const struct track* s : tracks_shown) {
        if (s == t)
            return true;
    }
    return false;
}

// Whether the track queued ahead still follows `playing` in the list as it stands.
bool queued_still_follows(struct track* playing)
{
    if (play_modes() & PLAYNEXT_SHUFFLE)
        return listed(ahead.queued);
    struct playnext_round scratch;
    return playnext_pick(tracks_shown, playing, play_modes(), &scratch) == ahead.queued;
}

// Queues the track that follows playing, passing over the ones the server refuses.
void queue_next(struct track* playing)
{
    const struct track* from = playing;
    for (size_t tries = 0; tries <= tracks_shown.size(); tries++) {
        struct track* next = playnext_pick(tracks_shown, from, play_modes(), &ahead.round);
        if (next == nullptr)
            break;
        int id = player_queue_track(next);
        if (id >= 0) {
            ahead.queued = next;
            ahead.queued_id = id;
            return;
        }
        player_note(("Skipped: " + std::string(next->name)).c_str());
        from = next;
        if (tries == tracks_shown.size())
            player_note("Playback failed"); // no listed track plays: never loop
    }
    ahead.ended = true;
}

} // namespace

void play_ahead_reset(void)
{
    ahead.queued = nullptr;
    ahead.queued_id = -1;
    ahead.playing_id = -1;
    ahead.ended = false;
}

void play_ahead_turn(void)
{
    if (player == nullptr || player->conn == nullptr)
        return;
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
            playnext_round_reset(&ahead.round, playing);
        }
        ahead.playing_id = id;
        ahead.ended = false;
    }
    if (changed) {
        ahead.rebuilds = tracks_shown_rebuilds;
        playnext_round_reset(&ahead.round, playing);
        ahead.ended = false;
        if (ahead.queued_id >= 0 && !queued_still_follows(playing))
            drop_queued();
    }
    if (ahead.queued_id >= 0 || ahead.ended)
        return;
    queue_next(playing);
}

} // namespace vorl
