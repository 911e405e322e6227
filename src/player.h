// SPDX-License-Identifier: GPL-2.0-or-later
// player: the one connection to the MPD server and the cached state the interface shows.
// The cached playback fields change only at a poll (player_update). One request is out at a time;
// its answer is taken in through libmpdclient's asynchronous connection and parser as it arrives,
// and waited for in slices of at most 50 ms, never inside libmpdclient: every wait gives up when
// the run is ending (player_hooks.stop). A server that has not answered for a second is late:
// "Server not answering" is the message until it answers; the poll stops waiting, and a command
// waits on until a key is typed. Commands return PLAYER_OK or PLAYER_ERR and, on failure, leave a
// one-line message in msg; a successful command leaves an earlier message in place. A request the
// server refuses leaves the connection usable; a lost connection, or a server that has not
// answered within MPD_TIMEOUT, ends the run at the next poll, unless `reconnect` is on: then the
// run goes on without it, "Server lost: reconnecting (N s)" is the message (before any server
// has answered: "No MPD server answered at WHERE: ..."), commands answer "Not connected", and a
// connection is tried after 1 s and every 5 s after, each try worked through a turn at a time
// and given up after a second. A server that comes back without the song that played has it
// played on from where it was with `continue` on. With `queue shared` the server is neither
// stopped nor emptied at start and quit, and a track played goes right behind the current song.
// Of the songs added here at most 50 stay behind the current one (besides it and the one queued
// ahead); only songs added here are ever removed, and in vorl's own queue they make room when the
// server's is full. A refused track's directory is read again once a change; the try after it
// is the last. Nothing holding a line break is ever sent. `track` follows the server's current
// song whenever that song is one that player_play_track added, or one of the collection's that
// another client started (none for any other song, which player_song_name names). All the
// module's state besides the record is one record of its own, which player_init resets.
#pragma once

#include <string>
#include <vector>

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
    struct track* track;         // shown as playing: the last one started, or the server's song
                                 // when it was added here; not owned; null until the first play
    int state;                   // PLAYER_STATE_*
    int volume;                  // 0..100, or -1 when the server has no mixer
    unsigned int time_pos;       // elapsed seconds of the current song, 0 without one
    unsigned int time_end;       // duration of the current song, 0 without one
    bool timed;                  // a current song plays or is paused: its times count, 0 s too
    char* msg;                   // the last failure's text, or null; owned
    int msglvl;                  // PLAYER_MSG_*
};

extern struct player* player;

// How a wait for the server meets the rest of the program; main fills these in, and each may be
// null (never).
struct player_wait_hooks {
    bool (*stop)(void); // true: the run is ending, give the wait up
    int (*input)(void); // bytes of input waiting to be read: one more gives a late command's wait up
    void (*late)(void); // a command waits for a server that is not answering: show the message
};
// None of them is asked while player_free runs.
extern struct player_wait_hooks player_hooks;

// Connects with libmpdclient's default settings (MPD_HOST, MPD_PORT, MPD_TIMEOUT; without MPD_HOST
// the local socket, then localhost), then stops the server and empties its queue. conn stays null
// when no server greets within MPD_TIMEOUT or the wait gives up. Allocates the record once; after
// player_free it starts it afresh. Asserts the allocations.
void player_init(void);
// player_init once it has connected: starts on fd, a stream socket to a server that has yet to
// greet (taken over; -1: none), sending no password. Tests hand it one end of a socketpair.
void player_init_fd(int fd);
// Stops the server, empties its queue and closes the connection; conn is null afterwards. A server
// that has not answered for a second is left as it is; one that is only slow gets the rest of that
// second, even when a signal ends the run. The record stays.
void player_free(void);
// The status poll: sends the request (unless it went ahead) and reads its answer, waiting for it
// until the server is a second late; then the cached state stays as it was. Asserts status !=
// NULL without a connection, or when the server has not answered within MPD_TIMEOUT. A song the
// server took but could not play leaves "Playback failed", once.
void player_update(void);

// Sends the next poll's request now, so that its answer is waiting when player_update runs; the
// main loop calls it before it waits for a key. Any other request reads that answer first. While
// keys come faster than the loop's key wait, it sends one only when the last went out 90 ms ago or
// more, or a request has gone since, and the next player_update keeps the state as last polled.
void player_poll_ahead(void);

// Clears the message, makes track the shown track, stops, adds its path and plays that very song;
// "Playback failed" when the server refuses it. A path that cannot travel whole is sent nowhere
// and leaves "Cannot play NAME: its path holds a line break" (or "...: its path is too long",
// past 4,080 bytes), NAME the track's display name; the shown track is then the server's song
// when that is one started here.
int player_play_track(struct track* track);
// Play/pause; "Pause toggle failed".
int player_toggle_pause(void);
// "Pausing track failed".
int player_pause(void);
// "Resuming track failed".
int player_resume(void);
// The next song of the server's queue: the song queued ahead by player_queue_track while it is
// ahead, played by its id, else the server's next; "Playing next track failed".
int player_next(void);
// The previous song of the server's queue; "Playing prev track failed".
int player_prev(void);
// Seeks the current song to second sec; "Seeking failed" (nothing plays, or sec is out of range).
int player_seek(int sec);
// Sets the server's volume to vol as given; with no volume polled (-1) sends nothing and leaves
// "Setting volume not supported" at PLAYER_MSG_INFO; "Setting volume failed".
int player_set_volume(unsigned int vol);
// Releases msg; no message, level PLAYER_MSG_NONE.
void player_clear_msg(void);

// Inserts a new reference to track (not owned) at pos; any pos at or past the end appends.
// Asserts its allocation.
void player_queue_insert(struct track* track, size_t pos);
// Appends a new reference to track.
void player_queue_append(struct track* track);
// Releases every reference (not the tracks); the queue is empty afterwards.
void player_queue_clear(void);

// The server's current song id as last polled, -1 without one.
int player_song_id(void);
// The track that the server's current song stands for when it was added here, else null.
struct track* player_song_track(void);
// Adds track to the server's queue right behind the current song, without playing it; its song
// id, or -1 when nothing plays, the path cannot be sent, or the server refuses it. No message.
int player_queue_track(struct track* track);
// Removes the song id from the server's queue.
int player_remove_id(int id);
// Leaves text as the player message, at PLAYER_MSG_INFO.
void player_note(const char* text);
// Whether the last add was refused because the server's queue is full.
bool player_queue_is_full(void);
// The server's next song id as polled after the last request, -1 without one, -2 while no poll
// has been read since that request.
int player_next_id(void);
// Seeks as arg says: "+N"/"-N" seconds from here, "N%" of the song, "M:SS", "H:MM:SS" or "N"
// from its start; past the end the next song, before the start 0. -1 (nothing sent) when arg
// is none of these; "Seeking failed" when nothing plays.
int player_seek_to(const char* arg);
// Asks the server to read one directory of its database again (a path relative to its music
// directory, never empty: the whole database is not updated from here). The update's job id
// (> 0), or -1 when the server refuses (no database, no right) or nothing could be sent.
int player_update_dir(const char* path_in_music_dir);
// The same for dir, a directory on this machine: updated when it lies inside the music
// directory the server works from (as the server names it, or as the paths it took showed), by
// its path there. -1 when it lies outside (the server reads such files as they are) or the
// server refuses.
int player_update_local_dir(const char* dir);
// Whether the update with that job id has finished, as the polls since the request show; the
// loop's poll moves it on, so a caller looks once a turn and never waits.
bool player_update_done(int job);
// Whether the directory dir lies inside the music directory the server works from (as the
// server names it, to clients on its own machine), or is it.
bool player_music_dir_holds(const char* dir);
// A connection to the server is up (false while reconnecting, or before the first).
bool player_connected(void);
// The track whose play the server refused last ("Playback failed", its directory's update, if
// any, done), once: null afterwards, and when nothing was refused since the last play.
struct track* player_take_refused(void);
// How many tracks player_play_track has been asked to play in this run.
unsigned long player_plays(void);
// The version of the server's queue as last polled: it changes with every change of the queue.
unsigned player_queue_version(void);
// Whether the song id is still in the server's queue, wherever it stands (one request); true
// when the server does not answer.
bool player_has_song(int id);
// What the now-playing line names: the shown track's name, else the file name of the server's
// current song as the server gives it (made safe to show), else nothing.
std::string player_song_name(void);

// ---- stored playlists: the server's own, which every client shows ----

// What a save did.
struct player_saved {
    size_t saved = 0;   // songs written, in order
    size_t unknown = 0; // tracks the server's database does not hold (or whose path it cannot take)
};
// The track's path as the server's database names it: its real path inside the music directory
// the server works from (as the server names it, or as the paths it took or a probe showed);
// empty when it lies outside or the server cannot say.
std::string player_server_path(const struct track* track);
// Whether name can be a stored playlist's name: not empty, no '/' and no line break.
bool player_playlist_name_ok(const char* name);
// Writes the tracks, in order, as the stored playlist name, replacing what it held; each by its
// server path, in command lists well under the server's limit. Tracks the server does not know
// are left out and counted. PLAYER_ERR and a message ("Saving NAME failed: REASON") when the
// server refuses otherwise or the connection fails; what was written by then stays written.
// With no track the playlist is emptied when it is there, made nowhere.
int player_playlist_save(const char* name, const std::vector<struct track*>& tracks,
                         struct player_saved* out);
// Removes the stored playlist name; PLAYER_OK also when the server holds none of that name.
int player_playlist_remove(const char* name);
// The names of the server's stored playlists into *names; PLAYER_ERR when it cannot say.
int player_playlists(std::vector<std::string>* names);

// ---- stickers: the values sticker-aware clients keep on the server's songs ----

// Every song's sticker name as (server path, value) pairs into *out, in one request. PLAYER_ERR
// when the server refuses or fails; *none is then whether it keeps no stickers (no sticker
// database). Sets no message.
int player_stickers_find(const char* name, std::vector<std::pair<std::string, std::string>>* out,
                         bool* none);
// Sets the track's sticker name to value on the server, by the track's server path. PLAYER_ERR
// and a message: "The server keeps no stickers", "NAME is not known to the server", or the
// server's reason.
int player_sticker_set(const struct track* track, const char* name, const char* value);
// The path on this machine of a file the server names by path (below the database's root);
// empty while that root is not known.
std::string player_local_path(const std::string& path);
// Where the directory dir lies below the database's root, as the server's paths begin there
// ("" for the root itself, else ending in '/'); false when it lies outside or the root is not
// known.
bool player_server_dir(const char* dir, std::string* out);

} // namespace vorl
