#include "player.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <mpd/client.h>

#include "util.h"

namespace vorl {

struct player* player;

// The track each song id that the server handed back from an add stands for, so that the poll can
// name what the server plays: the server reports a song by its own uri, not by the path sent.
static std::unordered_map<int, struct track*> song_tracks;
// The server's current song id as last polled; the lookup runs only when it changes.
static int song_id_polled = -1;
// Its position in the server's queue, -1 without one.
static int song_pos_polled = -1;

// Where the server keeps the collection, once found: it knows a file by its real path with strip
// taken off the front. A server on another machine, or one reached over TCP, takes only paths
// inside its music directory; found once, the mapping serves every later track without a probe.
static struct {
    bool known;
    std::string strip;
} server_paths;

// The request of the next poll went out ahead (player_poll_ahead) and its answer is still to be
// read, by the poll or, before any other request, by poll_drain.
static bool poll_pending;

struct status_deleter {
    void operator()(struct mpd_status* s) const noexcept
    {
        mpd_status_free(s);
    }
};
struct song_deleter {
    void operator()(struct mpd_song* s) const noexcept
    {
        mpd_song_free(s);
    }
};

// A refused request leaves an error on the connection that makes it refuse every later request;
// clearing it lets the run go on. A lost connection cannot be cleared, so the next poll ends the
// run. Returns ok.
static bool clear_refusal(bool ok)
{
    if (!ok)
        mpd_connection_clear_error(player->conn);
    return ok;
}

// Status and current song in one command list: one round trip per poll. Nothing is sent on a
// connection that has failed for good (libmpdclient asserts on a list begun there).
static bool poll_send(struct mpd_connection* conn)
{
    return mpd_connection_get_error(conn) == MPD_ERROR_SUCCESS &&
           mpd_command_list_begin(conn, true) && mpd_send_status(conn) &&
           mpd_send_current_song(conn) && mpd_command_list_end(conn);
}

// Reads and drops the answer of a poll sent ahead, so that the next request's answer is its own.
// Never stops the program: it also runs at exit.
static void poll_drain(void)
{
    if (!poll_pending)
        return;
    poll_pending = false;
    struct mpd_connection* conn = player->conn;
    if (mpd_connection_get_error(conn) != MPD_ERROR_SUCCESS)
        return;
    if (struct mpd_status* status = mpd_recv_status(conn))
        mpd_status_free(status);
    if (mpd_response_next(conn)) {
        if (struct mpd_song* song = mpd_recv_song(conn))
            mpd_song_free(song);
    }
    clear_refusal(mpd_response_finish(conn));
}

// The connection, ready for a request of its own.
static struct mpd_connection* conn_ready(void)
{
    poll_drain();
    return player->conn;
}

static int player_fail(int lvl, const char* text)
{
    player->msglvl = lvl;
    free(player->msg);
    player->msg = aprintf("%s", text);
    return PLAYER_ERR;
}

// Runs one request whose answer is only OK or a refusal (run, a libmpdclient mpd_run_ call) on the
// connection, ready for it. A refused request's error is cleared so that the connection takes the
// next one, and fail_text, unless null, becomes the message at PLAYER_MSG_ERR.
template <class Run> static int player_run_clear_refused(const char* fail_text, Run run)
{
    if (clear_refusal(run(conn_ready())))
        return PLAYER_OK;
    return fail_text != nullptr ? player_fail(PLAYER_MSG_ERR, fail_text) : PLAYER_ERR;
}

void player_init(void)
{
    // The record lives for the whole process; a second init (after player_free) starts it afresh.
    if (player == NULL)
        player = static_cast<struct player*>(calloc(1, sizeof(struct player)));
    ASSERT(player != NULL);
    player_queue_clear();
    player_clear_msg();

    // A write to a server that has gone away must fail as a request, so that the next poll ends
    // the run through its check and the terminal is restored, instead of SIGPIPE killing it.
    signal(SIGPIPE, SIG_IGN);
    player->conn = mpd_connection_new(NULL, 0, 0);
    poll_pending = false;
    ASSERT(player->conn != NULL);
    player->track = NULL;
    player->state = PLAYER_STATE_PAUSED;
    player->volume = 0;
    player->time_pos = 0;
    player->time_end = 0;
    song_tracks.clear();
    song_id_polled = -1;
    server_paths = {};

    // A server that wants a password refuses everything without the right one: say so instead of
    // failing later on an empty poll. The password itself is never shown.
    if (mpd_connection_get_error(player->conn) == MPD_ERROR_SERVER &&
        mpd_connection_get_server_error(player->conn) == MPD_SERVER_ERROR_PASSWORD)
        fatal("vorl: the server refused the password given in MPD_HOST");

    player_run_clear_refused(nullptr, mpd_run_stop);
    player_run_clear_refused(nullptr, mpd_run_clear);
}

void player_free(void)
{
    if (player->conn == NULL)
        return;
    struct mpd_connection* conn = conn_ready();
    // A connection that failed for good takes no more requests (libmpdclient asserts on some).
    if (mpd_connection_get_error(conn) == MPD_ERROR_SUCCESS || mpd_connection_clear_error(conn)) {
        clear_refusal(mpd_run_stop(conn));
        clear_refusal(mpd_run_clear(conn));
    }
    mpd_connection_free(conn);
    player->conn = NULL;
    song_tracks.clear();
    song_id_polled = -1;
}

void player_update(void)
{
    struct mpd_connection* conn = player->conn;
    std::unique_ptr<struct mpd_status, status_deleter> status;
    bool sent = poll_pending || poll_send(conn);
    poll_pending = false;
    if (sent)
        status.reset(mpd_recv_status(conn));
    ASSERT(status != NULL);

    std::unique_ptr<struct mpd_song, song_deleter> song;
    if (mpd_response_next(conn))
        song.reset(mpd_recv_song(conn));
    clear_refusal(mpd_response_finish(conn));

    // A song that the server accepted but then could not decode or output fails only now; say so
    // once, as for a refused path, and clear it on the server so that it is not said again.
    if (mpd_status_get_error(status.get()) != NULL) {
        player_fail(PLAYER_MSG_ERR, "Playback failed");
        player_run_clear_refused(nullptr, mpd_run_clearerror);
    }

    player->state = mpd_status_get_state(status.get()) == MPD_STATE_PLAY ? PLAYER_STATE_PLAYING
                                                                         : PLAYER_STATE_PAUSED;
    player->volume = mpd_status_get_volume(status.get());
    if (song != NULL) {
        player->time_pos = mpd_status_get_elapsed_time(status.get());
        player->time_end = mpd_song_get_duration(song.get());
    } else {
        player->time_pos = 0;
        player->time_end = 0;
    }

    song_pos_polled = mpd_status_get_song_pos(status.get());
    int id = mpd_status_get_song_id(status.get());
    if (id != song_id_polled) {
        song_id_polled = id;
        auto found = song_tracks.find(id);
        if (found != song_tracks.end())
            player->track = found->second;
    }
}

void player_poll_ahead(void)
{
    if (!poll_pending && player->conn != NULL)
        poll_pending = poll_send(player->conn);
}

// The server reads a request up to its line break and takes what follows as requests of its own,
// so a path holding one would run the rest of it as commands; a carriage return ends its lines
// too. Such text is never sent.
static bool carriable(const char* text)
{
    return strpbrk(text, "\r\n") == nullptr;
}

// The poll reads the current song's path back as one line ("file: PATH"), and libmpdclient cannot
// read a line that overflows its 4 KiB buffer: the run would end on it with the song playing.
// A little below that limit, so that it holds whatever the library's own bookkeeping needs.
static constexpr size_t path_max = 4080;

// Adds uri to the server's queue (at pos, or at the end when pos < 0); its song id, or -1 when the
// server refuses it, the refusal cleared.
static int add_uri(const char* uri, int pos)
{
    if (!carriable(uri) || strlen(uri) > path_max)
        return -1;
    struct mpd_connection* conn = conn_ready();
    int id = pos < 0 ? mpd_run_add_id(conn, uri)
                     : mpd_run_add_id_to(conn, uri, static_cast<unsigned>(pos));
    return clear_refusal(id >= 0) ? id : -1;
}

// The server's music directory, which it tells clients on its own machine only; empty otherwise.
static std::string server_music_dir(void)
{
    struct mpd_connection* conn = conn_ready();
    std::string dir;
    if (!mpd_send_command(conn, "config", nullptr)) {
        clear_refusal(false);
        return dir;
    }
    if (struct mpd_pair* pair = mpd_recv_pair_named(conn, "music_directory")) {
        dir = pair->value;
        mpd_return_pair(conn, pair);
    }
    clear_refusal(mpd_response_finish(conn));
    return dir;
}

static std::string real_path(const char* path)
{
    char* real = realpath(path, nullptr);
    std::string out = real != nullptr ? real : "";
    free(real);
    return out;
}

// Adds the track's file to the server's queue as the server knows it: by the mapping found
// earlier, by its path as read, or else by trying, in turn, its real path, that path inside the
// music directory the server names, and the real path's trailing parts ("a/b/tag/file",
// "b/tag/file", "tag/file"). The first that the server takes is kept. Its song id, or -1.
static int add_song(const struct track* track, int pos)
{
    if (server_paths.known) {
        std::string real = real_path(track->fpath);
        if (!real.empty() && real.starts_with(server_paths.strip)) {
            int id = add_uri(real.c_str() + server_paths.strip.size(), pos);
            if (id >= 0)
                return id;
        }
    }
    int id = add_uri(track->fpath, pos);
    if (id >= 0)
        return id;
    std::string real = real_path(track->fpath);
    if (real.empty())
        return -1;
    std::vector<std::string> strips = {""};
    std::string music = server_music_dir();
    if (!music.empty())
        strips.push_back(music.ends_with("/") ? music : music + "/");
    for (size_t i = 1; i < real.size(); i++) {
        if (real[i - 1] == '/')
            strips.push_back(real.substr(0, i));
    }
    for (const std::string& strip : strips) {
        if (!real.starts_with(strip) || strip.size() >= real.size())
            continue;
        id = add_uri(real.c_str() + strip.size(), pos);
        if (id >= 0) {
            server_paths = {true, strip};
            return id;
        }
    }
    return -1;
}

int player_play_track(struct track* chosen)
{
    player_clear_msg();
    const char* why = !carriable(chosen->fpath)          ? "its path holds a line break"
                      : strlen(chosen->fpath) > path_max ? "its path is too long"
                                                         : nullptr;
    if (why != nullptr) {
        // Nothing is sent, so the server plays on; the shown track is the song it plays when that
        // is one started here (the track pane has already made the chosen one current).
        auto playing = song_tracks.find(song_id_polled);
        if (playing != song_tracks.end())
            player->track = playing->second;
        std::string text = std::string("Cannot play ") + chosen->name + ": " + why;
        return player_fail(PLAYER_MSG_ERR, text.c_str());
    }
    player->track = chosen;
    player_run_clear_refused(nullptr, mpd_run_stop);

    // Played by the id the add returns: a play without a position would start whichever song the
    // server holds as current, which after the first track is not the one just added.
    int id = add_song(chosen, -1);
    if (id < 0)
        return player_fail(PLAYER_MSG_ERR, "Playback failed");
    song_tracks[id] = chosen;
    return player_run_clear_refused("Playback failed", [id](struct mpd_connection* c) {
        return mpd_run_play_id(c, static_cast<unsigned>(id));
    });
}

int player_toggle_pause(void)
{
    return player_run_clear_refused("Pause toggle failed", mpd_run_toggle_pause);
}

int player_pause(void)
{
    return player_run_clear_refused(
        "Pausing track failed", [](struct mpd_connection* c) { return mpd_run_pause(c, true); });
}

int player_resume(void)
{
    return player_run_clear_refused(
        "Resuming track failed", [](struct mpd_connection* c) { return mpd_run_pause(c, false); });
}

int player_next(void)
{
    return player_run_clear_refused("Playing next track failed", mpd_run_next);
}

int player_prev(void)
{
    return player_run_clear_refused("Playing prev track failed", mpd_run_previous);
}

int player_seek(int sec)
{
    return player_run_clear_refused("Seeking failed", [sec](struct mpd_connection* c) {
        return mpd_run_seek_current(c, static_cast<float>(sec), false);
    });
}

int player_set_volume(unsigned int vol)
{
    if (player->volume == -1)
        return player_fail(PLAYER_MSG_INFO, "Setting volume not supported");
    return player_run_clear_refused("Setting volume failed", [vol](struct mpd_connection* c) {
        return mpd_run_set_volume(c, vol);
    });
}

void player_clear_msg(void)
{
    free(player->msg);
    player->msg = NULL;
    player->msglvl = PLAYER_MSG_NONE;
}

void player_queue_insert(struct track* queued, size_t pos)
{
    auto* ref = static_cast<struct track_ref*>(calloc(1, sizeof(struct track_ref)));
    ASSERT(ref != NULL);
    ref->track = queued;
    struct link* at = &player->queue;
    for (size_t i = 0; i < pos && at->next != NULL; i++)
        at = at->next;
    link_append(at, &ref->link);
}

void player_queue_append(struct track* queued)
{
    player_queue_insert(queued, static_cast<size_t>(list_len(&player->queue)));
}

void player_queue_clear(void)
{
    struct link* l = player->queue.next;
    while (l != NULL) {
        struct link* next = l->next;
        free(entry_of<struct track_ref>(l));
        l = next;
    }
    player->queue.prev = player->queue.next = NULL;
}

int player_song_id(void)
{
    return song_id_polled;
}

struct track* player_song_track(void)
{
    auto found = song_tracks.find(song_id_polled);
    return found != song_tracks.end() ? found->second : nullptr;
}

int player_queue_track(struct track* queued)
{
    if (!carriable(queued->fpath) || strlen(queued->fpath) > path_max || song_pos_polled < 0)
        return -1;
    // Right behind the current song, where the server goes on to after it.
    int id = add_song(queued, song_pos_polled + 1);
    if (id < 0)
        return -1;
    song_tracks[id] = queued;
    return id;
}

int player_remove_id(int id)
{
    return player_run_clear_refused(nullptr, [id](struct mpd_connection* c) {
        return mpd_run_delete_id(c, static_cast<unsigned>(id));
    });
}

void player_note(const char* text)
{
    player_fail(PLAYER_MSG_INFO, text);
}

} // namespace vorl
