// SPDX-License-Identifier: GPL-2.0-or-later
// The control socket and its client.
#include "remote.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmd.h"
#include "cmdline.h"
#include "details.h"
#include "player.h"
#include "state.h"
#include "status.h"
#include "util.h"
#include "view.h"

namespace vorl {

namespace {

// What may wait to be sent to one client before it reads no more lines, and before it is dropped.
constexpr size_t out_held = 64 * 1024;
constexpr size_t out_max = 1024 * 1024;
// The time a turn spends running clients' lines: the rest waits for the next turn, so that a key
// typed meanwhile is not kept waiting behind a flood.
constexpr int64_t turn_budget_ns = 4 * 1000 * 1000;
constexpr int64_t watch_gap_ms = 100;

struct client {
    int fd = -1;
    std::string in, out;
    int64_t deadline = 0; // ms: a whole line (or, with output held, a read) is due by then
    bool watching = false;
    bool closing = false; // sends what waits, then closes
};

struct remote_state {
    int fd = -1;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<struct client> clients;
    size_t next = 0; // the client served first next turn, so that each gets its turn
    // watch: what was last sent, and when; what the cheap check saw last
    std::string watch_sent;
    int64_t watch_at = -watch_gap_ms;
    bool watch_pending = false;
    const void* seen_track = nullptr;
    const char* seen_state = nullptr;
    unsigned long seen_rebuild = ~0UL;
    unsigned long seen_details = ~0UL;
} R;

int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool address_of(const std::string& path, struct sockaddr_un* a, std::string* why)
{
    *a = {};
    a->sun_family = AF_UNIX;
    if (path.size() >= sizeof a->sun_path) {
        *why = "the socket's path is too long: " + escaped(path.c_str());
        return false;
    }
    memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Makes dir (mode 0700) unless it is there; one that is there must be a directory of this user's
// (it is made private again if it is not).
bool dir_private(const std::string& dir, std::string* why)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make " + escaped(dir.c_str()) + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        *why = escaped(dir.c_str()) + " is not a directory of this user's";
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        *why = "cannot make " + escaped(dir.c_str()) + " private: " + strerror(errno);
        return false;
    }
    return true;
}

// Whether the peer on fd runs as this user.
bool peer_is_us(int fd)
{
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

void client_close(struct client* c)
{
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
}

// Writes what waits for c, as much as the socket takes now. False once the peer is gone.
bool client_flush(struct client* c)
{
    while (!c->out.empty()) {
        ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c->out.erase(0, static_cast<size_t>(n));
    }
    return true;
}

void answer(struct client* c, bool ok, const std::string& msg)
{
    size_t at = 0;
    while (at < msg.size()) {
        size_t end = msg.find('\n', at);
        if (end == std::string::npos)
            end = msg.size();
        c->out += "> " + msg.substr(at, end - at) + "\n";
        at = end + 1;
    }
    c->out += ok ? "ok\n" : "fail\n";
}

std::string watch_line(void)
{
    return "> " + status_json() + "\n";
}

// What watch compares: the status without the times and the volume, which change on their own.
std::string watched_now(void)
{
    std::string what;
    for (const struct status_field& f : status_fields()) {
        if (strcmp(f.key, "elapsed") != 0 && strcmp(f.key, "volume") != 0)
            what += f.text + "\n";
    }
    return what;
}

// Runs one line of c's. status and watch answer the client; every other line is a command whose
// report the feedback row shows, as for a bound key. Returns whether the screen may have changed.
bool line_run(struct client* c, const std::string& line)
{
    std::vector<std::string> words = cmd_words(line);
    if (words.size() == 1 && words[0] == "watch") {
        c->watching = true;
        c->out += watch_line();
        // What it was sent is what the next change is measured against.
        if (!R.watch_pending) {
            R.watch_sent = watched_now();
            R.seen_track = player != nullptr ? player->track : nullptr;
            R.seen_state = status_state();
            R.seen_rebuild = tracks_shown_rebuilds;
        }
        return false;
    }
    struct cmd_result r = cmd_exec(line);
    bool shown = words.empty() || words[0] != "status";
    if (shown)
        cmd_feedback_set(r.msg);
    answer(c, r.ok, r.msg);
    return shown;
}

// Reads what c sent and runs its whole lines while the turn's time lasts and no key waits. False
// when c is to go.
bool client_read(struct client* c, int64_t until_ns, bool (*key_waiting)(void), bool* ran)
{
    char buf[16384];
    for (;;) {
        // What a client has not read holds back its next lines.
        if (c->out.size() > out_held || c->closing)
            return true;
        size_t nl;
        while ((nl = c->in.find('\n')) != std::string::npos) {
            std::string line = c->in.substr(0, nl);
            c->in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!c->watching && line_run(c, line))
                *ran = true;
            c->deadline = now_ms() + remote_timeout_ms;
            if (c->out.size() > out_held || now_ns() >= until_ns ||
                (key_waiting != nullptr && key_waiting()))
                return true;
        }
        if (c->in.size() > remote_line_max) {
            c->in.clear();
            answer(c, false, "Line too long: more than " + std::to_string(remote_line_max) +
                                 " bytes");
            c->closing = true;
            return true;
        }
        ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c->in.append(buf, static_cast<size_t>(n));
    }
}

void clients_accept(void)
{
    for (;;) {
        int fd = accept4(R.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!peer_is_us(fd)) {
            close(fd);
            continue;
        }
        // Full: the client that has gone longest without a line makes room, so that a crowd of
        // silent ones cannot keep a real one out.
        if (R.clients.size() >= remote_clients_max) {
            struct client* oldest = nullptr;
            for (struct client& c : R.clients) {
                if (!c.watching && c.fd >= 0 && (oldest == nullptr || c.deadline < oldest->deadline))
                    oldest = &c;
            }
            if (oldest == nullptr) {
                close(fd);
                continue;
            }
            client_close(oldest);
            std::erase_if(R.clients, [](const struct client& c) { return c.fd < 0; });
        }
        struct client c;
        c.fd = fd;
        c.deadline = now_ms() + remote_timeout_ms;
        R.clients.push_back(std::move(c));
    }
}

} // namespace

std::string remote_path_default(void)
{
    const char* run = getenv("XDG_RUNTIME_DIR");
    if (run != nullptr && *run == '/')
        return std::string(run) + "/vorl/socket";
    std::string state = state_dir();
    return state.empty() ? "" : state + "/run/socket";
}

bool remote_listening(void)
{
    return R.fd >= 0;
}

std::string remote_listen(const std::string& given)
{
    std::string path = given.empty() ? remote_path_default() : given;
    if (path.empty())
        return "no control socket: neither XDG_RUNTIME_DIR nor HOME is set";
    std::string why;
    struct sockaddr_un a;
    if (!address_of(path, &a, &why))
        return "no control socket: " + why;
    if (given.empty()) {
        // The default's directories: the state directory's run/ is made with its parent.
        std::string dir = path.substr(0, path.rfind('/'));
        std::string parent = dir.substr(0, dir.rfind('/'));
        // Under the state directory, which may not be made yet: its missing parents too.
        const char* run = getenv("XDG_RUNTIME_DIR");
        bool under_state = run == nullptr || *run != '/';
        for (size_t at = 1; under_state && at != std::string::npos;) {
            at = parent.find('/', at + 1);
            std::string part = parent.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return "no control socket: cannot make " + escaped(part.c_str()) + ": " +
                       strerror(errno);
        }
        if (!dir_private(dir, &why))
            return "no control socket: " + why;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("no control socket: ") + strerror(errno);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            close(fd);
            return "no control socket: " + escaped(path.c_str()) + " is there and is not a socket";
        }
        // One that answers belongs to a live vorl; one that refuses was left by a run that ended.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<struct sockaddr*>(&a),
                                          sizeof a) == 0;
        if (probe >= 0)
            close(probe);
        if (live) {
            close(fd);
            return "another vorl is running (" + escaped(path.c_str()) +
                   "): vorl -c reaches that one";
        }
        unlink(path.c_str());
    }
    mode_t was = umask(077);
    int bound = bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    int bind_errno = errno;
    umask(was);
    if (bound != 0) {
        close(fd);
        if (bind_errno == EADDRINUSE)
            return "another vorl is running (" + escaped(path.c_str()) +
                   "): vorl -c reaches that one";
        return "no control socket: cannot listen on " + escaped(path.c_str()) + ": " +
               strerror(bind_errno);
    }
    if (chmod(path.c_str(), 0600) != 0 || listen(fd, 64) != 0 || lstat(path.c_str(), &st) != 0) {
        why = strerror(errno);
        close(fd);
        unlink(path.c_str());
        return "no control socket: cannot listen on " + escaped(path.c_str()) + ": " + why;
    }
    R.fd = fd;
    R.path = path;
    R.dev = st.st_dev;
    R.ino = st.st_ino;
    return "";
}

void remote_close(void)
{
    for (struct client& c : R.clients)
        client_close(&c);
    R.clients.clear();
    if (R.fd < 0)
        return;
    close(R.fd);
    R.fd = -1;
    // Only the file this run made: a later vorl may have replaced it.
    struct stat st;
    if (lstat(R.path.c_str(), &st) == 0 && st.st_dev == R.dev && st.st_ino == R.ino)
        unlink(R.path.c_str());
}

void remote_pollfds(std::vector<struct pollfd>* fds)
{
    if (R.fd < 0)
        return;
    fds->push_back({R.fd, POLLIN, 0});
    for (const struct client& c : R.clients) {
        short events = c.out.size() > out_held || c.closing ? 0 : POLLIN;
        if (!c.out.empty())
            events |= POLLOUT;
        fds->push_back({c.fd, events, 0});
    }
}

int remote_wait_ms(void)
{
    if (R.fd < 0)
        return -1;
    int64_t now = now_ms();
    int64_t soonest = -1;
    for (const struct client& c : R.clients) {
        if (!c.watching || !c.out.empty())
            soonest = soonest < 0 || c.deadline < soonest ? c.deadline : soonest;
    }
    if (R.watch_pending) {
        int64_t due = R.watch_at + watch_gap_ms;
        soonest = soonest < 0 || due < soonest ? due : soonest;
    }
    if (soonest < 0)
        return -1;
    return soonest <= now ? 0 : static_cast<int>(soonest - now);
}

bool remote_serve(const std::vector<struct pollfd>& fds, size_t first, bool (*key_waiting)(void))
{
    if (R.fd < 0)
        return false;
    if (first < fds.size() && fds[first].revents != 0)
        clients_accept();
    // Each client polled has its entry after the listener's, in order; those accepted just now
    // come after them and are read at once.
    auto ready = [&](size_t i) {
        size_t at = first + 1 + i;
        return at >= fds.size() || fds[at].revents != 0;
    };
    bool ran = false;
    int64_t until = now_ns() + turn_budget_ns;
    int64_t now = now_ms();
    size_t n = R.clients.size();
    size_t k0 = R.next; // moved on only where a turn ends early
    for (size_t k = 0; k < n; k++) {
        size_t i = (R.next + k) % n;
        struct client* c = &R.clients[i];
        bool alive = true;
        bool held = c->in.find('\n') != std::string::npos; // lines left by the last turn
        if (held || ready(i)) {
            bool yield = now_ns() >= until || (key_waiting != nullptr && key_waiting());
            if (!yield)
                alive = client_read(c, until, key_waiting, &ran);
            else if (R.next == k0)
                R.next = i; // this one is served first next turn
        }
        alive = alive && client_flush(c);
        if (c->closing && c->out.empty())
            alive = false;
        if (c->out.size() > out_max)
            alive = false;
        // Silent, or not reading what waits: a watcher waits without limit for news.
        if ((!c->watching || !c->out.empty()) && now > c->deadline)
            alive = false;
        if (c->out.empty() && c->watching)
            c->deadline = now + remote_timeout_ms;
        if (!alive)
            client_close(c);
    }
    std::erase_if(R.clients, [](const struct client& c) { return c.fd < 0; });
    if (!R.clients.empty())
        R.next %= R.clients.size();
    return ran;
}

void remote_watch_turn(void)
{
    bool watched = false;
    for (const struct client& c : R.clients)
        watched = watched || c.watching;
    if (!watched)
        return;
    // The song, its state, its details and the marks: a rebuild of the listed tracks follows
    // every change of the marks or of the song's tags, so the full status is made only when one
    // of these moved.
    const void* track = player != nullptr ? player->track : nullptr;
    const char* state = status_state();
    unsigned long rebuilt = tracks_shown_rebuilds;
    if (track != R.seen_track || state != R.seen_state || rebuilt != R.seen_rebuild ||
        details_generation != R.seen_details) {
        R.seen_track = track;
        R.seen_state = state;
        R.seen_rebuild = rebuilt;
        R.seen_details = details_generation;
        std::string what = watched_now();
        if (what != R.watch_sent) {
            R.watch_sent = what;
            R.watch_pending = true;
        }
    }
    int64_t now = now_ms();
    if (!R.watch_pending || now < R.watch_at + watch_gap_ms)
        return;
    R.watch_pending = false;
    R.watch_at = now;
    std::string line = watch_line();
    for (struct client& c : R.clients) {
        if (c.watching) {
            c.out += line;
            if (!client_flush(&c) || c.out.size() > out_max)
                client_close(&c);
        }
    }
    std::erase_if(R.clients, [](const struct client& c) { return c.fd < 0; });
}

// The client side: no terminal, no server, no curses.

namespace {

constexpr int answer_wait_ms = 30000;

struct connection {
    int fd = -1;
    std::string in;
};

// Reads one line from the vorl at conn into *line; false when it closed, or sent nothing for
// wait_ms (-1: no limit).
bool line_read(struct connection* conn, std::string* line, int wait_ms, bool* timed_out)
{
    *timed_out = false;
    for (;;) {
        size_t nl = conn->in.find('\n');
        if (nl != std::string::npos) {
            *line = conn->in.substr(0, nl);
            conn->in.erase(0, nl + 1);
            return true;
        }
        struct pollfd p = {conn->fd, POLLIN, 0};
        int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            *timed_out = true;
            return false;
        }
        char buf[16384];
        ssize_t n = recv(conn->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        conn->in.append(buf, static_cast<size_t>(n));
    }
}

bool send_all(int fd, const std::string& s)
{
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Sends line and prints its answer. Returns 0 ok, 1 failed, 4 when the connection broke.
int line_send(struct connection* conn, const std::string& line)
{
    if (line.find('\n') != std::string::npos) {
        fprintf(stderr, "vorl: a command line holds no line break\n");
        return 1;
    }
    if (!send_all(conn->fd, line + "\n"))
        return 4;
    std::vector<std::string> got_lines;
    bool watch = cmd_words(line) == std::vector<std::string>{"watch"};
    for (;;) {
        std::string got;
        bool timed_out;
        if (!line_read(conn, &got, watch ? -1 : answer_wait_ms, &timed_out)) {
            if (watch && !timed_out)
                return 0; // vorl ended
            fprintf(stderr, timed_out ? "vorl: the running vorl did not answer in %d s\n"
                                      : "vorl: the running vorl closed the connection\n",
                    answer_wait_ms / 1000);
            return 4;
        }
        if (got.compare(0, 2, "> ") == 0) {
            if (watch) {
                printf("%s\n", got.c_str() + 2);
                fflush(stdout);
            } else {
                got_lines.push_back(got.substr(2));
            }
            continue;
        }
        bool ok = got == "ok";
        for (const std::string& l : got_lines)
            fprintf(ok ? stdout : stderr, "%s\n", l.c_str());
        fflush(stdout);
        return ok ? 0 : 1;
    }
}

} // namespace

// Connects to the vorl at path; -1, with the sentence printed, when none answers there.
static int client_connect(const std::string& path)
{
    std::string why;
    struct sockaddr_un a;
    if (path.empty()) {
        fprintf(stderr, "vorl: no vorl is running: with neither XDG_RUNTIME_DIR nor HOME set "
                        "there is no control socket\n");
        return -1;
    }
    if (!address_of(path, &a, &why)) {
        fprintf(stderr, "vorl: %s\n", why.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        fprintf(stderr, "vorl: no vorl is running (%s: %s)\n", escaped(path.c_str()).c_str(),
                e == ENOENT || e == ECONNREFUSED
                    ? "nothing listens there; a vorl listens with set remote on"
                    : strerror(e));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // The socket's directory keeps other users out; a socket named by --socket may sit anywhere.
    if (!peer_is_us(fd)) {
        fprintf(stderr, "vorl: %s belongs to another user\n", escaped(path.c_str()).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int remote_client(const std::string& given, const std::vector<std::string>& sent)
{
    std::string path = given.empty() ? remote_path_default() : given;
    int status = 0;
    bool first = true;
    // A connection a line: the server drops a client that sends no line for a while, and lines
    // from standard input may come slowly.
    auto one = [&](const std::string& line) {
        struct connection conn;
        conn.fd = client_connect(path);
        if (conn.fd < 0) {
            status = first ? 3 : 1;
            return false;
        }
        first = false;
        int r = line_send(&conn, line);
        close(conn.fd);
        if (r != 0)
            status = 1;
        return r != 4;
    };
    if (sent.size() == 1 && sent[0] == "-") {
        char* buf = nullptr;
        size_t cap = 0;
        ssize_t n;
        while ((n = getline(&buf, &cap, stdin)) >= 0) {
            std::string line(buf, static_cast<size_t>(n));
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (!one(line))
                break;
        }
        free(buf);
        // Nothing to send still asks whether a vorl runs.
        if (first) {
            int fd = client_connect(path);
            if (fd < 0)
                return 3;
            close(fd);
        }
    } else {
        for (const std::string& line : sent) {
            if (!one(line))
                break;
        }
    }
    return status;
}

} // namespace vorl
