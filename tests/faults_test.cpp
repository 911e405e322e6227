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
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mpd.h"
#include "server_state.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point t0)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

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
        thread_ = std::thread([this] { run(); });
    }
    ~Proxy()
    {
        stop_ = true;
        thread_.join();
        for (int fd : {listen_fd_, client_, upstream_})
            if (fd >= 0)
                close(fd);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    void forward(bool on)
    {
        forwarding_ = on;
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
    void run()
    {
        while (!stop_) {
            if (client_ < 0) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (poll(&p, 1, 10) > 0) {
                    client_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    connected_ = client_ >= 0;
                }
                continue;
            }
            if (!forwarding_ || target_.empty()) {
                pollfd p{client_, POLLIN, 0};
                waiting_ = poll(&p, 1, 0) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            waiting_ = false;
            if (upstream_ < 0 && (upstream_ = unix_socket(target_, false)) < 0)
                return;
            pollfd p[2] = {{client_, POLLIN, 0}, {upstream_, POLLIN, 0}};
            if (poll(p, 2, 10) <= 0)
                continue;
            for (int i = 0; i < 2; i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0 || !write_all(p[1 - i].fd, buf, n)) {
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
    std::atomic<bool> forwarding_, stop_{false}, connected_{false}, waiting_{false};
    std::thread thread_;
};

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

// A collection of real, short WAV files in tag directories.
void write_library(const TempDir& lib, int tag_count, int per_tag)
{
    for (int t = 0; t < tag_count; t++)
        for (int i = 0; i < per_tag; i++)
            write_wav(lib / ("tag" + std::to_string(t) + "/song" + std::to_string(i) + ".wav"),
                      20.0);
}

Term::Options run_opts(const std::string& data, const std::string& host,
                       std::map<std::string, std::string> more = {})
{
    more["VORL_DATA"] = data;
    more["MPD_HOST"] = host;
    return {.cols = 80, .rows = 24, .env = more, .unset = {}, .stderr_tty = false, .binary = ""};
}

const std::regex status_assertion(R"(Assertion failed player\.cpp:[0-9]+ \(status != NULL\))");

// Tab to the track pane, Enter on the first track, and wait until the server plays it.
void play_first(Term& t, const Mpd& mpd)
{
    t.key(Key::Tab);
    t.key(Key::Enter);
    ASSERT_TRUE(t.wait_for([&] { return t.row(t.rows() - 3).find("song") != std::string::npos; }))
        << t.screen();
    struct mpd_connection* c = mpd.connect();
    bool playing = false;
    for (auto t0 = Clock::now(); !playing && ms_since(t0) < 5000;) {
        struct mpd_status* s = mpd_run_status(c);
        playing = s != nullptr && mpd_status_get_state(s) == MPD_STATE_PLAY;
        if (s != nullptr)
            mpd_status_free(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mpd_connection_free(c);
    ASSERT_TRUE(playing);
}

// The run ended with status, said nothing on standard error, gave the terminal back and left the
// server stopped with an empty queue.
void expect_orderly_end(Term& t, const Mpd& mpd, int status, int timeout_ms)
{
    EXPECT_EQ(t.wait_exit(timeout_ms), status) << t.err();
    EXPECT_EQ(t.err(), "");
    EXPECT_FALSE(t.altscreen());
    expect_stopped_and_empty(mpd);
}

} // namespace


TEST(Faults, ServerKilledMidRunEndsAtTheNextPoll)
{
    TempDir lib;
    write_library(lib, 1, 2);
    Mpd mpd({.music_dir = lib.path()});
    Term t(run_opts(lib.path(), mpd.socket()));
    ASSERT_TRUE(t.wait_text("Tracks"));
    play_first(t, mpd);
    if (HasFatalFailure())
        return;
    mpd.kill();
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
    TempDir lib, dir;
    write_library(lib, 1, 2);
    Mpd mpd({.music_dir = lib.path()});
    Proxy proxy(dir / "socket", mpd.socket(), true);
    Term t(run_opts(lib.path(), dir / "socket", {{"MPD_TIMEOUT", "1"}}));
    ASSERT_TRUE(t.wait_text("Tracks"));
    auto t0 = Clock::now();
    proxy.forward(false);
    EXPECT_EQ(t.wait_exit(8000), 1);
    EXPECT_LT(ms_since(t0), 4000);
    EXPECT_TRUE(std::regex_match(t.err(), status_assertion)) << t.err();
    EXPECT_FALSE(t.altscreen());
    expect_stopped_and_empty(mpd); // nothing was played; start-up left it so
}

TEST(Faults, ResizeStormDownToOneCell)
{
    TempDir lib;
    write_library(lib, 3, 30);
    Mpd mpd({.music_dir = lib.path()});
    Term t(run_opts(lib.path(), mpd.socket()));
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
        if (i % 50 == 0) // let the program take some of them one by one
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
    expect_orderly_end(t, mpd, 0, 10000);
}

// SIGINT while start-up waits for the server's greeting: the handler is already in place, so the
// run ends with status 2 after its first turn, once the server answers.
TEST(Faults, SigintDuringStartUp)
{
    TempDir lib, dir;
    write_library(lib, 1, 2);
    Mpd mpd({.music_dir = lib.path()});
    Proxy slow(dir / "socket", mpd.socket(), false);
    Term t(run_opts(lib.path(), dir / "socket", {{"MPD_TIMEOUT", "10"}}));
    ASSERT_TRUE(t.wait_for([&] { return slow.connected(); }));
    t.signal(SIGINT);
    slow.forward(true);
    expect_orderly_end(t, mpd, 2, 8000);
}

TEST(Faults, SigintDuringATurn)
{
    TempDir lib;
    write_library(lib, 1, 2);
    Mpd mpd({.music_dir = lib.path()});
    Term t(run_opts(lib.path(), mpd.socket()));
    ASSERT_TRUE(t.wait_text("Tracks"));
    play_first(t, mpd);
    if (HasFatalFailure())
        return;
    t.signal(SIGINT);
    expect_orderly_end(t, mpd, 2, 5000);
}

// SIGINT while a poll waits for a slow reply: the reply still arrives and the run ends with 2.
TEST(Faults, SigintDuringASlowReply)
{
    TempDir lib, dir;
    write_library(lib, 1, 2);
    Mpd mpd({.music_dir = lib.path()});
    Proxy proxy(dir / "socket", mpd.socket(), true);
    Term t(run_opts(lib.path(), dir / "socket", {{"MPD_TIMEOUT", "10"}}));
    ASSERT_TRUE(t.wait_text("Tracks"));
    play_first(t, mpd);
    if (HasFatalFailure())
        return;
    proxy.forward(false);
    ASSERT_TRUE(t.wait_for([&] { return proxy.waiting(); }));
    t.signal(SIGINT);
    t.wait_for([] { return false; }, 200); // the signal lands while the reply is held
    proxy.forward(true);
    expect_orderly_end(t, mpd, 2, 8000);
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
    expect_stopped_and_empty(mpd);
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
        EXPECT_TRUE(std::regex_match(
            t.err(), std::regex(R"(Assertion failed main_data\.cpp:[0-9]+ \(dir != NULL\))")))
            << t.err();
        EXPECT_FALSE(t.altscreen());
    }
    // Too long a path for the temp dir's own clean-up: remove it relative to its parent.
    dfd = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(unlinkat(dfd, std::string(250, 'L').c_str(), AT_REMOVEDIR), 0);
    close(dfd);
}

} // namespace vorl::test
