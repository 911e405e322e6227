// player: the one connection to the MPD server and the cached state the interface shows.
// The cached playback fields change only at a poll (player_update); commands talk to the server
// synchronously, return PLAYER_OK or PLAYER_ERR and, on failure, leave a one-line message in msg.
#pragma once

#include "link.h"
#include "track.h"

struct mpd_connection;

namespace vorl {

enum { PLAYER_OK = 0, PLAYER_ERR = 1 };
enum { PLAYER_MSG_NONE = 0, PLAYER_MSG_INFO = 1, PLAYER_MSG_ERR = 2 };
enum { PLAYER_STATE_PAUSED = 0, PLAYER_STATE_PLAYING = 1 };

struct player {
    struct mpd_connection* conn; // owned
    struct link queue;           // the player's own queue of track_ref; never sent to the server
    struct track* track;         // the track shown as playing; not owned; null until the first play
    int state;                   // PLAYER_STATE_*
    int volume;                  // 0..100, or -1 when the server has no mixer
    unsigned int time_pos;       // elapsed seconds of the current song, 0 without one
    unsigned int time_end;       // duration of the current song, 0 without one
    char* msg;                   // the last failure's text, or null; owned
    int msglvl;                  // PLAYER_MSG_*
};

extern struct player* player;

// Connects with libmpdclient's default settings, then stops the server and empties its queue.
void player_init(void);
// Stops the server, empties its queue and closes the connection. The record stays.
void player_free(void);
// The status poll. Asserts status != NULL when the server cannot be reached.
void player_update(void);

int player_play_track(struct track* track);
int player_toggle_pause(void);
int player_pause(void);
int player_resume(void);
int player_next(void);
int player_prev(void);
int player_seek(int sec);
int player_set_volume(unsigned int vol);
void player_clear_msg(void);

void player_queue_insert(struct track* track, size_t pos);
void player_queue_append(struct track* track);
void player_queue_clear(void);

} // namespace vorl
