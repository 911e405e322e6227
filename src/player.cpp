#include "player.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <mpd/async.h>
#include <mpd/client.h>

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

// The track each song id that the server handed back from an add stands for, so that the poll can
// name what the server plays: the server reports a song by its own uri, not by the path sent.
std::unordered_map<int, struct track*> song_tracks;
// The server's current song id as last polled; the lookup runs only when it changes.
int song_id_polled = -1;
// Its position in the server's queue, -1 without one.
int song_pos_polled = -1;

// Where the server keeps the collection, once found: it knows a file by its real path with strip
// taken off the front. A server on another machine, or one reached over TCP, takes only paths
// inside its music directory; found once, the mapping serves every later track without a probe.
struct {
    bool known;
    std::string strip;
} server_paths;

// At most one request is out at a time, and the answer it is owed is read only once it is all in,
// so that libmpdclient never waits on the socket (its waits go on through signals until
// MPD_TIMEOUT). The poll's answer is read by the poll; the answer to a command that gave up
// waiting is read and dropped before the next request.
enum { OWED_NONE, OWED_POLL, OWED_DROP };
int owed = OWED_NONE;
Clock::time_point owed_since; // when the request owed an answer went out
unsigned timeout_ms;          // MPD_TIMEOUT, as libmpdclient's settings read it

// How long a wait goes on once the server is late: the poll and the exit stop waiting then; a
// command waits on, until a key is typed or the timeout passes.
enum { WAIT_POLL, WAIT_COMMAND, WAIT_EXIT };

// While the server is not answering its notice is the message; what the message was, or what a
// command left meanwhile, is held and comes back when the server answers.
bool late_shown;
char* held_msg;
int held_lvl;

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

// What the socket holds unread, without taking it: false when it cannot tell (closed or failed),
// which the caller treats as an answer, so that reading it reports the failure at once.
bool peek(int fd, std::vector<char>* data)
{
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0)
        return false;
    data->resize(static_cast<size_t>(std::max(n, 1)));
    ssize_t r = recv(fd, data->data(), data->size(), MSG_PEEK | MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        r = 0;
    else if (r <= 0)
        return false; // closed by the server, or failed
    data->resize(static_cast<size_t>(r));
    return true;
}

// Whether the whole answer owed on fd is in: its last line is "OK", or a refusal ("ACK ...").
// Only one answer is ever owed, so nothing can follow it. have: how much of it is in.
bool answer_in(int fd, size_t* have)
{
    // Not a static: exit processing destroys those before cleanup, which waits here too.
    std::vector<char> data;
    if (!peek(fd, &data))
        return true;
    *have = data.size();
    if (data.empty() || data.back() != '\n')
        return false;
    std::string_view text(data.data(), data.size() - 1);
    size_t start = text.rfind('\n');
    std::string_view last = text.substr(start == std::string_view::npos ? 0 : start + 1);
    return last == "OK" || last.substr(0, 4) == "ACK ";
}

bool owed_late(void)
{
    return owed != OWED_NONE && Clock::now() - owed_since >= std::chrono::milliseconds(late_ms);
}

bool owed_timed_out(void)
{
    return owed != OWED_NONE && Clock::now() - owed_since >= std::chrono::milliseconds(timeout_ms);
}

void late_show(void)
{
    if (late_shown)
        return;
    late_shown = true;
    held_msg = player->msg;
    held_lvl = player->msglvl;
    player->msg = aprintf("%s", "Server not answering");
    player->msglvl = PLAYER_MSG_ERR;
}

void late_end(void)
{
    if (!late_shown)
        return;
    late_shown = false;
    free(player->msg);
    player->msg = held_msg;
    player->msglvl = held_lvl;
    held_msg = nullptr;
}

// Waits in slices until the answer owed is all in (true). Gives up when MPD_TIMEOUT has passed
// since the request went out, when the run is ending (not at exit), and once the server is late:
// the poll and the exit at once, a command when a key is typed during the wait, so that the loop
// takes it (q quits); keys typed before it began wait for it.
bool owed_wait(int how)
{
    int fd = mpd_connection_get_fd(player->conn);
    int typed = how == WAIT_COMMAND ? input_waiting() : 0;
    bool told = false;
    for (;;) {
        size_t have = 0;
        if (answer_in(fd, &have))
            return true;
        if ((how != WAIT_EXIT && stop_asked()) || owed_timed_out())
            return false;
        Clock::time_point until = owed_since + std::chrono::milliseconds(timeout_ms);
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
            until = std::min(until, owed_since + std::chrono::milliseconds(late_ms));
        }
        int left = std::min(ms_until(until), slice_ms);
        // Part of the answer is in: the rest follows at once, and the socket already polls
        // readable, so sleep a little instead.
        if (have > 0)
            poll(nullptr, 0, std::min(left, 2));
        else {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, left);
        }
    }
}

// A refused request leaves an error on the connection that makes it refuse every later request;
// clearing it lets the run go on. A lost connection cannot be cleared, so the next poll ends the
// run. Returns ok.
bool clear_refusal(bool ok)
{
    if (!ok)
        mpd_connection_clear_error(player->conn);
    return ok;
}

// A connection to go on with: there is one, and it has not failed for good (libmpdclient asserts
// on some requests sent there).
bool conn_alive(void)
{
    struct mpd_connection* conn = player->conn;
    return conn != nullptr && (mpd_connection_get_error(conn) == MPD_ERROR_SUCCESS ||
                               mpd_connection_clear_error(conn));
}

// Reads the owed answer, which is all in, and drops what it says.
void owed_drop(void)
{
    struct mpd_connection* conn = player->conn;
    if (owed == OWED_POLL) {
        if (struct mpd_status* status = mpd_recv_status(conn))
            mpd_status_free(status);
        if (mpd_response_next(conn)) {
            if (struct mpd_song* song = mpd_recv_song(conn))
                mpd_song_free(song);
        }
    }
    clear_refusal(mpd_response_finish(conn));
    owed = OWED_NONE;
}

// The connection, free for a request of its own: alive and owed nothing, once an owed answer is
// in (waited for as how says) and dropped.
bool conn_free(int how)
{
    if (!conn_alive())
        return false;
    if (owed != OWED_NONE) {
        if (!owed_wait(how))
            return false;
        owed_drop();
    }
    late_end();
    return true;
}

// Sends one request (send, a libmpdclient mpd_send_ call) and waits for its whole answer, which
// the caller then reads. False when it cannot be sent or its answer does not come (that answer is
// dropped when it comes).
template <class Send>
bool request(int how, Send send)
{
    if (!conn_free(how))
        return false;
    if (!clear_refusal(send(player->conn)))
        return false;
    owed = OWED_DROP;
    owed_since = Clock::now();
    if (!owed_wait(how))
        return false;
    owed = OWED_NONE;
    late_end();
    return true;
}

// Sets the message; while the server is not answering, the one held behind its notice.
int player_fail(int lvl, const char* text)
{
    char*& msg = late_shown ? held_msg : player->msg;
    int& msglvl = late_shown ? held_lvl : player->msglvl;
    msglvl = lvl;
    free(msg);
    msg = aprintf("%s", text);
    return PLAYER_ERR;
}

// Set while player_free runs: a server that is late is left alone then, and a signal that ends
// the run is no reason to stop waiting for one that is only slow.
bool exiting;

// Runs one request whose answer is only OK or a refusal. A refused request's error is cleared so
// that the connection takes the next one; on any failure fail_text, unless null, becomes the
// message at PLAYER_MSG_ERR.
template <class Send>
int player_run_clear_refused(const char* fail_text, Send send)
{
    if (request(exiting ? WAIT_EXIT : WAIT_COMMAND, send) &&
        clear_refusal(mpd_response_finish(player->conn)))
        return PLAYER_OK;
    return fail_text != nullptr ? player_fail(PLAYER_MSG_ERR, fail_text) : PLAYER_ERR;
}

// Status and current song in one command list: one round trip per poll.
bool poll_send(void)
{
    struct mpd_connection* conn = player->conn;
    if (!(mpd_command_list_begin(conn, true) && mpd_send_status(conn) &&
          mpd_send_current_song(conn) && mpd_command_list_end(conn)))
        return false;
    owed = OWED_POLL;
    owed_since = Clock::now();
    return true;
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
        if (errno != EAGAIN) // a unix socket whose queue is full says so, and is tried again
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

// The server's greeting line ("OK MPD 0.23.5"), taken off the socket; empty when none comes by
// until, the server closes, or the run ends.
std::string greeting_read(int fd, Clock::time_point until)
{
    std::vector<char> data;
    for (;;) {
        if (!peek(fd, &data))
            return "";
        auto eol = std::find(data.begin(), data.end(), '\n');
        if (eol != data.end()) {
            std::string line(data.begin(), eol);
            size_t n = line.size() + 1;
            return recv(fd, data.data(), n, MSG_DONTWAIT) == static_cast<ssize_t>(n) ? line : "";
        }
        if (!wait_slice(fd, POLLIN, until))
            return "";
    }
}

// Connects player->conn with libmpdclient's default settings; it stays null when no server greets
// within MPD_TIMEOUT or the run ends first. Without MPD_HOST the default is the local socket, and
// then the local host's port, as libmpdclient itself does.
void conn_open(void)
{
    std::unique_ptr<struct mpd_settings, settings_deleter> settings(
        mpd_settings_new(NULL, 0, 0, NULL, NULL));
    ASSERT(settings != NULL);
    timeout_ms = mpd_settings_get_timeout_ms(settings.get());
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const char* host = mpd_settings_get_host(settings.get());
    int fd = socket_open(host, mpd_settings_get_port(settings.get()), until);
    if (fd < 0 && getenv("MPD_HOST") == nullptr && host[0] == '/' && !stop_asked()) {
        std::unique_ptr<struct mpd_settings, settings_deleter> local(
            mpd_settings_new("localhost", 0, 0, NULL, NULL));
        ASSERT(local != NULL);
        fd = socket_open("localhost", mpd_settings_get_port(local.get()), until);
    }
    if (fd < 0)
        return;
    std::string welcome = greeting_read(fd, until);
    const char* password = mpd_settings_get_password(settings.get());
    // A password that cannot travel whole is not sent in part.
    if (welcome.empty() || (password != nullptr && strpbrk(password, "\r\n") != nullptr)) {
        close(fd);
        return;
    }
    struct mpd_async* async = mpd_async_new(fd);
    ASSERT(async != NULL);
    struct mpd_connection* conn = mpd_connection_new_async(async, welcome.c_str());
    ASSERT(conn != NULL);
    if (mpd_connection_get_error(conn) != MPD_ERROR_SUCCESS) { // not a server's greeting
        mpd_connection_free(conn);
        return;
    }
    mpd_connection_set_timeout(conn, timeout_ms);
    player->conn = conn;
    // A server that wants a password refuses everything without the right one: say so instead of
    // failing later on an empty poll. The password itself is never shown.
    if (password != nullptr &&
        request(WAIT_COMMAND,
                [password](struct mpd_connection* c) { return mpd_send_password(c, password); }) &&
        !mpd_response_finish(conn)) {
        bool refused = mpd_connection_get_error(conn) == MPD_ERROR_SERVER &&
                       mpd_connection_get_server_error(conn) == MPD_SERVER_ERROR_PASSWORD;
        clear_refusal(false);
        if (refused)
            fatal("vorl: the server refused the password given in MPD_HOST");
    }
}

} // namespace

void player_init(void)
{
    // The record lives for the whole process; a second init (after player_free) starts it afresh.
    if (player == NULL)
        player = static_cast<struct player*>(calloc(1, sizeof(struct player)));
    ASSERT(player != NULL);
    player_queue_clear();
    late_shown = false;
    free(held_msg);
    held_msg = nullptr;
    player_clear_msg();

    // A write to a server that has gone away must fail as a request, so that the next poll ends
    // the run through its check and the terminal is restored, instead of SIGPIPE killing it.
    signal(SIGPIPE, SIG_IGN);
    owed = OWED_NONE;
    exiting = false;
    player->conn = NULL;
    conn_open();
    player->track = NULL;
    player->state = PLAYER_STATE_PAUSED;
    player->volume = 0;
    player->time_pos = 0;
    player->time_end = 0;
    song_tracks.clear();
    song_id_polled = -1;
    server_paths = {};

    player_run_clear_refused(nullptr, mpd_send_stop);
    player_run_clear_refused(nullptr, mpd_send_clear);
}

void player_free(void)
{
    if (player->conn == NULL)
        return;
    // A server that has not answered for a second is left as it is: it cannot be stopped, and
    // waiting would hold up the end. One that is only slow gets the rest of that second, even
    // when a signal ends the run, so that it is still left stopped and empty.
    exiting = true;
    player_run_clear_refused(nullptr, mpd_send_stop);
    player_run_clear_refused(nullptr, mpd_send_clear);
    exiting = false;
    mpd_connection_free(player->conn);
    player->conn = NULL;
    owed = OWED_NONE;
    late_end();
    song_tracks.clear();
    song_id_polled = -1;
}

// Where libmpdclient's default settings lead, as a user would name it.
static std::string server_named(void)
{
    std::unique_ptr<struct mpd_settings, settings_deleter> settings(
        mpd_settings_new(NULL, 0, 0, NULL, NULL));
    if (settings == nullptr)
        return "the default settings";
    const char* host = mpd_settings_get_host(settings.get());
    std::string where = host != nullptr ? escaped(host) : "localhost";
    if (host == nullptr || (host[0] != '/' && host[0] != '@'))
        where += ":" + std::to_string(mpd_settings_get_port(settings.get()));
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
              ": start one, or set MPD_HOST (and MPD_PORT) to reach yours; the README shows how "
              "to start one";
    else
        why = "vorl: the MPD server at " + server_named() +
              (owed_timed_out() ? " stopped answering" : " went away");
    assert_note(why.c_str());
}

// Sends the poll unless it went ahead, and waits for its answer while the server is not late.
enum { POLL_IN, POLL_WAITING, POLL_FAILED };
static int poll_answer(void)
{
    if (owed != OWED_POLL) {
        if (!conn_free(WAIT_POLL))
            return conn_alive() && owed != OWED_NONE && !owed_timed_out() ? POLL_WAITING
                                                                          : POLL_FAILED;
        if (!poll_send())
            return POLL_FAILED;
    }
    if (owed_wait(WAIT_POLL))
        return POLL_IN;
    return owed_timed_out() ? POLL_FAILED : POLL_WAITING;
}

void player_update(void)
{
    std::unique_ptr<struct mpd_status, status_deleter> status;
    std::unique_ptr<struct mpd_song, song_deleter> song;
    int answer = poll_answer();
    if (answer == POLL_WAITING)
        return; // the cached state stays as it was
    struct mpd_connection* conn = player->conn;
    if (answer == POLL_IN) {
        owed = OWED_NONE;
        late_end();
        status.reset(mpd_recv_status(conn));
        if (status != NULL && mpd_response_next(conn))
            song.reset(mpd_recv_song(conn));
        clear_refusal(mpd_response_finish(conn));
    }
    if (status == NULL)
        server_gone_note();
    ASSERT(status != NULL);

    // A song that the server accepted but then could not decode or output fails only now; say so
    // once, as for a refused path, and clear it on the server so that it is not said again.
    if (mpd_status_get_error(status.get()) != NULL) {
        player_fail(PLAYER_MSG_ERR, "Playback failed");
        player_run_clear_refused(nullptr, mpd_send_clearerror);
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
    if (owed == OWED_DROP && conn_alive()) {
        size_t have = 0;
        if (answer_in(mpd_connection_get_fd(player->conn), &have))
            owed_drop();
    }
    if (owed == OWED_NONE && conn_alive())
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

// Adds uri to the server's queue (at pos, or at the end when pos < 0); its song id, or -1 when the
// server refuses it, the refusal cleared.
static int add_uri(const char* uri, int pos)
{
    if (!carriable(uri) || strlen(uri) > path_max)
        return -1;
    int id = -1;
    if (request(WAIT_COMMAND, [uri, pos](struct mpd_connection* c) {
            return pos < 0 ? mpd_send_add_id(c, uri)
                           : mpd_send_add_id_to(c, uri, static_cast<unsigned>(pos));
        })) {
        id = mpd_recv_song_id(player->conn);
        if (!clear_refusal(mpd_response_finish(player->conn)))
            id = -1;
    }
    return id;
}

// The server's music directory, which it tells clients on its own machine only; empty otherwise.
static std::string server_music_dir(void)
{
    std::string dir;
    if (!request(WAIT_COMMAND,
                 [](struct mpd_connection* c) { return mpd_send_command(c, "config", nullptr); }))
        return dir;
    struct mpd_connection* conn = player->conn;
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
    player_run_clear_refused(nullptr, mpd_send_stop);

    // Played by the id the add returns: a play without a position would start whichever song the
    // server holds as current, which after the first track is not the one just added.
    int id = add_song(chosen, -1);
    if (id < 0)
        return player_fail(PLAYER_MSG_ERR, "Playback failed");
    song_tracks[id] = chosen;
    return player_run_clear_refused("Playback failed", [id](struct mpd_connection* c) {
        return mpd_send_play_id(c, static_cast<unsigned>(id));
    });
}

int player_toggle_pause(void)
{
    return player_run_clear_refused("Pause toggle failed", mpd_send_toggle_pause);
}

int player_pause(void)
{
    return player_run_clear_refused("Pausing track failed",
                                    [](struct mpd_connection* c) { return mpd_send_pause(c, true); });
}

int player_resume(void)
{
    return player_run_clear_refused("Resuming track failed",
                                    [](struct mpd_connection* c) { return mpd_send_pause(c, false); });
}

int player_next(void)
{
    return player_run_clear_refused("Playing next track failed", mpd_send_next);
}

int player_prev(void)
{
    return player_run_clear_refused("Playing prev track failed", mpd_send_previous);
}

int player_seek(int sec)
{
    return player_run_clear_refused("Seeking failed", [sec](struct mpd_connection* c) {
        return mpd_send_seek_current(c, static_cast<float>(sec), false);
    });
}

int player_set_volume(unsigned int vol)
{
    if (player->volume == -1)
        return player_fail(PLAYER_MSG_INFO, "Setting volume not supported");
    return player_run_clear_refused("Setting volume failed", [vol](struct mpd_connection* c) {
        return mpd_send_set_volume(c, vol);
    });
}

void player_clear_msg(void)
{
    // While the server is not answering its notice stays; what it holds goes.
    char*& msg = late_shown ? held_msg : player->msg;
    int& msglvl = late_shown ? held_lvl : player->msglvl;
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
        return mpd_send_delete_id(c, static_cast<unsigned>(id));
    });
}

void player_note(const char* text)
{
    player_fail(PLAYER_MSG_INFO, text);
}

} // namespace vorl
