// SPDX-License-Identifier: GPL-2.0-or-later
// Faults met by the real program in a terminal: a server that dies or stops answering, a storm of
// resizes, SIGINT at awkward moments, a huge collection, long names, names that carry terminal
// escape sequences, a tag directory that cannot be opened. Each run must end (or go on) the way the
// program promises, with the terminal given back and the server left stopped and empty.
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assertion.h"
#include "eventually.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {


int unix_socket(const std::string& path, bool listening)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int r = listening ? bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                      : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 || (listening && listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char* p, ssize_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, static_cast<size_t>(n));
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

// A unix socket in front of the real server. While forwarding it passes bytes both ways; while
// holding it takes nothing from either side, like a server that has stopped answering (requests
// wait in the socket, a greeting never comes). Without a target it never answers at all.
class Proxy {
  public:
    Proxy(const std::string& path, const std::string& target, bool forwarding)
        : target_(target), forwarding_(forwarding)
    {
        listen_fd_ = unix_socket(path, true);
        EXPECT_GE(listen_fd_, 0) << "cannot listen on " << path;
        EXPECT_EQ(pipe2(wake_, O_CLOEXEC | O_NONBLOCK), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~Proxy()
    {
        stop_ = true;
        wake();
        thread_.join();
        for (int fd : {listen_fd_, client_, upstream_, wake_[0], wake_[1]})
            if (fd >= 0)
                close(fd);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    void forward(bool on)
    {
        forwarding_ = on;
        wake();
    }
    bool connected() const
    {
        return connected_;
    }
    // The client has sent a request that is held: it is waiting for the reply.
    bool waiting() const
    {
        return waiting_;
    }

  private:
    // Rouses the thread from its wait, to look at forwarding_ and stop_ again.
    void wake()
    {
        char b = 0;
        (void)!write(wake_[1], &b, 1);
    }

    void run()
    {
        while (!stop_) {
            bool holding = !forwarding_ || target_.empty();
            if (client_ >= 0 && !holding && upstream_ < 0 &&
                (upstream_ = unix_socket(target_, false)) < 0)
                return;
            // Besides a wake-up: a client to accept; while holding, the first request to note;
            // while forwarding, bytes from either side.
            pollfd p[3] = {{wake_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
            if (client_ < 0) {
                p[1].fd = listen_fd_;
            } else if (holding) {
                p[1].fd = waiting_ ? -1 : client_;
            } else {
                waiting_ = false;
                p[1].fd = client_;
                p[2].fd = upstream_;
            }
            if (poll(p, 3, -1) <= 0)
                continue;
            if (p[0].revents != 0) {
                char buf[64];
                (void)!read(wake_[0], buf, sizeof buf);
            }
            if (client_ < 0) {
                if (p[1].revents != 0) {
                    client_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    connected_ = client_ >= 0;
                }
                continue;
            }
            if (holding) {
                waiting_ = waiting_ || p[1].revents != 0;
                continue;
            }
            for (int i = 1; i <= 2; i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0 || !write_all(p[3 - i].fd, buf, n)) {
                    close(client_);
                    close(upstream_);
                    client_ = upstream_ = -1;
                    break;
                }
            }
        }
    }

    std::string target_;
    int listen_fd_ = -1, client_ = -1, upstream_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> forwarding_, stop_{false}, connected_{false}, waiting_{false};
    std::thread thread_;
};

// Whether sig waits to be handled by the process pid.
bool signal_pending(pid_t pid, int sig)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (sig - 1);
    std::string line;
    while (std::getline(in, line)) {
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            (std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
            return true;
    }
    return false;
}

// The names of a directory's entries of the given type, in the order the directory lists them.
std::vector<std::string> listing(const std::string& path, unsigned char type)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    while (const struct dirent* ent = dir != nullptr ? readdir(dir) : nullptr) {
        std::string name = ent->d_name;
        if (ent->d_type == type && name != "." && name != "..")
            names.push_back(name);
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

// A collection of real, short WAV files in tag directories, and a private server for it.
struct Served {
    TempDir lib;
    Mpd mpd;

    Served(int tag_count, int per_tag) : mpd(write_library(lib, tag_count, per_tag)) {}

  private:
    // Writes the tracks into lib; the server's options for them.
    static Mpd::Options write_library(const TempDir& lib, int tag_count, int per_tag)
    {
        for (int t = 0; t < tag_count; t++)
            for (int i = 0; i < per_tag; i++)
                write_wav(lib / ("tag" + std::to_string(t) + "/song" + std::to_string(i) + ".wav"),
                          20.0);
        return {.music_dir = lib.path()};
    }
};

Term::Options run_opts(const std::string& data, const std::string& host,
                       std::map<std::string, std::string> more = {})
{
    more["VORL_DATA"] = data;
    more["MPD_HOST"] = host;
    return {.cols = 80, .rows = 24, .env = more, .unset = {}, .stderr_tty = false, .binary = ""};
}

// The poll's assertion, which ends a run that has lost its server.
const std::regex status_assertion(server_gone_message(), std::regex::extended);

// Once the first frame is there: Tab to the track pane, Enter on the first track, and wait until
// the server plays it.
void play_first(Term& t, const Mpd& mpd)
{
    ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
    t.key(Key::Tab);
    t.key(Key::Enter);
    ASSERT_TRUE(t.wait_for([&] { return t.row(t.rows() - 3).find("song") != std::string::npos; }))
        << t.screen();
    ASSERT_TRUE(t.wait_for([&] { return view(mpd.socket()).state == MPD_STATE_PLAY; }));
}

// The run ended with status, said nothing on standard error, gave the terminal back and left the
// server stopped with an empty queue.
void expect_orderly_end(Term& t, const Mpd& mpd, int status, int timeout_ms)
{
    EXPECT_EQ(t.wait_exit(timeout_ms), status) << t.err();
    EXPECT_EQ(t.err(), "");
    EXPECT_FALSE(t.altscreen());
    expect_stopped_and_empty(mpd.socket());
}

} // namespace


TEST(Faults, ServerKilledMidRunEndsAtTheNextPoll)
{
    Served served(1, 2);
    Term t(run_opts(served.lib.path(), served.mpd.socket()));
    play_first(t, served.mpd);
    if (HasFatalFailure())
        return;
    served.mpd.kill();
    EXPECT_EQ(t.wait_exit(5000), 1);
    EXPECT_TRUE(std::regex_match(t.err(), status_assertion)) << t.err();
    EXPECT_FALSE(t.altscreen());
}

// The greeting never comes: the connection times out and the first poll ends the run.
TEST(Faults, SilentServerAtStartEndsWithinTheTimeout)
{
    TempDir dir;
    Proxy silent(dir / "socket", "", false);
    auto t0 = Clock::now();
    Term t(run_opts(dir.path(), dir / "socket", {{"MPD_TIMEOUT", "1"}}));
    EXPECT_EQ(t.wait_exit(8000), 1);
    EXPECT_LT(ms_since(t0), 4000);
    EXPECT_TRUE(silent.connected());
    EXPECT_TRUE(std::regex_match(t.err(), status_assertion)) << t.err();
    EXPECT_FALSE(t.altscreen());
}

// The server stops answering mid-run: the poll waits out the timeout, then the run ends.
TEST(Faults, ServerThatStopsAnsweringEndsWithinTheTimeout)
{
    Served served(1, 2);
    TempDir dir;
    Proxy proxy(dir / "socket", served.mpd.socket(), true);
    Term t(run_opts(served.lib.path(), dir / "socket", {{"MPD_TIMEOUT", "1"}}));
    ASSERT_TRUE(t.wait_text("Tracks"));
    auto t0 = Clock::now();
    proxy.forward(false);
    EXPECT_EQ(t.wait_exit(8000), 1);
    EXPECT_LT(ms_since(t0), 4000);
    EXPECT_TRUE(std::regex_match(t.err(), status_assertion)) << t.err();
    EXPECT_FALSE(t.altscreen());
    expect_stopped_and_empty(served.mpd.socket()); // nothing was played; start-up left it so
}

TEST(Faults, ResizeStormDownToOneCell)
{
    Served served(3, 30);
    Term t(run_opts(served.lib.path(), served.mpd.socket()));
    ASSERT_TRUE(t.wait_text("Tracks"));
    t.key(Key::Tab);
    uint32_t s = 1;
    for (int i = 0; i < 1000; i++) {
        s = s * 1103515245u + 12345u;
        int cols = 1 + static_cast<int>((s >> 8) % 300);
        int rows = 1 + static_cast<int>((s >> 20) % 100);
        if (i % 4 == 0) { // a quarter below the "Term too small.." limits
            cols = 1 + cols % 9;
            rows = 1 + rows % 3;
        }
        t.resize(cols, rows);
        if (i % 10 == 0)
            t.key(Key::Down);
        // Now and then a pause of a few milliseconds (reading the output meanwhile), so that the
        // program also takes some resizes one by one instead of all at once. The pause is the
        // point: nothing is waited for.
        if (i % 50 == 0)
            t.wait_for([] { return false; }, 5);
        ASSERT_TRUE(t.running()) << "after " << i << " resizes: " << t.err();
    }
    t.resize(80, 24);
    // The layout of 80x24, whole again: titles, separator, the track cursor moved by the Downs.
    ASSERT_TRUE(t.wait_for(
        [&] {
            return t.row(0).substr(0, 5) == " Tags" && t.row(0).substr(25, 7) == " Tracks" &&
                   t.cell(10, 24).text == "\u2502" && t.row(21).substr(0, 1) == " ";
        },
        10000))
        << t.screen();
    EXPECT_NE(printed_text(t.raw()).find("Term too small.."), std::string::npos);
    t.send("q");
    expect_orderly_end(t, served.mpd, 0, 10000);
}

// SIGINT while start-up waits for the server's greeting: the handler is already in place, so the
// run ends with status 2 after its first turn, once the server answers.
TEST(Faults, SigintDuringStartUp)
{
    Served served(1, 2);
    TempDir dir;
    Proxy slow(dir / "socket", served.mpd.socket(), false);
    Term t(run_opts(served.lib.path(), dir / "socket", {{"MPD_TIMEOUT", "10"}}));
    ASSERT_TRUE(t.wait_for([&] { return slow.connected(); }));
    t.signal(SIGINT);
    slow.forward(true);
    expect_orderly_end(t, served.mpd, 2, 8000);
}

TEST(Faults, SigintDuringATurn)
{
    Served served(1, 2);
    Term t(run_opts(served.lib.path(), served.mpd.socket()));
    play_first(t, served.mpd);
    if (HasFatalFailure())
        return;
    t.signal(SIGINT);
    expect_orderly_end(t, served.mpd, 2, 5000);
}

// SIGINT while a poll waits for a slow reply: the reply still arrives and the run ends with 2.
TEST(Faults, SigintDuringASlowReply)
{
    Served served(1, 2);
    TempDir dir;
    Proxy proxy(dir / "socket", served.mpd.socket(), true);
    Term t(run_opts(served.lib.path(), dir / "socket", {{"MPD_TIMEOUT", "10"}}));
    play_first(t, served.mpd);
    if (HasFatalFailure())
        return;
    proxy.forward(false);
    ASSERT_TRUE(t.wait_for([&] { return proxy.waiting(); }));
    t.signal(SIGINT);
    ASSERT_TRUE(t.wait_for([&] { return !signal_pending(t.pid(), SIGINT); }))
        << "the signal was not taken while the reply was held";
    proxy.forward(true);
    expect_orderly_end(t, served.mpd, 2, 8000);
}

TEST(Faults, HundredThousandTracksStartAndBrowse)
{
    TempDir lib;
    for (int tg = 0; tg < 100; tg++) {
        std::string dir = lib / ("tag" + std::to_string(tg));
        make_dirs(dir);
        for (int i = 0; i < 1000; i++) {
            std::string path = dir + "/t" + std::to_string(tg * 1000 + i) + ".wav";
            int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << path;
            close(fd);
        }
    }
    // The library lists tags and tracks in the order the directories list them.
    std::vector<std::string> tag_order = listing(lib.path(), DT_DIR);
    ASSERT_EQ(tag_order.size(), 100u);
    std::string first = listing(lib / tag_order.front(), DT_REG).front();
    std::string last = listing(lib / tag_order.back(), DT_REG).back();
    std::string last_tag_first = listing(lib / tag_order.back(), DT_REG).front();

    Mpd mpd;
    Term t(run_opts(lib.path(), mpd.socket()));
    ASSERT_TRUE(t.wait_text(first, 30000)) << t.screen();
    t.key(Key::Tab);
    t.key(Key::End);
    ASSERT_TRUE(t.wait_text(last, 10000)) << t.screen();
    t.key(Key::PageUp);
    t.key(Key::Home);
    ASSERT_TRUE(t.wait_text(first)) << t.screen();
    // Narrow by the last tag: its thousand tracks, from the first of them.
    t.key(Key::Tab);
    t.key(Key::End);
    t.send(" ");
    ASSERT_TRUE(t.wait_text(last_tag_first, 10000)) << t.screen();
    t.send("q");
    EXPECT_EQ(t.wait_exit(10000), 0) << t.err();
    EXPECT_EQ(t.err(), "");
    EXPECT_FALSE(t.altscreen());
}

// Names of the longest length a file system allows, at both levels: shown cut, and played by path.
// (Varied characters: a run of one character is sent as a repeat, which the terminal emulator
// under test draws one cell short at the right margin.)
TEST(Faults, NamesOf255Bytes)
{
    auto pattern = [](const char* alphabet, size_t n) {
        std::string s;
        while (s.size() < n)
            s += alphabet;
        return s.substr(0, n);
    };
    std::string tag = pattern("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 255);
    std::string track = pattern("abcdefghijklmnopqrstuvwxyz0123456789", 251) + ".wav";
    TempDir lib;
    write_wav(lib / (tag + "/" + track), 20.0);
    Mpd mpd({.music_dir = lib.path()});
    Term t(run_opts(lib.path(), mpd.socket()));
    ASSERT_TRUE(t.wait_text("Tracks"));
    // The tag pane is 24 columns wide and shows the name's first 24 bytes; the track pane 55.
    ASSERT_TRUE(t.wait_for([&] {
        return t.row(1) == tag.substr(0, 24) + "\u2502" + track.substr(0, 55);
    })) << t.screen();
    t.key(Key::Tab);
    t.key(Key::Enter);
    ASSERT_TRUE(t.wait_for([&] { return t.row(22).rfind("> 00:", 0) == 0; })) << t.screen();
    EXPECT_EQ(t.row(21), " " + track.substr(0, 79));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.err();
    expect_stopped_and_empty(mpd.socket());
}

// Nothing of a name's control bytes or escape sequences reaches the terminal. Each sequence is
// followed by a marker, since the terminal's own output holds some of them (clearing, say).
TEST(Faults, NamesWithEscapeSequencesAndControlBytes)
{
    static constexpr const char* injected[] = {
        "\x1b]0;pwned\x07", // set the window title
        "\x1b[31m",         // colour
        "\x1b[2J",          // clear the screen
        "\x9b"
        "2J",                // the same through the 8-bit CSI
        "\x07\x08\x7f\x0d",  // bell, backspace, delete, carriage return
        "\x1bP+q544e\x1b\\", // a terminal query
    };
    TempDir lib;
    std::string tagdir = lib / "tag\x1b]0;pwned\x07zap";
    make_dirs(tagdir);
    for (size_t i = 0; i < std::size(injected); i++) {
        write_file(tagdir + "/" + std::to_string(i) + injected[i] + "zap.wav");
        make_dirs(lib / ("t" + std::to_string(i) + injected[i] + "zap"));
    }
    Mpd mpd;
    // Names as ASCII letters (the default) and names as written, in a UTF-8 terminal.
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "names utf8" : "names ascii");
        TempDir config;
        std::map<std::string, std::string> env;
        if (utf8) {
            write_file(config / "vorl/rc", "set names utf8\n");
            env = {{"XDG_CONFIG_HOME", config.path()}, {"LC_ALL", "C.UTF-8"}};
        }
        Term t(run_opts(lib.path(), mpd.socket(), env));
        ASSERT_TRUE(t.wait_text("Tracks"));
        ASSERT_TRUE(t.wait_text("zap.wav")) << t.screen();
        if (utf8) { // each control shows as U+FFFD
            ASSERT_TRUE(t.wait_text("tag\xef\xbf\xbd]0;pwned\xef\xbf\xbdzap")) << t.screen();
        }
        t.key(Key::Tab);
        for (int k = 0; k < 8; k++)
            t.key(Key::Down);
        t.key(Key::Enter); // the bottom pane's first row names it now
        t.key(Key::Tab);
        for (int k = 0; k < 8; k++)
            t.key(Key::Down);
        t.send(" ");
        t.settle();
        t.send("q");
        EXPECT_EQ(t.wait_exit(), 0) << t.err();
        const std::string& raw = t.raw();
        for (const char* seq : injected)
            EXPECT_EQ(raw.find(std::string(seq) + "zap"), std::string::npos)
                << "reached the terminal: " << testing::PrintToString(std::string(seq));
        // The terminal's own output moves the cursor with backspace and carriage return; never
        // these.
        for (char ch : {'\x07', '\x7f', '\x9b'})
            EXPECT_EQ(raw.find(ch), std::string::npos) << "byte " << static_cast<int>(ch & 0xff);
        EXPECT_FALSE(t.altscreen());
    }
}

// A tag directory that cannot be opened stops start-up, even for root: its path is longer than the
// system allows, while the data directory's own path still fits.
TEST(Faults, UnopenableTagDirectoryStopsStartUp)
{
    TempDir tmp;
    std::string data = tmp.path();
    while (data.size() < 3750)
        data += "/" + std::string(200, 'd');
    data += "/" + std::string(3950 - data.size() - 1, 'e');
    make_dirs(data + "/Rock");
    int dfd = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    ASSERT_EQ(mkdirat(dfd, std::string(250, 'L').c_str(), 0755), 0);
    close(dfd);
    ASSERT_GT(data.size() + 1 + 250, static_cast<size_t>(PATH_MAX));
    {
        Term t(run_opts(data, tmp / "no-server"));
        EXPECT_EQ(t.wait_exit(), 1);
        EXPECT_TRUE(
            std::regex_match(t.err(), std::regex(noted("vorl: cannot read the tag directory " +
                                                           data + "/" + std::string(250, 'L') +
                                                           ": File name too long",
                                                       assertion_message("library.cpp",
                                                                         "dir != NULL")),
                                                 std::regex::extended)))
            << t.err();
        EXPECT_FALSE(t.altscreen());
    }
    // Too long a path for the temp dir's own clean-up: remove it relative to its parent.
    dfd = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(unlinkat(dfd, std::string(250, 'L').c_str(), AT_REMOVEDIR), 0);
    close(dfd);
}

} // namespace vorl::test
