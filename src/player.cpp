// SPDX-License-Identifier: GPL-2.0-or-later
#include "player.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <mpd/async.h>
#include <mpd/client.h>
#include <mpd/parser.h>

#include "library.h"
#include "manifest.h"
#include "settings.h"
#include "util.h"

namespace vorl {

struct player* player;
struct player_wait_hooks player_hooks;

namespace {

using Clock = std::chrono::steady_clock;

// A server that has not answered for this long is not answering: the status line says so, the
// poll stops waiting for it, and a command waiting for it lets a key typed meanwhile end the wait.
constexpr int late_ms = 1000;
// Every wait looks at the hooks at least this often; a signal that lands just before a poll()
// would otherwise sleep through a whole wait.
constexpr int slice_ms = 50;
// The loop waits a tenth of a second for a key, so an idle run polls ten times a second; keys
// that come faster start turns of their own, which take the state polled last until this much
// has passed since that poll went out. A little under the key wait, so that an idle turn, which
// the wait ends a hair early or late, still polls every time.
constexpr int poll_interval_ms = 90;
// Songs added here that stay in the server's queue behind the current one, so that `p` goes back
// through them while the queue stays bounded.
constexpr size_t kept_behind = 50;
// With reconnect on, the first try comes this soon after the loss, the later ones this far apart.
constexpr int retry_first_ms = 1000;
constexpr int retry_every_ms = 5000;

// At most one request is out at a time, and its answer is taken in as it arrives, line by line,
// by libmpdclient's parser, so that libmpdclient never waits on the socket. The poll's answer is
// read by the poll; the answer to a command that gave up waiting is dropped before the next
// request.
enum { OWED_NONE, OWED_POLL, OWED_DROP };

// How long a wait goes on once the server is late: the poll and the exit stop waiting then; a
// command waits on, until a key is typed or the timeout passes.
enum { WAIT_POLL, WAIT_COMMAND, WAIT_EXIT };

// The answer to the request that is out, as far as it has come in.
struct answer {
    std::vector<std::pair<std::string, std::string>> pairs; // name and value, in order
    std::vector<size_t> parts; // where each answer in a command list ends ("list_OK")
    bool done;                 // the last line is in: "OK", a refusal, or the connection failed
    bool refused;              // "ACK ..."
    enum mpd_server_error error;
    unsigned at;               // a refusal: the failed command's place in the command list
    std::string message;       // a refusal: the server's reason
};

// Everything the module keeps between calls besides the player record; player_init resets it
// (io_reset).
struct player_io {
    struct mpd_parser* parser; // owned
    int owed;
    Clock::time_point owed_since; // when the request owed an answer went out
    unsigned timeout_ms;          // MPD_TIMEOUT, as libmpdclient's settings read it
    Clock::time_point begun;      // when player_init began: connecting has until the timeout
    struct answer answer;
    // The connection cannot go on: it was lost, or the server sent what is not its protocol.
    bool broken;
    // When the last poll went out, if one has; whether the loop's last call held one back.
    bool polled;
    Clock::time_point poll_sent;
    bool poll_held;
    // Set while player_free runs: a server that is late is left alone then, and a signal that
    // ends the run is no reason to stop waiting for one that is only slow.
    bool exiting;
    // While the server is not answering its notice is the message; what the message was, or
    // what a command left meanwhile, is held and comes back when the server answers.
    bool late_shown;
    char* held_msg;
    int held_lvl;
    // The track each song id that the server handed back from an add stands for, so that the
    // poll can name what the server plays: the server reports a song by its own uri, not by the
    // path sent.
    std::unordered_map<int, struct track*> song_tracks;
    // The server's current song id as last polled, and its position in the server's queue; -1
    // without one. The lookup runs only when the id changes.
    int song_id_polled;
    int song_pos_polled;
    // Where the server keeps the collection, once found: it knows a file by its real path with
    // paths_strip taken off the front. A server on another machine, or one reached over TCP,
    // takes only paths inside its music directory; found once, the mapping serves every later
    // track without a probe.
    bool paths_known;
    bool plain_works; // a path as read has been taken
    std::string paths_strip;
    // The music directory the server named, asked for once ("" when it names none).
    bool music_asked;
    std::string last_uri; // the uri the last add that the server took was sent as
    std::string music_dir;
    // The last add was refused because the server's queue is full.
    bool queue_full;
    // The ids of the songs added here, oldest first; the oldest go once there are more than
    // kept_behind behind the current song, so that the server's queue stays bounded.
    std::deque<int> added;
    // The uri each added song was sent as: after a reconnect, or for a song another client
    // moved, the current song is known by it.
    std::unordered_map<std::string, struct track*> uri_tracks;
    // The database update running on the server as last polled (0: none).
    unsigned update_polled;
    // The server's next song id as last polled (-1: none), and its queue's version.
    int next_id_polled;
    unsigned queue_version;
    // Tracks played by player_play_track, counted: play-on tells a play of its own from one
    // typed meanwhile.
    unsigned long plays;
    // A poll has been read since the last request: what it says holds after that request.
    bool fresh;
    // A track refused at play whose directory the server was asked to read again: played once
    // update_job has finished.
    struct track* update_track;
    int update_job;
    // The directories of the server's database asked to be read again on this connection: each
    // once a change (a rescan that finds it changed asks again), so that a file the server
    // refuses even after its directory's update is refused, never updated for ever.
    std::unordered_set<std::string> updated_dirs;
    // A track the server refused at play (its update, if any, done), until play-on takes it.
    struct track* refused;
    // The song added last by player_queue_track, while it is still ahead of the current one: `n`
    // plays it, and the bound counts it; -1: none.
    int ahead_id;
    // With reconnect on: when the connection was lost, and when the next try is due.
    bool lost;
    Clock::time_point lost_since;
    Clock::time_point retry_at;
    int lost_shown; // the seconds the message last said, -1 before the first
    // Where the server's database begins on this machine, as a real path ending in '/', once
    // found for the stored playlists: the paths kept there are relative to it.
    std::string db_root;
    // A connection has been up since player_init: until then a server that is not there has
    // never answered, which the message says plainly.
    bool ever_connected;
    // The track that played when the connection was lost, and where it was; a server that comes
    // back without it (restarted without its state) plays it on from there with continue on.
    struct track* lost_track;
    unsigned lost_pos;
    bool lost_pending; // the first poll after a reconnect has yet to look
    // A try to connect again, worked through a turn at a time so that a server that accepts but
    // never greets holds no key: the socket (connecting, then waiting for the greeting) and
    // when the try gives up. -1: no try out.
    int try_fd = -1;
    bool connect_nowait;         // socket_connect hands back a connection still in progress
    struct mpd_async* try_async; // owned, once the socket is connected
    Clock::time_point try_until;
    // The current song's uri as the server names it, when the server plays a song.
    std::string song_uri;
};

// Not destroyed before cleanup: exit processing runs the handlers registered after its
// construction first.
struct player_io io;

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
struct settings_deleter {
    void operator()(struct mpd_settings* s) const noexcept
    {
        mpd_settings_free(s);
    }
};

std::unique_ptr<struct mpd_settings, settings_deleter> default_settings(void)
{
    std::unique_ptr<struct mpd_settings, settings_deleter> settings(
        mpd_settings_new(NULL, 0, 0, NULL, NULL));
    ASSERT(settings != NULL);
    return settings;
}

// Starts the module's state afresh; the held message is released, the connection is not.
void try_end(void)
{
    if (io.try_async != nullptr)
        mpd_async_free(io.try_async); // closes try_fd
    else if (io.try_fd >= 0)
        close(io.try_fd);
    io.try_async = nullptr;
    io.try_fd = -1;
}

void io_reset(void)
{
    try_end();
    free(io.held_msg);
    if (io.parser != nullptr)
        mpd_parser_free(io.parser);
    io = player_io{};
    io.try_fd = -1;
    io.parser = mpd_parser_new();
    ASSERT(io.parser != NULL);
    io.owed = OWED_NONE;
    io.timeout_ms = mpd_settings_get_timeout_ms(default_settings().get());
    io.begun = Clock::now();
    io.song_id_polled = -1;
    io.song_pos_polled = -1;
    io.next_id_polled = -1;
    io.lost_shown = -1;
    io.ahead_id = -1;
    io.try_fd = -1;
}

int ms_until(Clock::time_point t)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

bool stop_asked(void)
{
    return player_hooks.stop != nullptr && player_hooks.stop();
}

int input_waiting(void)
{
    return player_hooks.input != nullptr ? player_hooks.input() : 0;
}

// Sleeps on fd (none: -1) until events, at most one slice and never past until. False when the
// wait is over: until has passed or the run is ending.
bool wait_slice(int fd, short events, Clock::time_point until)
{
    if (stop_asked())
        return false;
    int left = ms_until(until);
    if (left <= 0)
        return false;
    struct pollfd p = {fd, events, 0};
    poll(&p, 1, std::min(left, slice_ms));
    return true;
}

// Every request and answer goes through the connection's asynchronous half; its synchronous
// calls, which wait on the socket inside libmpdclient, are never used.
struct mpd_async* conn_async(void)
{
    return mpd_connection_get_async(player->conn);
}

// The poll() events the connection waits for: its output to go, and input.
short async_events(struct mpd_async* async)
{
    int want = mpd_async_events(async);
    return static_cast<short>(((want & MPD_ASYNC_EVENT_READ) != 0 ? POLLIN : 0) |
                              ((want & MPD_ASYNC_EVENT_WRITE) != 0 ? POLLOUT : 0));
}

// Moves what the socket takes and holds now, without waiting. A hang-up or an error is left to
// the read to find, so that an answer that came before it is read whole. False when nothing moved.
bool async_pump(struct mpd_async* async)
{
    struct pollfd p = {mpd_async_get_fd(async), async_events(async), 0};
    if (p.events == 0 || poll(&p, 1, 0) != 1)
        return false;
    int events = 0;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        events |= MPD_ASYNC_EVENT_READ;
    if ((p.revents & POLLOUT) != 0)
        events |= MPD_ASYNC_EVENT_WRITE;
    if (events == 0)
        return false;
    mpd_async_io(async, static_cast<enum mpd_async_event>(events));
    return true;
}

// Feeds one line of the answer to the parser; true when it ends the answer.
bool answer_feed(char* line)
{
    struct answer& a = io.answer;
    switch (mpd_parser_feed(io.parser, line)) {
    case MPD_PARSER_PAIR:
        a.pairs.emplace_back(mpd_parser_get_name(io.parser), mpd_parser_get_value(io.parser));
        return false;
    case MPD_PARSER_SUCCESS:
        if (mpd_parser_is_discrete(io.parser)) {
            a.parts.push_back(a.pairs.size());
            return false;
        }
        break;
    case MPD_PARSER_ERROR:
        a.refused = true;
        a.error = mpd_parser_get_server_error(io.parser);
        a.at = mpd_parser_get_at(io.parser);
        a.message = mpd_parser_get_message(io.parser) != nullptr ? mpd_parser_get_message(io.parser) : "";
        break;
    case MPD_PARSER_MALFORMED:
        io.broken = true;
        break;
    }
    a.done = true;
    return true;
}

// Takes in what has come of the answer owed, without waiting: whether it is all in. A connection
// that has failed counts as an answer, so that reading it reports the failure at once.
bool answer_in(void)
{
    struct answer& a = io.answer;
    if (a.done)
        return true;
    if (io.broken) {
        a.done = true;
        return true;
    }
    struct mpd_async* async = conn_async();
    for (;;) {
        while (char* line = mpd_async_recv_line(async)) {
            if (answer_feed(line))
                return true;
        }
        // A line longer than libmpdclient's buffer ends the connection as well.
        if (mpd_async_get_error(async) != MPD_ERROR_SUCCESS) {
            io.broken = true;
            a.done = true;
            return true;
        }
        if (!async_pump(async))
            return false;
    }
}

bool owed_late(void)
{
    return io.owed != OWED_NONE &&
           Clock::now() - io.owed_since >= std::chrono::milliseconds(late_ms);
}

bool owed_timed_out(void)
{
    return io.owed != OWED_NONE &&
           Clock::now() - io.owed_since >= std::chrono::milliseconds(io.timeout_ms);
}

void late_show(void)
{
    if (io.late_shown)
        return;
    io.late_shown = true;
    io.held_msg = player->msg;
    io.held_lvl = player->msglvl;
    player->msg = aprintf("%s", "Server not answering");
    player->msglvl = PLAYER_MSG_ERR;
}

void late_end(void)
{
    if (!io.late_shown)
        return;
    io.late_shown = false;
    free(player->msg);
    player->msg = io.held_msg;
    player->msglvl = io.held_lvl;
    io.held_msg = nullptr;
}

// Waits in slices until the answer owed is all in (true). Gives up when MPD_TIMEOUT has passed
// since the request went out, when the run is ending (not at exit), and once the server is late:
// the poll and the exit at once, a command when a key is typed during the wait, so that the loop
// takes it (q quits); keys typed before it began wait for it.
bool owed_wait(int how)
{
    int typed = how == WAIT_COMMAND ? input_waiting() : 0;
    bool told = false;
    for (;;) {
        if (answer_in())
            return true;
        if ((how != WAIT_EXIT && stop_asked()) || owed_timed_out())
            return false;
        Clock::time_point until = io.owed_since + std::chrono::milliseconds(io.timeout_ms);
        if (owed_late()) {
            // At exit the screen is going: nothing more is shown (the panes' statics may be
            // gone already).
            if (how == WAIT_EXIT)
                return false;
            late_show();
            if (how != WAIT_COMMAND)
                return false;
            // The loop, which draws the notice otherwise, waits for this command.
            if (!told && player_hooks.late != nullptr)
                player_hooks.late();
            told = true;
            if (input_waiting() > typed)
                return false;
        } else {
            until = std::min(until, io.owed_since + std::chrono::milliseconds(late_ms));
        }
        struct mpd_async* async = conn_async();
        struct pollfd p = {mpd_async_get_fd(async), async_events(async), 0};
        poll(&p, 1, std::min(ms_until(until), slice_ms));
    }
}

// A connection to go on with: there is one, and it has not failed.
bool conn_alive(void)
{
    return player->conn != nullptr && !io.broken &&
           mpd_async_get_error(conn_async()) == MPD_ERROR_SUCCESS;
}

// Forgets the owed answer, which is all in.
void owed_drop(void)
{
    io.answer = {};
    io.owed = OWED_NONE;
}

// The connection, free for a request of its own: alive and owed nothing, once an owed answer is
// in (waited for as how says) and dropped.
bool conn_free(int how)
{
    if (!conn_alive())
        return false;
    if (io.owed != OWED_NONE) {
        if (!owed_wait(how))
            return false;
        owed_drop();
    }
    late_end();
    return conn_alive();
}

// Queues one command line, each argument quoted as the protocol wants; false when it does not fit
// the connection's buffer or the connection has failed.
template <class... Args> bool send_line(const char* command, Args... args)
{
    return mpd_async_send_command(conn_async(), command, static_cast<const char*>(args)...,
                                  static_cast<const char*>(nullptr));
}

// Marks a request sent (owed as given) and hands it to the socket at once, so that it travels
// while the program goes on; what does not go now goes in the wait for its answer.
void owed_sent(int owed)
{
    io.answer = {};
    io.owed = owed;
    io.owed_since = Clock::now();
    async_pump(conn_async());
}

// Sends one request (send queues its lines) and waits for its whole answer, which the caller
// then reads from io.answer. False when it cannot be sent or its answer does not come (that
// answer is dropped when it comes).
template <class Send> bool request(int how, Send send)
{
    if (!conn_free(how))
        return false;
    if (!send())
        return false;
    owed_sent(OWED_DROP);
    // What the server reports may have changed: the next poll goes out at once.
    io.polled = false;
    io.fresh = false;
    if (!owed_wait(how))
        return false;
    io.owed = OWED_NONE;
    late_end();
    return !io.broken;
}

// Sets the message; while the server is not answering, the one held behind its notice.
int player_fail(int lvl, const char* text)
{
    char*& msg = io.late_shown ? io.held_msg : player->msg;
    int& msglvl = io.late_shown ? io.held_lvl : player->msglvl;
    msglvl = lvl;
    free(msg);
    msg = aprintf("%s", text);
    return PLAYER_ERR;
}

// Runs one request whose answer is only OK or a refusal; a refusal leaves the connection usable.
// On any failure fail_text, unless null, becomes the message at PLAYER_MSG_ERR.
template <class Send> int player_run(const char* fail_text, Send send)
{
    if (io.lost)
        return fail_text != nullptr ? player_fail(PLAYER_MSG_ERR, "Not connected") : PLAYER_ERR;
    if (request(io.exiting ? WAIT_EXIT : WAIT_COMMAND, send) && !io.answer.refused)
        return PLAYER_OK;
    return fail_text != nullptr ? player_fail(PLAYER_MSG_ERR, fail_text) : PLAYER_ERR;
}

// Status and current song in one command list: one round trip per poll.
bool poll_send(void)
{
    if (!(send_line("command_list_ok_begin") && send_line("status") && send_line("currentsong") &&
          send_line("command_list_end")))
        return false;
    owed_sent(OWED_POLL);
    io.polled = true;
    io.poll_sent = io.owed_since;
    io.poll_held = false;
    return true;
}

// The first value named name in the answer; null without one.
const char* answer_value(const char* name)
{
    for (const auto& pair : io.answer.pairs) {
        if (pair.first == name)
            return pair.second.c_str();
    }
    return nullptr;
}

// ---- connecting: the socket and the greeting are waited for in slices as well ----

// A stream socket connected to addr without blocking; -1 when it fails, until passes or the run
// ends.
int socket_connect(int family, const struct sockaddr* addr, socklen_t len, Clock::time_point until)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (;;) {
        if (connect(fd, addr, len) == 0)
            return fd;
        // Without waiting, a connection under way is the caller's to see through. A unix socket
        // whose queue is full says so, and is tried again (a try without waiting, next time).
        if (io.connect_nowait && errno == EINPROGRESS)
            return fd;
        if (errno != EAGAIN || io.connect_nowait)
            break;
        if (!wait_slice(-1, 0, until)) {
            close(fd);
            return -1;
        }
    }
    if (errno == EINPROGRESS || errno == EINTR) {
        while (wait_slice(fd, POLLOUT, until)) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1)
                continue;
            int err = 0;
            socklen_t errlen = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen) == 0 && err == 0)
                return fd;
            break;
        }
    }
    close(fd);
    return -1;
}

// A socket connected to host, as libmpdclient names it: a path for a unix socket, '@' and a name
// for an abstract one, otherwise a host name with port.
int socket_open(const char* host, unsigned port, Clock::time_point until)
{
    if (host[0] == '/' || host[0] == '@') {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        size_t len = strlen(host);
        if (len >= sizeof addr.sun_path)
            return -1;
        memcpy(addr.sun_path, host, len);
        if (host[0] == '@')
            addr.sun_path[0] = '\0'; // abstract: no terminator counted
        else
            len++;
        return socket_connect(AF_UNIX, reinterpret_cast<struct sockaddr*>(&addr),
                              static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len),
                              until);
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = socket_connect(ai->ai_family, ai->ai_addr, ai->ai_addrlen, until);
    freeaddrinfo(found);
    return fd;
}

// The server's greeting line ("OK MPD 0.23.5"), read through async; empty when none comes by
// until, the server closes, or the run ends.
std::string greeting_read(struct mpd_async* async, Clock::time_point until)
{
    for (;;) {
        if (char* line = mpd_async_recv_line(async))
            return line;
        if (mpd_async_get_error(async) != MPD_ERROR_SUCCESS)
            return "";
        if (!async_pump(async) && !wait_slice(mpd_async_get_fd(async), async_events(async), until))
            return "";
    }
}

void conn_greeted(struct mpd_async* async, const std::string& welcome, const char* password);

// Starts the connection on fd (none: -1), taken over: player->conn once the server has greeted
// and taken the password, if one is given; null otherwise.
void conn_start(int fd, const char* password)
{
    if (fd < 0)
        return;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct mpd_async* async = mpd_async_new(fd);
    ASSERT(async != NULL);
    std::string welcome = greeting_read(async, io.begun + std::chrono::milliseconds(io.timeout_ms));
    conn_greeted(async, welcome, password);
}

// Takes async (owned) on as the connection, once its server greeted with welcome (empty: it did
// not): player->conn once the greeting is a server's and the password, if one is given, taken.
void conn_greeted(struct mpd_async* async, const std::string& welcome, const char* password)
{
    // A password that cannot travel whole is not sent in part.
    if (welcome.empty() || (password != nullptr && strpbrk(password, "\r\n") != nullptr)) {
        mpd_async_free(async); // closes fd
        return;
    }
    struct mpd_connection* conn = mpd_connection_new_async(async, welcome.c_str());
    ASSERT(conn != NULL);
    if (mpd_connection_get_error(conn) != MPD_ERROR_SUCCESS) { // not a server's greeting
        mpd_connection_free(conn);
        return;
    }
    player->conn = conn;
    // A server that wants a password refuses everything without the right one: say so instead of
    // failing later on an empty poll. The password itself is never shown.
    if (password != nullptr &&
        request(WAIT_COMMAND, [password] { return send_line("password", password); }) &&
        io.answer.refused && io.answer.error == MPD_SERVER_ERROR_PASSWORD)
        fatal("vorl: the server refused the password given in MPD_HOST");
}

// A socket connected with libmpdclient's default settings, or -1 when none connects within
// MPD_TIMEOUT or the run ends first. Without MPD_HOST the default is the local socket, and then
// the local host's port, as libmpdclient itself does.
int conn_socket(const struct mpd_settings* from)
{
    Clock::time_point until = io.begun + std::chrono::milliseconds(io.timeout_ms);
    const char* host = mpd_settings_get_host(from);
    int fd = socket_open(host, mpd_settings_get_port(from), until);
    if (fd < 0 && getenv("MPD_HOST") == nullptr && host[0] == '/' && !stop_asked()) {
        std::unique_ptr<struct mpd_settings, settings_deleter> local(
            mpd_settings_new("localhost", 0, 0, NULL, NULL));
        ASSERT(local != NULL);
        fd = socket_open("localhost", mpd_settings_get_port(local.get()), until);
    }
    return fd;
}

// The record and the module's state afresh, with no connection. The record lives for the whole
// process, made once however often `player` is pointed elsewhere or at nothing; a second init
// (after player_free) starts it afresh.
void player_reset(void)
{
    static struct player* made;
    if (made == NULL)
        made = static_cast<struct player*>(calloc(1, sizeof(struct player)));
    if (player == NULL)
        player = made;
    ASSERT(player != NULL);
    player_queue_clear();
    io_reset();
    free(player->msg);
    player->msg = NULL;
    player->msglvl = PLAYER_MSG_NONE;
    player->conn = NULL;
    player->track = NULL;
    player->state = PLAYER_STATE_PAUSED;
    player->volume = 0;
    player->time_pos = 0;
    player->time_end = 0;
    player->timed = false;
    // A write to a server that has gone away must fail as a request, so that the next poll ends
    // the run through its check and the terminal is restored, instead of SIGPIPE killing it.
    signal(SIGPIPE, SIG_IGN);
}

bool queue_shared(void)
{
    return setting_value(SET_QUEUE) == QUEUE_SHARED;
}

// Playback on the server stops and its queue is emptied at every start, unless the queue is
// shared with other clients.
void player_begin(int fd, const char* password)
{
    conn_start(fd, password);
    if (queue_shared())
        return;
    player_run(nullptr, [] { return send_line("stop"); });
    player_run(nullptr, [] { return send_line("clear"); });
}

// libmpdclient reads MPD_PORT with atoi and keeps it in 16 bits, so 82137 would reach another
// port and "16601abc" port 16601: anything but a whole number from 1 to 65535 is refused before
// a connection is tried.
void port_check(void)
{
    const char* port = getenv("MPD_PORT");
    if (port == nullptr)
        return;
    bool whole = *port != '\0' && strspn(port, "0123456789") == strlen(port) && strlen(port) <= 5;
    long n = whole ? strtol(port, nullptr, 10) : 0;
    if (n < 1 || n > 65535)
        fatal(("vorl: MPD_PORT=" + escaped(port) +
               " is not a port: give a whole number from 1 to 65535")
                  .c_str());
}

} // namespace

static void conn_lose(void);
static void lost_turn(void);

void player_init(void)
{
    port_check();
    player_reset();
    auto server = default_settings();
    player_begin(conn_socket(server.get()), mpd_settings_get_password(server.get()));
    io.ever_connected = player->conn != nullptr;
    // With reconnect on, a server that is not there yet is waited for like one that went.
    if (player->conn == nullptr && setting_value(SET_RECONNECT) && !stop_asked()) {
        conn_lose();
        lost_turn();
    }
}

void player_init_fd(int fd)
{
    player_reset();
    player_begin(fd, nullptr);
    io.ever_connected = player->conn != nullptr;
}

void player_free(void)
{
    try_end();
    if (player->conn == NULL)
        return;
    // A server that has not answered for a second is left as it is: it cannot be stopped, and
    // waiting would hold up the end. One that is only slow gets the rest of that second, even
    // when a signal ends the run, so that it is still left stopped and empty.
    // Nothing is written that cannot be waited for: once what is owed is in, the server is asked
    // whether it still answers (a ping, harmless if it is carried out later), and only then told
    // to stop and empty, both in one list so that they are done together or not at all. An
    // answer that came in before the server stopped says nothing of the server now. A shared
    // queue is left as it plays.
    io.exiting = true;
    if (!queue_shared() && conn_free(WAIT_EXIT)) {
        if (send_line("ping"))
            owed_sent(OWED_DROP);
        if (conn_free(WAIT_EXIT))
            player_run(nullptr, [] {
                return send_line("command_list_begin") && send_line("stop") && send_line("clear") &&
                       send_line("command_list_end");
            });
    }
    io.exiting = false;
    mpd_connection_free(player->conn);
    player->conn = NULL;
    io.owed = OWED_NONE;
    io.broken = false;
    late_end();
    // What the server played is not known once the connection is closed: the now-playing line
    // of a later start names nothing from it.
    io.song_tracks.clear();
    io.song_uri.clear();
    io.song_id_polled = -1;
}

// Where libmpdclient's default settings lead, as a user would name it.
static std::string server_named(void)
{
    std::unique_ptr<struct mpd_settings, settings_deleter> named(
        mpd_settings_new(NULL, 0, 0, NULL, NULL));
    if (named == nullptr)
        return "the default named";
    const char* host = mpd_settings_get_host(named.get());
    std::string where = host != nullptr ? escaped(host) : "localhost";
    if (host == nullptr || (host[0] != '/' && host[0] != '@'))
        where += ":" + std::to_string(mpd_settings_get_port(named.get()));
    else if (getenv("MPD_HOST") == nullptr)
        where += " or localhost:6600";
    return where;
}

// The plain sentence before the assertion that ends a run without a server.
static void server_gone_note(void)
{
    std::string why;
    if (player->conn == NULL)
        why = "vorl: no MPD server answered at " + server_named() +
              ": start one, or set MPD_HOST (and MPD_PORT) to reach yours; see SERVER in man vorl";
    else
        why = "vorl: the MPD server at " + server_named() +
              (owed_timed_out() ? " stopped answering" : " went away");
    assert_note(why.c_str());
}

// Sends the poll unless it went ahead, and waits for its answer while the server is not late.
enum { POLL_IN, POLL_WAITING, POLL_FAILED };
static int poll_answer(void)
{
    if (io.owed != OWED_POLL) {
        if (!conn_free(WAIT_POLL))
            return conn_alive() && io.owed != OWED_NONE && !owed_timed_out() ? POLL_WAITING
                                                                             : POLL_FAILED;
        if (!poll_send())
            return POLL_FAILED;
    }
    if (owed_wait(WAIT_POLL))
        return io.broken ? POLL_FAILED : POLL_IN;
    return owed_timed_out() ? POLL_FAILED : POLL_WAITING;
}

// A value of the poll's answer as the interface can show it: a volume within -1..100, times that
// are finite, not negative and within 46 days (libmpdclient keeps milliseconds in 32 bits); it
// would take them as they come.
static std::string tamed(const std::string& name, const std::string& value)
{
    auto whole = [](const char* text, long long lo, long long hi) {
        errno = 0;
        char* end = nullptr;
        long long n = strtoll(text, &end, 10);
        if (end == text)
            n = lo;
        return std::to_string(std::clamp(n, lo, hi));
    };
    constexpr long long max_seconds = 4000000;
    if (name == "volume") {
        std::string v = whole(value.c_str(), -1, LLONG_MAX);
        return std::stoll(v) > 100 ? "100" : v;
    }
    if (name == "elapsed" || name == "duration") {
        double d = strtod(value.c_str(), nullptr);
        if (!std::isfinite(d) || d < 0)
            d = 0;
        char out[32];
        snprintf(out, sizeof out, "%.3f", std::min(d, static_cast<double>(max_seconds)));
        return out;
    }
    if (name == "time" || name == "Time") {
        size_t colon = value.find(':');
        if (colon == std::string::npos)
            return whole(value.c_str(), 0, max_seconds);
        return whole(value.c_str(), 0, max_seconds) + ":" +
               whole(value.c_str() + colon + 1, 0, max_seconds);
    }
    return value;
}

// The status and the current song from the poll's answer, which is all in: each answer of the
// command list that ended with "list_OK" is whole. The song is null without one.
static void poll_read(std::unique_ptr<struct mpd_status, status_deleter>* status,
                      std::unique_ptr<struct mpd_song, song_deleter>* song)
{
    const struct answer& a = io.answer;
    if (a.parts.empty())
        return;
    status->reset(mpd_status_begin());
    ASSERT(*status != NULL);
    for (size_t i = 0; i < a.parts[0]; i++) {
        std::string value = tamed(a.pairs[i].first, a.pairs[i].second);
        struct mpd_pair pair = {a.pairs[i].first.c_str(), value.c_str()};
        mpd_status_feed(status->get(), &pair);
    }
    if (a.parts.size() < 2)
        return;
    for (size_t i = a.parts[0]; i < a.parts[1]; i++) {
        std::string value = tamed(a.pairs[i].first, a.pairs[i].second);
        struct mpd_pair pair = {a.pairs[i].first.c_str(), value.c_str()};
        if (*song == NULL) {
            song->reset(mpd_song_begin(&pair)); // null until the song's "file" line
        } else if (!mpd_song_feed(song->get(), &pair)) {
            break; // a second song: not asked for
        }
    }
}

// The connection is gone and reconnect is on: the run goes on without it. What the ids of the
// old connection meant is forgotten; the songs' uris stay, so that a server that comes back with
// its queue is followed again.
static void conn_lose(void)
{
    if (player->conn != nullptr)
        mpd_connection_free(player->conn);
    player->conn = nullptr;
    late_end();
    owed_drop();
    mpd_parser_free(io.parser);
    io.parser = mpd_parser_new();
    ASSERT(io.parser != NULL);
    io.broken = false;
    io.polled = false;
    io.poll_held = false;
    io.update_track = nullptr;
    io.fresh = false;
    io.music_asked = false;
    // What played goes on from where it was should the server come back without it.
    io.lost_track = player->state == PLAYER_STATE_PLAYING && io.song_id_polled >= 0
                        ? player_song_track()
                        : nullptr;
    io.lost_pos = player->time_pos;
    io.song_tracks.clear();
    io.added.clear();
    io.song_id_polled = io.song_pos_polled = io.next_id_polled = -1;
    io.ahead_id = -1;
    io.refused = nullptr;
    io.updated_dirs.clear();
    io.song_uri.clear();
    player->state = PLAYER_STATE_PAUSED;
    io.lost = true;
    io.lost_since = Clock::now();
    io.retry_at = io.lost_since + std::chrono::milliseconds(retry_first_ms);
    io.lost_shown = -1;
}

static void play_added(struct track* chosen, bool retried);
static std::string music_relative(const char* path);
static struct track* uri_track(const std::string& uri);
static void resume_lost(struct track* was, unsigned pos);
static int add_song(const struct track* track, const char* pos);
static void added_keep(int id, struct track* track);

// A try to connect again, a step a turn: the socket's connection, then the greeting, each
// looked at without waiting. It ends when the server greets (connected), the socket fails or
// closes, or a second has passed (given up: the next try comes 5 s after this one began).
static void try_step(Clock::time_point now)
{
    if (io.try_async == nullptr) {
        struct pollfd p = {io.try_fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 1) {
            int err = 0;
            socklen_t errlen = sizeof err;
            if (getsockopt(io.try_fd, SOL_SOCKET, SO_ERROR, &err, &errlen) != 0 || err != 0) {
                try_end();
                return;
            }
            io.try_async = mpd_async_new(io.try_fd);
            ASSERT(io.try_async != NULL);
        }
    }
    if (io.try_async != nullptr) {
        async_pump(io.try_async);
        if (char* line = mpd_async_recv_line(io.try_async)) {
            std::string welcome = line;
            struct mpd_async* async = io.try_async;
            io.try_async = nullptr;
            io.try_fd = -1;
            auto server = default_settings();
            conn_greeted(async, welcome, mpd_settings_get_password(server.get()));
            if (player->conn == nullptr)
                return;
            io.lost = false;
            io.ever_connected = true;
            io.lost_pending = true;
            player_clear_msg();
            return;
        }
        if (mpd_async_get_error(io.try_async) != MPD_ERROR_SUCCESS) {
            try_end();
            return;
        }
    }
    if (now >= io.try_until)
        try_end();
}

// A turn without a connection: the message says so (the seconds, once a server has answered);
// a try is due after 1 s, then every 5 s, each worked through a turn at a time (try_step) so
// that the loop is never held.
static void lost_turn(void)
{
    auto now = Clock::now();
    int secs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(now - io.lost_since).count());
    if (!io.ever_connected) {
        // No server has answered in this run: say what to do rather than count.
        if (io.lost_shown != 0) {
            io.lost_shown = 0;
            std::string text = "No MPD server answered at " + server_named() +
                               ": start one or set MPD_HOST (man vorl, SERVER)";
            player_fail(PLAYER_MSG_ERR, text.c_str());
        }
    } else if (secs != io.lost_shown) {
        io.lost_shown = secs;
        std::string text = "Server lost: reconnecting (" + std::to_string(secs) + " s)";
        player_fail(PLAYER_MSG_ERR, text.c_str());
    }
    if (io.try_fd >= 0) {
        try_step(now);
        return;
    }
    if (now < io.retry_at)
        return;
    io.retry_at = now + std::chrono::milliseconds(retry_every_ms);
    io.try_until = now + std::chrono::milliseconds(late_ms);
    io.begun = now;
    io.connect_nowait = true;
    auto server = default_settings();
    io.try_fd = conn_socket(server.get());
    io.connect_nowait = false;
    if (io.try_fd >= 0)
        try_step(now);
}

void player_update(void)
{
    if (io.lost) {
        lost_turn();
        if (io.lost)
            return;
    }
    // The loop held the poll back: the state polled last is less than a turn old.
    if (io.owed != OWED_POLL && io.poll_held) {
        io.poll_held = false;
        return;
    }
    std::unique_ptr<struct mpd_status, status_deleter> status;
    std::unique_ptr<struct mpd_song, song_deleter> song;
    int answer = player->conn != nullptr ? poll_answer() : POLL_FAILED;
    if (answer == POLL_WAITING)
        return; // the cached state stays as it was
    if (answer == POLL_IN) {
        late_end();
        poll_read(&status, &song);
        owed_drop();
    }
    if (status == NULL && setting_value(SET_RECONNECT)) {
        conn_lose();
        lost_turn();
        return;
    }
    if (status == NULL)
        server_gone_note();
    ASSERT(status != NULL);

    // A song that the server accepted but then could not decode or output fails only now; say so
    // once, as for a refused path, and clear it on the server so that it is not said again.
    if (mpd_status_get_error(status.get()) != NULL) {
        player_fail(PLAYER_MSG_ERR, "Playback failed");
        player_run(nullptr, [] { return send_line("clearerror"); });
    }

    int id = mpd_status_get_song_id(status.get());
    // Should a server answer with a song id but without its song, the song shown stays until the
    // next is known.
    bool between = song == NULL && id >= 0 && mpd_status_get_state(status.get()) == MPD_STATE_PLAY;
    if (!between) {
        enum mpd_state state = mpd_status_get_state(status.get());
        player->state = state == MPD_STATE_PLAY ? PLAYER_STATE_PLAYING : PLAYER_STATE_PAUSED;
        // The server reports whole seconds, rounded, and counts every song from 0, so a song that
        // has just begun has no elapsed second yet; it plays all the same.
        player->timed = song != NULL && (state == MPD_STATE_PLAY || state == MPD_STATE_PAUSE);
        if (song != NULL) {
            player->time_pos = mpd_status_get_elapsed_time(status.get());
            player->time_end = mpd_song_get_duration(song.get());
        } else {
            player->time_pos = 0;
            player->time_end = 0;
        }
    }
    player->volume = mpd_status_get_volume(status.get());
    io.update_polled = mpd_status_get_update_id(status.get());
    io.next_id_polled = mpd_status_get_next_song_id(status.get());
    io.queue_version = mpd_status_get_queue_version(status.get());
    io.fresh = true;

    io.song_pos_polled = mpd_status_get_song_pos(status.get());
    if (song != NULL)
        io.song_uri = mpd_song_get_uri(song.get());
    else if (!between)
        io.song_uri.clear();
    if (id != io.song_id_polled) {
        io.song_id_polled = id;
        auto found = io.song_tracks.find(id);
        if (found == io.song_tracks.end() && song != NULL) {
            // Not added on this connection: one sent from here by the same uri is the same track.
            auto by_uri = io.uri_tracks.find(mpd_song_get_uri(song.get()));
            if (by_uri != io.uri_tracks.end())
                found = io.song_tracks.emplace(id, by_uri->second).first;
        }
        if (found != io.song_tracks.end())
            player->track = found->second;
        else if (song != NULL)
            // Another client's song: its track when the path is one of the collection's, else
            // none, and the line names the file as the server does.
            player->track = uri_track(io.song_uri);
    }
    if (id >= 0 && id == io.ahead_id)
        io.ahead_id = -1; // the song queued ahead plays: nothing is ahead now

    // The first poll after a reconnect: a server that came back without the song it played
    // (restarted without its state) has it played on from where it was with continue on;
    // otherwise the line shows what is true.
    if (io.lost_pending) {
        io.lost_pending = false;
        struct track* was = io.lost_track;
        io.lost_track = nullptr;
        if (was != nullptr && id < 0) {
            if (setting_value(SET_CONTINUE)) {
                resume_lost(was, io.lost_pos);
            } else {
                player->track = nullptr;
                player_note("Server restarted: nothing playing");
            }
        }
    }

    // A track refused at play waits for its directory's update, then plays.
    if (io.update_track != nullptr && player_update_done(io.update_job)) {
        struct track* t = io.update_track;
        io.update_track = nullptr;
        player_clear_msg();
        play_added(t, true); // the last try: the directory has been read
    }
}

void player_poll_ahead(void)
{
    if (io.owed == OWED_DROP && conn_alive() && answer_in())
        owed_drop();
    if (io.owed != OWED_NONE || !conn_alive())
        return;
    // Keys that come faster than the key wait would each send a poll; the state is that fresh
    // already.
    if (io.polled && Clock::now() - io.poll_sent < std::chrono::milliseconds(poll_interval_ms)) {
        io.poll_held = true;
        return;
    }
    poll_send();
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

// Adds uri to the server's queue (at pos, as the protocol writes a position: "+0" is right behind
// the current song; null: at the end); its song id, or -1 when the server refuses it, the refusal
// cleared. A refusal because the queue is full is kept in io.queue_full.
static int add_uri(const char* uri, const char* pos)
{
    if (!carriable(uri) || strlen(uri) > path_max)
        return -1;
    if (!request(WAIT_COMMAND, [uri, pos] {
            return pos == nullptr ? send_line("addid", uri) : send_line("addid", uri, pos);
        }))
        return -1;
    if (io.answer.refused && io.answer.error == MPD_SERVER_ERROR_PLAYER_SYNC && pos != nullptr &&
        pos[0] == '+') {
        // No current song any more (it ended, or went, since the poll): at the end instead, as
        // the server would go on to it from there.
        return add_uri(uri, nullptr);
    }
    if (io.answer.refused) {
        io.queue_full = io.answer.error == MPD_SERVER_ERROR_PLAYLIST_MAX;
        return -1;
    }
    const char* id = answer_value("Id");
    if (id == nullptr)
        return -1;
    io.uri_tracks.erase(uri); // the caller files it under the track it stands for
    return atoi(id);
}

// The server's music directory, which it tells clients on its own machine only; empty otherwise.
// Asked once a connection.
static std::string server_music_dir(void)
{
    if (io.music_asked)
        return io.music_dir;
    const char* dir = nullptr;
    if (request(WAIT_COMMAND, [] { return send_line("config"); }) && !io.answer.refused)
        dir = answer_value("music_directory");
    io.music_asked = conn_alive();
    io.music_dir = dir != nullptr ? dir : "";
    return io.music_dir;
}

static std::string real_path(const char* path)
{
    char* real = realpath(path, nullptr);
    std::string out = real != nullptr ? real : "";
    free(real);
    return out;
}

// Adds the file at fpath to the server's queue as the server knows it: by the mapping found
// earlier, by its path as read, or else by trying, in turn, its real path, that path inside the
// music directory the server names, and the real path's trailing parts ("a/b/tag/file",
// "b/tag/file", "tag/file"). The first that the server takes is kept. Its song id, or -1.
static int add_path(const char* fpath, const char* pos)
{
    io.queue_full = false;
    io.last_uri.clear();
    if (io.paths_known) {
        std::string real = real_path(fpath);
        if (!real.empty() && real.starts_with(io.paths_strip)) {
            int id = add_uri(real.c_str() + io.paths_strip.size(), pos);
            if (id >= 0) {
                io.last_uri = real.c_str() + io.paths_strip.size();
                return id;
            }
            // The server knows where the collection is and refuses this file as it is there:
            // the other forms of its path name the same file, one request each, for nothing.
            return -1;
        }
    }
    int id = add_uri(fpath, pos);
    if (id >= 0) {
        io.last_uri = fpath;
        io.plain_works = true;
        return id;
    }
    if (io.queue_full || !conn_alive())
        return -1;
    // The server reads files by the path as read, and this one lies outside its music
    // directory: the other forms name the same file.
    if (io.plain_works && music_relative(fpath).empty())
        return -1;
    std::string real = real_path(fpath);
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
            io.paths_known = true;
            io.paths_strip = strip;
            io.last_uri = real.c_str() + strip.size();
            return id;
        }
        if (io.queue_full || !conn_alive())
            return -1;
    }
    return -1;
}

// The path the import linked the track from, while the manifest knows the track's path and it
// is still that file; else empty. The manifest is mapped again when an import replaced it.
static std::string source_in_manifest(const struct track* track);
static std::string imported_source(const struct track* track)
{
    if (datadir == nullptr)
        return "";
    manifest_map_open(datadir);
    if (!manifest_mapped())
        return "";
    return source_in_manifest(track);
}

// imported_source once the manifest is mapped.
static std::string source_in_manifest(const struct track* track)
{
    std::string_view path = track->fpath;
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return "";
    std::string_view dir = path.substr(0, slash);
    size_t up = dir.rfind('/');
    std::string tag(up == std::string_view::npos ? dir : dir.substr(up + 1));
    return manifest_source_of(tag, std::string(path.substr(slash + 1)), track->fpath);
}

// Adds the track to the server's queue: an imported track as its source, so that the server,
// its other clients and its stickers see one song, else (or when the server refuses that) by
// the track's own path. Its song id, or -1.
static int add_song(const struct track* track, const char* pos)
{
    std::string source = imported_source(track);
    if (!source.empty() && carriable(source.c_str()) && source.size() <= path_max) {
        int id = add_path(source.c_str(), pos);
        if (id >= 0 || io.queue_full || !conn_alive())
            return id;
    }
    return add_path(track->fpath, pos);
}

// The track's path as the server's database would hold it, when the track lies inside the music
// directory the server works from (by the prefix kept, or the directory it names); empty else.
static std::string music_relative(const char* path)
{
    std::string real = real_path(path);
    if (real.empty())
        return "";
    if (io.paths_known && !io.paths_strip.empty() && real.starts_with(io.paths_strip))
        return real.substr(io.paths_strip.size());
    std::string music = server_music_dir();
    if (music.empty())
        return "";
    std::string root = real_path(music.c_str());
    if (root.empty())
        root = music;
    if (!root.ends_with("/"))
        root += "/";
    return real.starts_with(root) ? real.substr(root.size()) : "";
}

// Files an added song under its track: by id for this connection, by uri for later ones, and
// in the order added, the oldest beyond the bound removed again.
static void added_keep(int id, struct track* track)
{
    io.song_tracks[id] = track;
    if (!io.last_uri.empty())
        io.uri_tracks[io.last_uri] = track;
    io.added.push_back(id);
    // The current song, the one queued ahead when there is one, and kept_behind before them. A
    // song added to be played now is the current one; the one playing then goes behind.
    bool ahead = io.ahead_id >= 0 &&
                 std::find(io.added.begin(), io.added.end(), io.ahead_id) != io.added.end();
    while (io.added.size() > kept_behind + 1 + (ahead ? 1 : 0)) {
        int old = io.added.front();
        io.added.pop_front();
        if (old == io.song_id_polled) {
            io.added.push_back(old); // still playing: it goes later
            continue;
        }
        if (old == io.ahead_id) {
            io.ahead_id = -1;
            ahead = false;
        }
        io.song_tracks.erase(old);
        std::string arg = std::to_string(old);
        // Refused when another client removed it already: nothing to do.
        player_run(nullptr, [&arg] { return send_line("deleteid", arg.c_str()); });
    }
}

// Makes room in a full queue of vorl's own by removing its oldest songs (never the one playing)
// and adds again, until the server takes the song or nothing of vorl's is left to remove; a
// shared queue's songs are its owners'. Its song id, or -1 as add_song.
static int add_with_room(const struct track* track, const char* pos)
{
    int id = add_song(track, pos);
    while (id < 0 && io.queue_full && !queue_shared()) {
        auto old = std::find_if(io.added.begin(), io.added.end(),
                                [](int a) { return a != io.song_id_polled; });
        if (old == io.added.end())
            break;
        int gone = *old;
        io.added.erase(old);
        io.song_tracks.erase(gone);
        if (gone == io.ahead_id)
            io.ahead_id = -1;
        std::string arg = std::to_string(gone);
        player_run(nullptr, [&arg] { return send_line("deleteid", arg.c_str()); });
        if (!conn_alive())
            break;
        id = add_song(track, pos);
    }
    return id;
}

// Adds the chosen track and plays it: in a shared queue right behind the current song, in vorl's
// own at the end. A track inside the server's music directory that the server does not know yet
// has its directory read again first, and plays once that update has finished.
//
// A refused track goes through these states, each with its ending: refused at the add; its
// directory not yet read again on this connection: the update is asked for (once) and the track
// waits (update_track) until the polls show the job done, or the connection goes, or another
// track is played; then one add more, the last: the server takes it, or "Playback failed" and the
// track is left for play-on (refused). A directory read once is not asked again.
static void play_added(struct track* chosen, bool retried)
{
    bool shared = queue_shared();
    const char* pos = shared && io.song_id_polled >= 0 ? "+0" : nullptr;
    int id = add_with_room(chosen, pos);
    if (id < 0 && io.queue_full) {
        player_fail(PLAYER_MSG_ERR, "The server's queue is full");
        return;
    }
    if (id < 0 && !retried && conn_alive()) {
        std::string source = imported_source(chosen);
        std::string rel = music_relative(source.empty() ? chosen->fpath : source.c_str());
        size_t slash = rel.rfind('/');
        // Only the track's own directory, never the whole database, and once.
        if (slash != std::string::npos && slash > 0 &&
            io.updated_dirs.insert(rel.substr(0, slash)).second) {
            int job = player_update_dir(rel.substr(0, slash).c_str());
            if (job > 0) {
                io.update_track = chosen;
                io.update_job = job;
                player_note("Updating the server's database");
                return;
            }
        }
    }
    if (id < 0) {
        if (conn_alive())
            io.refused = chosen;
        player_fail(PLAYER_MSG_ERR, "Playback failed");
        return;
    }
    added_keep(id, chosen);
    std::string arg = std::to_string(id);
    player_run("Playback failed", [&arg] { return send_line("playid", arg.c_str()); });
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
        auto playing = io.song_tracks.find(io.song_id_polled);
        if (playing != io.song_tracks.end())
            player->track = playing->second;
        std::string text = std::string("Cannot play ") + chosen->name + ": " + why;
        return player_fail(PLAYER_MSG_ERR, text.c_str());
    }
    if (io.lost)
        return player_fail(PLAYER_MSG_ERR, "Not connected");
    player->track = chosen;
    io.update_track = nullptr;
    io.refused = nullptr;
    io.plays++;
    if (!queue_shared())
        player_run(nullptr, [] { return send_line("stop"); });
    // Played by the id the add returns: a play without a position would start whichever song the
    // server holds as current, which after the first track is not the one just added.
    play_added(chosen, false);
    return player->msg != nullptr && player->msglvl == PLAYER_MSG_ERR ? PLAYER_ERR : PLAYER_OK;
}

int player_toggle_pause(void)
{
    return player_run("Pause toggle failed", [] { return send_line("pause"); });
}

int player_pause(void)
{
    return player_run("Pausing track failed", [] { return send_line("pause", "1"); });
}

int player_resume(void)
{
    return player_run("Resuming track failed", [] { return send_line("pause", "0"); });
}

int player_next(void)
{
    // The song play-on queued ahead is the next one wherever the server holds it: played by its
    // id, a skip lands on it even when the poll is a song behind or another client moved it.
    if (io.ahead_id >= 0 && io.ahead_id != io.song_id_polled && !io.lost) {
        std::string arg = std::to_string(io.ahead_id);
        io.ahead_id = -1;
        return player_run("Playing next track failed",
                          [&arg] { return send_line("playid", arg.c_str()); });
    }
    return player_run("Playing next track failed", [] { return send_line("next"); });
}

int player_prev(void)
{
    return player_run("Playing prev track failed", [] { return send_line("previous"); });
}

int player_seek(int sec)
{
    // Sent as libmpdclient writes a time: seconds with three decimals.
    char arg[32];
    snprintf(arg, sizeof arg, "%.3f", static_cast<double>(sec));
    return player_run("Seeking failed", [&arg] { return send_line("seekcur", arg); });
}

int player_set_volume(unsigned int vol)
{
    if (player->volume == -1)
        return player_fail(PLAYER_MSG_INFO, "Setting volume not supported");
    std::string arg = std::to_string(vol);
    return player_run("Setting volume failed", [&arg] { return send_line("setvol", arg.c_str()); });
}

void player_clear_msg(void)
{
    // While the server is not answering its notice stays; what it holds goes.
    char*& msg = io.late_shown ? io.held_msg : player->msg;
    int& msglvl = io.late_shown ? io.held_lvl : player->msglvl;
    free(msg);
    msg = NULL;
    msglvl = PLAYER_MSG_NONE;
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
    return io.song_id_polled;
}

struct track* player_song_track(void)
{
    auto found = io.song_tracks.find(io.song_id_polled);
    return found != io.song_tracks.end() ? found->second : nullptr;
}

int player_queue_track(struct track* queued)
{
    if (io.lost || !carriable(queued->fpath) || strlen(queued->fpath) > path_max ||
        io.song_pos_polled < 0)
        return -1;
    // Right behind the current song, where the server goes on to after it: placed by the server
    // relative to the song it plays when the request arrives, never by a position polled earlier.
    int id = add_with_room(queued, "+0");
    if (id < 0)
        return -1;
    io.ahead_id = id;
    added_keep(id, queued);
    return id;
}

bool player_queue_is_full(void)
{
    return io.queue_full;
}

int player_next_id(void)
{
    return io.fresh ? io.next_id_polled : -2;
}

int player_remove_id(int id)
{
    auto at = std::find(io.added.begin(), io.added.end(), id);
    if (io.lost || at == io.added.end())
        return PLAYER_ERR; // not one of ours on this connection
    io.added.erase(at);
    io.song_tracks.erase(id);
    if (id == io.ahead_id)
        io.ahead_id = -1;
    std::string arg = std::to_string(id);
    return player_run(nullptr, [&arg] { return send_line("deleteid", arg.c_str()); });
}

int player_update_dir(const char* path)
{
    if (io.lost || !carriable(path) || strlen(path) > path_max || path[0] == '\0')
        return -1;
    if (!request(WAIT_COMMAND, [path] { return send_line("update", path); }) || io.answer.refused)
        return -1;
    const char* job = answer_value("updating_db");
    return job != nullptr ? atoi(job) : -1;
}

int player_update_local_dir(const char* dir)
{
    if (io.lost || !conn_alive())
        return -1;
    std::string rel = music_relative(dir);
    while (rel.ends_with("/"))
        rel.pop_back();
    if (rel.empty())
        return -1;
    io.updated_dirs.insert(rel);
    return player_update_dir(rel.c_str());
}

bool player_update_done(int job)
{
    return io.lost ||
           (io.fresh && (io.update_polled == 0 || io.update_polled > static_cast<unsigned>(job)));
}

bool player_music_dir_holds(const char* dir)
{
    if (io.lost || !conn_alive())
        return false;
    std::string rel = music_relative(dir);
    std::string real = real_path(dir);
    std::string music = server_music_dir();
    std::string root = music.empty() ? "" : real_path(music.c_str());
    return !rel.empty() || (!real.empty() && !root.empty() && real == root);
}

bool player_connected(void)
{
    return player != nullptr && player->conn != nullptr && !io.lost;
}

// The seconds a seek arg names: "+N" and "-N" from here, "N%" of the song, "M:SS" and "H:MM:SS"
// or plain "N" from its start. False when the arg is none of these.
static bool seek_target(const char* arg, long* sec)
{
    const char* p = arg;
    int sign = 0;
    if (*p == '+' || *p == '-')
        sign = *p++ == '+' ? 1 : -1;
    long parts[3] = {0, 0, 0};
    int n = 0;
    for (;;) {
        if (!isdigit(static_cast<unsigned char>(*p)) || n == 3)
            return false;
        long v = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            v = std::min(v * 10 + (*p - '0'), 100000000L);
            p++;
        }
        parts[n++] = v;
        if (*p != ':')
            break;
        p++;
    }
    if (*p == '%') {
        if (n != 1 || sign != 0 || p[1] != '\0')
            return false;
        *sec = static_cast<long>(player->time_end) * std::min(parts[0], 100L) / 100;
        return true;
    }
    if (*p != '\0' || (sign != 0 && n != 1))
        return false;
    for (int i = 1; i < n; i++) {
        if (parts[i] > 59)
            return false;
    }
    long t = n == 1   ? parts[0]
             : n == 2 ? parts[0] * 60 + parts[1]
                      : parts[0] * 3600 + parts[1] * 60 + parts[2];
    *sec = sign == 0 ? t : static_cast<long>(player->time_pos) + sign * t;
    return true;
}

int player_seek_to(const char* arg)
{
    long sec = 0;
    if (!seek_target(arg, &sec))
        return -1;
    if (io.song_id_polled < 0)
        return player_fail(PLAYER_MSG_ERR, "Seeking failed");
    if (player->time_end > 0 && sec >= static_cast<long>(player->time_end))
        return player_run("Seeking failed", [] { return send_line("next"); });
    return player_seek(static_cast<int>(std::max(sec, 0L)));
}

void player_note(const char* text)
{
    player_fail(PLAYER_MSG_INFO, text);
}

// ---- stored playlists ----

// A stored playlist holds the database's paths, so a song is written by its path below the music
// directory; the absolute paths the queue takes from a local client are no use there.

// Queues one line as send_line does; when the connection's buffer is full, waits for the socket
// to take what is queued first. A command list goes whole before the server answers any of it, so
// nothing needs reading meanwhile. False when the connection fails, the run is ending, or the
// line can never fit.
template <class... Args> bool send_line_flowing(const char* command, Args... args)
{
    struct mpd_async* async = conn_async();
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(io.timeout_ms);
    for (;;) {
        if (send_line(command, args...))
            return true;
        if (mpd_async_get_error(async) != MPD_ERROR_SUCCESS) {
            io.broken = true;
            return false;
        }
        if (!async_pump(async) &&
            !wait_slice(mpd_async_get_fd(async), async_events(async), until))
            return false;
    }
}

// Whether the database holds a song at uri (lsinfo names a song by its own path).
static bool db_has_song(const std::string& uri)
{
    if (!request(WAIT_COMMAND, [&uri] { return send_line("lsinfo", uri.c_str()); }) ||
        io.answer.refused)
        return false;
    const char* file = answer_value("file");
    return file != nullptr && uri == file;
}

// The database's root as a real path ending in '/': the prefix that adds took, the music
// directory the server names, or else the prefix under which the database holds real, a track's
// real path, found by asking for its trailing parts in turn (unless probe is false). Empty while
// none is known.
static std::string db_root_for(const std::string& real, bool probe = true)
{
    if (!io.db_root.empty())
        return io.db_root;
    if (io.paths_known && !io.paths_strip.empty()) {
        io.db_root = io.paths_strip;
        return io.db_root;
    }
    std::string music = server_music_dir();
    if (!music.empty()) {
        std::string root = real_path(music.c_str());
        io.db_root = root.empty() ? music : root;
        if (!io.db_root.ends_with("/"))
            io.db_root += "/";
        return io.db_root;
    }
    if (!probe || real.empty() || !carriable(real.c_str()) || real.size() > path_max)
        return "";
    for (size_t i = 1; i < real.size(); i++) {
        if (real[i - 1] == '/' && db_has_song(real.substr(i))) {
            io.db_root = real.substr(0, i);
            return io.db_root;
        }
        if (!conn_alive())
            return "";
    }
    return "";
}

// The real path of the file at path, its directory's taken from dirs (filled as it goes): a list
// of tracks asks for few directories, and a plain file is then one lstat.
static std::string path_real(const char* path, std::unordered_map<std::string, std::string>* dirs)
{
    const char* slash = strrchr(path, '/');
    struct stat st;
    if (slash == nullptr || lstat(path, &st) != 0)
        return "";
    if (S_ISLNK(st.st_mode))
        return real_path(path);
    std::string dir(path, static_cast<size_t>(slash - path));
    auto found = dirs->find(dir);
    if (found == dirs->end())
        found = dirs->emplace(dir, real_path(dir.empty() ? "/" : dir.c_str())).first;
    if (found->second.empty())
        return "";
    return (found->second.ends_with("/") ? found->second : found->second + "/") + (slash + 1);
}

// The server path of a track whose real path is real, under the root; empty when it lies
// outside or cannot travel in a request.
static std::string under_root(const std::string& real, const std::string& root)
{
    if (root.empty() || real.size() <= root.size() || !real.starts_with(root) ||
        !carriable(real.c_str()) || real.size() - root.size() > path_max)
        return "";
    return real.substr(root.size());
}

// The track's server path: an imported track's source's where the database holds it (so that
// the server, its clients and its stickers see one song), else its own; empty when neither is
// below the root. probe as db_root_for takes it.
static std::string server_path_with(const struct track* track,
                                    std::unordered_map<std::string, std::string>* dirs, bool probe,
                                    bool imports)
{
    std::string source = imports ? source_in_manifest(track) : "";
    if (!source.empty()) {
        std::string real = path_real(source.c_str(), dirs);
        std::string uri = under_root(real, db_root_for(real, probe));
        if (!uri.empty())
            return uri;
    }
    std::string real = path_real(track->fpath, dirs);
    return under_root(real, db_root_for(real, probe));
}

std::string player_server_path(const struct track* track)
{
    if (!player_connected())
        return "";
    std::unordered_map<std::string, std::string> dirs;
    bool imports = datadir != nullptr && (manifest_map_open(datadir), manifest_mapped());
    return server_path_with(track, &dirs, true, imports);
}

bool player_playlist_name_ok(const char* name)
{
    return name[0] != '\0' && strchr(name, '/') == nullptr && carriable(name) &&
           strlen(name) <= 255;
}

// A command list's worth of playlistadd lines: well under the server's 2 MiB limit.
static constexpr size_t batch_bytes = 512 * 1024;

int player_playlist_save(const char* name, const std::vector<struct track*>& list,
                         struct player_saved* out)
{
    *out = {};
    std::string failed = std::string("Saving ") + name + " failed";
    if (io.lost)
        return player_fail(PLAYER_MSG_ERR, "Not connected");
    if (!player_playlist_name_ok(name))
        return player_fail(PLAYER_MSG_ERR, (failed + ": not a playlist name").c_str());
    std::unordered_map<std::string, std::string> dirs;
    std::vector<std::string> uris;
    uris.reserve(list.size());
    // Where the server names no music directory, the first few tracks show where its database
    // begins; a list the server knows nothing of costs no more than that.
    int probes = 8;
    // The import's manifest, looked for once: a collection without one costs nothing more.
    bool imports = datadir != nullptr && (manifest_map_open(datadir), manifest_mapped());
    for (const struct track* track : list) {
        std::string uri = server_path_with(track, &dirs, probes-- > 0, imports);
        if (uri.empty())
            out->unknown++;
        else
            uris.push_back(std::move(uri));
        if (!conn_alive())
            return player_fail(PLAYER_MSG_ERR, (failed + ": the connection failed").c_str());
    }
    bool asked = request(WAIT_COMMAND, [name] { return send_line("playlistclear", name); });
    if (!asked)
        return player_fail(PLAYER_MSG_ERR, (failed + ": the server did not answer").c_str());
    if (io.answer.refused && io.answer.error != MPD_SERVER_ERROR_NO_EXIST)
        return player_fail(PLAYER_MSG_ERR, (failed + ": " + io.answer.message).c_str());
    size_t next = 0;
    while (next < uris.size()) {
        size_t first = next;
        bool sent = request(WAIT_COMMAND, [&] {
            if (!send_line_flowing("command_list_ok_begin"))
                return false;
            for (size_t bytes = 0; next < uris.size() && bytes < batch_bytes; next++) {
                if (!send_line_flowing("playlistadd", name, uris[next].c_str()))
                    return false;
                bytes += uris[next].size() + strlen(name) + 20;
            }
            return send_line_flowing("command_list_end");
        });
        if (!sent)
            return player_fail(PLAYER_MSG_ERR, (failed + ": the server did not answer").c_str());
        if (!io.answer.refused) {
            out->saved += next - first;
            continue;
        }
        // The server stops a list at its first refusal: the songs before it are in.
        out->saved += io.answer.at;
        if (io.answer.error != MPD_SERVER_ERROR_NO_EXIST)
            return player_fail(PLAYER_MSG_ERR, (failed + ": " + io.answer.message).c_str());
        out->unknown++;
        next = first + io.answer.at + 1;
    }
    return PLAYER_OK;
}

int player_playlist_remove(const char* name)
{
    if (io.lost)
        return player_fail(PLAYER_MSG_ERR, "Not connected");
    if (!player_playlist_name_ok(name))
        return PLAYER_OK; // no such playlist can be there
    if (!request(WAIT_COMMAND, [name] { return send_line("rm", name); }))
        return player_fail(PLAYER_MSG_ERR, "Removing a playlist failed: the server did not answer");
    if (io.answer.refused && io.answer.error != MPD_SERVER_ERROR_NO_EXIST) {
        std::string text = std::string("Removing ") + name + " failed: " + io.answer.message;
        return player_fail(PLAYER_MSG_ERR, text.c_str());
    }
    return PLAYER_OK;
}

int player_playlists(std::vector<std::string>* names)
{
    names->clear();
    if (io.lost)
        return player_fail(PLAYER_MSG_ERR, "Not connected");
    if (!request(WAIT_COMMAND, [] { return send_line("listplaylists"); }) || io.answer.refused)
        return player_fail(PLAYER_MSG_ERR, "Listing the server's playlists failed");
    for (const auto& pair : io.answer.pairs) {
        if (pair.first == "playlist")
            names->push_back(pair.second);
    }
    return PLAYER_OK;
}

// ---- stickers ----

int player_stickers_find(const char* name, std::vector<std::pair<std::string, std::string>>* out,
                         bool* none)
{
    out->clear();
    *none = false;
    if (io.lost || !carriable(name))
        return PLAYER_ERR;
    if (!request(WAIT_COMMAND, [name] { return send_line("sticker", "find", "song", "", name); }))
        return PLAYER_ERR;
    if (io.answer.refused) {
        // A server without a sticker database refuses every sticker command as unknown.
        *none = io.answer.error == MPD_SERVER_ERROR_UNKNOWN_CMD;
        return PLAYER_ERR;
    }
    std::string file;
    std::string key = std::string(name) + "=";
    for (const auto& pair : io.answer.pairs) {
        if (pair.first == "file")
            file = pair.second;
        else if (pair.first == "sticker" && !file.empty() && pair.second.starts_with(key))
            out->emplace_back(file, pair.second.substr(key.size()));
    }
    return PLAYER_OK;
}

int player_sticker_set(const struct track* track, const char* name, const char* value)
{
    if (io.lost)
        return player_fail(PLAYER_MSG_ERR, "Not connected");
    std::string uri = player_server_path(track);
    if (uri.empty()) {
        std::string text = std::string(track->name) + " is not known to the server";
        return player_fail(PLAYER_MSG_ERR, text.c_str());
    }
    if (!carriable(name) || !carriable(value))
        return player_fail(PLAYER_MSG_ERR, "Setting a sticker failed");
    if (!request(WAIT_COMMAND, [&] {
            return send_line("sticker", "set", "song", uri.c_str(), name, value);
        }))
        return player_fail(PLAYER_MSG_ERR, "Setting a sticker failed: the server did not answer");
    if (io.answer.refused && io.answer.error == MPD_SERVER_ERROR_UNKNOWN_CMD)
        return player_fail(PLAYER_MSG_ERR, "The server keeps no stickers");
    if (io.answer.refused && io.answer.error == MPD_SERVER_ERROR_NO_EXIST) {
        std::string text = std::string(track->name) + " is not known to the server";
        return player_fail(PLAYER_MSG_ERR, text.c_str());
    }
    if (io.answer.refused)
        return player_fail(PLAYER_MSG_ERR, ("Setting a sticker failed: " + io.answer.message).c_str());
    return PLAYER_OK;
}

bool player_server_dir(const char* dir, std::string* out)
{
    out->clear();
    std::string real = real_path(dir);
    std::string root = db_root_for("", false);
    if (real.empty() || root.empty())
        return false;
    if (!real.ends_with("/"))
        real += "/";
    if (!real.starts_with(root))
        return false;
    *out = real.substr(root.size());
    return true;
}

std::string player_local_path(const std::string& path)
{
    std::string root = db_root_for("", false);
    if (root.empty() || path.empty() || path[0] == '/' || path.find("..") != std::string::npos)
        return "";
    return root + path;
}

// The listed collection's track of the server's song uri: the uri as a path on this machine (an
// absolute one, or one inside the music directory the server works from), resolved, under the
// data directory as TAG/FILE. Null when it is none of the collection's.
static struct track* uri_track(const std::string& uri)
{
    if (datadir == nullptr || uri.empty())
        return nullptr;
    std::string local;
    if (uri[0] == '/') {
        local = uri;
    } else if (io.paths_known && !io.paths_strip.empty()) {
        local = io.paths_strip + uri;
    } else {
        std::string music = server_music_dir();
        if (music.empty())
            return nullptr;
        local = music + (music.ends_with("/") ? "" : "/") + uri;
    }
    std::string real = real_path(local.c_str());
    std::string root = real_path(datadir);
    if (real.empty() || root.empty() || !real.starts_with(root + "/"))
        return nullptr;
    std::string rest = real.substr(root.size() + 1);
    size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos)
        return nullptr;
    std::string tag = rest.substr(0, slash), file = rest.substr(slash + 1);
    for (size_t g = 0; g < lib.tags.size() && g + 1 < lib.tag_first.size(); g++) {
        if (tag != lib.tags[g]->fname)
            continue;
        for (size_t i = lib.tag_first[g]; i < lib.tag_first[g + 1]; i++) {
            if (file == lib.tracks[i]->fname)
                return lib.tracks[i];
        }
    }
    return nullptr;
}

// Plays was again on a server that came back without it, from second pos: added, then started
// there by one seek.
static void resume_lost(struct track* was, unsigned pos)
{
    player->track = was;
    int id = add_with_room(was, nullptr);
    if (id < 0) {
        player->track = nullptr;
        player_fail(PLAYER_MSG_ERR, "Server restarted: nothing playing");
        return;
    }
    added_keep(id, was);
    std::string arg = std::to_string(id), at = std::to_string(pos);
    if (player_run(nullptr, [&] { return send_line("seekid", arg.c_str(), at.c_str()); }) !=
        PLAYER_OK)
        player_run("Playback failed", [&arg] { return send_line("playid", arg.c_str()); });
    player_note("Server restarted: playing on");
}

unsigned long player_plays(void)
{
    return io.plays;
}

unsigned player_queue_version(void)
{
    return io.queue_version;
}

struct track* player_take_refused(void)
{
    struct track* t = io.refused;
    io.refused = nullptr;
    return t;
}

bool player_has_song(int id)
{
    if (io.lost || id < 0)
        return false;
    std::string arg = std::to_string(id);
    if (!request(WAIT_COMMAND, [&arg] { return send_line("playlistid", arg.c_str()); }))
        return true; // no answer: nothing is known to be gone
    return !io.answer.refused;
}

std::string player_song_name(void)
{
    if (player == nullptr)
        return "";
    if (player->track != nullptr)
        return player->track->name;
    if (io.song_uri.empty())
        return "";
    size_t slash = io.song_uri.rfind('/');
    std::string file = slash == std::string::npos ? io.song_uri : io.song_uri.substr(slash + 1);
    char* shown = sanitized(file.c_str());
    std::string out = shown;
    free(shown);
    return out;
}

} // namespace vorl
