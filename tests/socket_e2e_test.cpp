// SPDX-License-Identifier: GPL-2.0-or-later
// The running program from outside: command lines through its control socket (vorl -c and raw
// clients), the status for scripts, watch, the hooks and run, against the real binary in a
// terminal and a private MPD server.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "mpd.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

constexpr int NOW = 9, STATUS = 10, LINE = 11;
constexpr uid_t NOBODY = 65534;

struct ran {
    int status = -1;
    std::string out, err;
};

std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        s.append(buf, static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

// Runs the built vorl with args, XDG_RUNTIME_DIR set to run, input on its standard input (and
// no terminal anywhere), as uid when given. Waits for it to end.
// binary: the program to run, VORL_BINARY unless a copy another user may run is given.
ran client(const std::string& run, const std::vector<std::string>& args,
           const std::string& input = "", uid_t uid = 0, const std::string& binary = VORL_BINARY)
{
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    std::vector<std::string> argv_s = {binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env_run = "XDG_RUNTIME_DIR=" + run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        setsid(); // no controlling terminal: the client must not want one
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        unsetenv("TERM");
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(99);
        execv(binary.c_str(), argv.data());
        _exit(98);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::thread feed([&] {
        size_t at = 0;
        while (at < input.size()) {
            ssize_t n = write(in[1], input.data() + at, input.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        close(in[1]);
    });
    ran r;
    std::thread errs([&] { r.err = read_all(err[0]); });
    r.out = read_all(out[0]);
    errs.join();
    feed.join();
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// A raw connection to the socket at path; -1 when it cannot connect.
int raw_connect(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the peer sends until it closes or timeout_ms of silence.
std::string raw_read(int fd, int timeout_ms = 5000)
{
    std::string s;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return s;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return s;
        s.append(buf, static_cast<size_t>(n));
        if (s.size() >= 2 && (s.ends_with("ok\n") || s.ends_with("fail\n")))
            return s;
    }
}

// The status's tags line as a sorted list: the tags come in the file system's order.
std::vector<std::string> tags_in(const std::string& status)
{
    size_t at = status.find("\ntags: ");
    if (at == std::string::npos)
        return {"(no tags line)"};
    std::string line = status.substr(at + 7, status.find('\n', at + 1) - at - 7);
    std::vector<std::string> out;
    size_t from = 0;
    while (!line.empty()) {
        size_t comma = line.find(", ", from);
        out.push_back(line.substr(from, comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A system start-up file that turns the control socket on, as the shipped one does.
struct RemoteOn {
    TempDir dir;
    RemoteOn()
    {
        make_dirs(dir / "vorl");
        write_file(dir / "vorl/rc", "set remote on\n");
    }
};

class Outside : public testing::Test {
  public:
    TempDir lib, run;
    RemoteOn remote_on;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    std::string sock() const { return run / "vorl/socket"; }

    // tags: each a tag directory with the named tracks (real tones of 60 s).
    void layout(const std::vector<std::pair<std::string, std::vector<std::string>>>& tags)
    {
        for (const auto& [tag, tracks] : tags) {
            make_dirs(lib / tag);
            for (const std::string& name : tracks)
                write_wav(lib / (tag + "/" + name), 60);
        }
    }

    void start(std::map<std::string, std::string> extra = {}, std::vector<std::string> args = {})
    {
        if (mpd == nullptr)
            mpd = std::make_unique<Mpd>();
        extra.emplace("XDG_RUNTIME_DIR", run.path());
        extra.emplace("XDG_CONFIG_DIRS", remote_on.dir.path());
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12, extra),
                                   args);
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }

    ran c(const std::string& line)
    {
        return client(run.path(), {"-c", line});
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }
};

void standard(Outside* o)
{
    o->layout({{"Calm", {"alpha.wav", "bravo.wav"}}, {"Jazz", {"charlie.wav", "delta.wav"}}});
}

// With no start-up file vorl listens on no socket; `set remote` typed opens it and closes it.
TEST_F(Outside, TheSocketOpensOnlyWhenAskedFor)
{
    standard(this);
    mpd = std::make_unique<Mpd>();
    t = std::make_unique<Term>(
        program_options(lib.path(), mpd->socket(), 80, 12, {{"XDG_RUNTIME_DIR", run.path()}}));
    ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    ran r = c("status");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("set remote on"), std::string::npos) << r.err;
    t->send(":set remote on\r");
    ASSERT_TRUE(t->wait_text("remote=on")) << t->screen();
    EXPECT_EQ(c("status").status, 0);
    EXPECT_EQ(c("mark Calm").status, 0);
    EXPECT_TRUE(t->wait_for([&] { return t->screen().find("charlie") == std::string::npos; }))
        << t->screen();
    t->send(":set remote off\r");
    ASSERT_TRUE(t->wait_text("remote=off")) << t->screen();
    EXPECT_EQ(c("status").status, 3);
}

// Each line through the socket leaves the screen as the same line typed after ':' does, in a
// second program of its own: the lists, the marks, the panes, the report on the last row.
TEST_F(Outside, EveryCommandThroughTheSocketShowsAsTypedOnTheScreen)
{
    standard(this);
    TempDir lib2, run2;
    for (const char* tag : {"Calm", "Jazz"})
        for (const char* f : {"alpha.wav", "bravo.wav", "charlie.wav", "delta.wav"})
            if ((std::string(tag) == "Calm") == (f[0] == 'a' || f[0] == 'b'))
                write_wav(lib2 / (std::string(tag) + "/" + f), 60);
    start();
    Mpd mpd2;
    Term typed(program_options(lib2.path(), mpd2.socket(), 80, 12,
                               {{"XDG_RUNTIME_DIR", run2.path()}, {"XDG_CONFIG_DIRS", remote_on.dir.path()}}));
    ASSERT_TRUE(typed.wait_text(" Tracks"));
    // Both begin with no pane selected, as a closed command line leaves it.
    ASSERT_EQ(c("select none").status, 0);
    typed.send(":select none\r");

    static const char* const lines[] = {
        "mark Calm", "set counts on", "down", "select tracks", "down", "play",
        "unmark all", "mark Jazz", "set match all", "exclude Calm", "exclude Calm",
        "query Both = Calm or Jazz", "unmark all", "mark Both", "filter char", "filter",
        "volume 40", "pause", "tag -p Favourites", "untag -p Favourites", "help", "close",
        "set shuffle on", "nosuch", "mark Nope", "select tags", "bottom", "toggle",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        c(line);
        typed.send(std::string(":") + line + "\r");
        // The now-playing and status rows hold times of two servers: compared by the song only.
        bool same = t->wait_for([&] {
            typed.wait_for([] { return false; }, 20);
            for (int y = 0; y < t->rows(); y++) {
                if (y == STATUS)
                    continue;
                std::string a = t->row(y), b = typed.row(y);
                if (y == NOW) {
                    a = a.substr(0, 30);
                    b = b.substr(0, 30);
                }
                if (a != b)
                    return false;
            }
            return true;
        });
        EXPECT_TRUE(same) << "through the socket:\n" << t->screen() << "\ntyped:\n"
                          << typed.screen();
    }
    typed.quit_if_running();
}

TEST_F(Outside, ExitStatusesAnswersAndStatus)
{
    layout({{"Calm", {"alpha.wav"}}, {"Jazz", {"alpha.wav"}}, {"Rain \"wet\"", {}}});
    // One song in two tags: the same file.
    std::filesystem::remove(lib / "Jazz/alpha.wav");
    std::filesystem::create_hard_link(lib / "Calm/alpha.wav", lib / "Jazz/alpha.wav");

    ran none = c("status");
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("no vorl is running"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");

    start();
    ran ok = c("mark Calm");
    EXPECT_EQ(ok.status, 0) << ok.err;
    ran bad = c("mark Nope");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Unknown tag: Nope\n");
    EXPECT_TRUE(t->wait_row(LINE, "Unknown tag: Nope"));
    ran usage = c("status --xml");
    EXPECT_EQ(usage.status, 1);

    ran lines = client(run.path(), {"-c", "-"}, "select tracks\nplay\nnosuch\nmark \"Rain \\\"wet\\\"\"\n");
    EXPECT_EQ(lines.status, 1) << lines.err;
    EXPECT_NE(lines.err.find("Unknown command: nosuch"), std::string::npos) << lines.err;
    ASSERT_TRUE(t->wait_for([&] { return t->text(NOW).find("alpha") != std::string::npos; }));

    ran st = c("status");
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(tags_in(st.out), (std::vector<std::string>{"Calm", "Jazz"}));
    for (const char* want : {"state: playing\n", "marked: Calm, Rain \"wet\"\n",
                             "queries: \n", "match: any\n", "continue: off\n", "duration: 60\n"})
        EXPECT_NE(st.out.find(want), std::string::npos) << want << " in\n" << st.out;
    EXPECT_NE(st.out.find("file: " + lib.path() + "/Calm/alpha.wav\n"), std::string::npos)
        << st.out;
    ran js = c("status --json");
    EXPECT_EQ(js.status, 0);
    EXPECT_EQ(std::count(js.out.begin(), js.out.end(), '\n'), 1) << js.out;
    EXPECT_TRUE(js.out.find("\"tags\":[\"Calm\",\"Jazz\"]") != std::string::npos ||
                js.out.find("\"tags\":[\"Jazz\",\"Calm\"]") != std::string::npos)
        << js.out;
    for (const char* want : {"{\"state\":\"playing\",",
                             "\"marked\":[\"Calm\",\"Rain \\\"wet\\\"\"]", "\"duration\":60,"})
        EXPECT_NE(js.out.find(want), std::string::npos) << want << " in " << js.out;

    // A tag edit of the playing song shows in its tags at once.
    ASSERT_EQ(c("tag -p Extra").status, 0);
    EXPECT_EQ(tags_in(c("status").out), (std::vector<std::string>{"Calm", "Extra", "Jazz"}));
    ASSERT_EQ(c("untag -p Jazz").status, 0);
    EXPECT_EQ(tags_in(c("status").out), (std::vector<std::string>{"Calm", "Extra"}));

    // Several lines in order, each answered.
    ran two = client(run.path(), {"-c", "unmark all", "-c", "set continue on"});
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out, "continue=on\n");

    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(sock())) << "the socket goes at exit";
    EXPECT_EQ(c("status").status, 3);
    t.reset();
}

// A second program of the same user leaves the socket to the first; a stale one is replaced;
// --socket gives a second one a socket of its own.
TEST_F(Outside, SecondProgramStaleSocketAndOwnPath)
{
    standard(this);
    make_dirs(run / "vorl");
    chmod((run / "vorl").c_str(), 0755);
    {
        // What a run that ended without removing its socket leaves.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, sock().c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    start();
    EXPECT_EQ(c("mark Calm").status, 0);
    struct stat st;
    ASSERT_EQ(stat((run / "vorl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(sock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Term second(program_options(lib.path(), mpd->socket(), 80, 12, {{"XDG_RUNTIME_DIR", run.path()}, {"XDG_CONFIG_DIRS", remote_on.dir.path()}}));
    EXPECT_TRUE(second.wait_text("another vorl is running")) << second.screen();
    second.quit_if_running();
    EXPECT_TRUE(std::filesystem::exists(sock())) << "the second run left the first one's socket";
    ran st1 = c("status");
    EXPECT_NE(st1.out.find("marked: Calm\n"), std::string::npos) << st1.out;

    std::string own = run / "own.sock";
    Mpd mpd2;
    Term third(program_options(lib.path(), mpd2.socket(), 80, 12, {{"XDG_RUNTIME_DIR", run.path()}, {"XDG_CONFIG_DIRS", remote_on.dir.path()}}),
               {"--socket", own});
    ASSERT_TRUE(third.wait_text(" Tracks"));
    ran st3 = client(run.path(), {"--socket", own, "-c", "status"});
    EXPECT_EQ(st3.status, 0) << st3.err;
    EXPECT_NE(st3.out.find("marked: \n"), std::string::npos) << st3.out;
    third.quit_if_running();
    EXPECT_FALSE(std::filesystem::exists(own));
}

// Another user is refused: by the directory and the socket's modes, and, where those were
// loosened, by the peer's credentials; nothing of theirs runs.
TEST_F(Outside, AnotherUserIsRefused)
{
    ASSERT_EQ(geteuid(), 0u) << "this test runs a client as nobody, so it needs root";
    standard(this);
    chmod(run.path().c_str(), 0755);
    // The build may sit where nobody cannot reach it (under /root): nobody runs a copy.
    std::string copy = run / "vorl-client";
    std::filesystem::copy_file(VORL_BINARY, copy);
    chmod(copy.c_str(), 0755);
    start();
    ran as_nobody = client(run.path(), {"-c", "mark Calm"}, "", NOBODY, copy);
    ASSERT_NE(as_nobody.status, 98) << "nobody could not run " << copy;
    EXPECT_EQ(as_nobody.status, 3) << as_nobody.err;
    // Modes loosened by hand: the credentials still keep them out.
    chmod((run / "vorl").c_str(), 0755);
    chmod(sock().c_str(), 0666);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(99);
        int fd = raw_connect(sock());
        if (fd < 0)
            _exit(98);
        send(fd, "mark Calm\n", 10, MSG_NOSIGNAL);
        std::string got = raw_read(fd);
        _exit(got.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "nobody's line was answered, or it could not connect: " << status;
    ran st = c("status");
    EXPECT_NE(st.out.find("marked: \n"), std::string::npos) << st.out;
}

// Clients that break the bounds are dropped, and neither they nor a crowd slow a key.
TEST_F(Outside, HostileClientsLeaveKeysAnswering)
{
    standard(this);
    start();
    struct rlimit rl = {4096, 4096};
    setrlimit(RLIMIT_NOFILE, &rl);

    // A line of 1 MiB: refused, the connection closed.
    int big = raw_connect(sock());
    ASSERT_GE(big, 0);
    std::thread sender([&] {
        std::string line(1 << 20, 'x');
        line += "\n";
        size_t at = 0;
        while (at < line.size()) {
            ssize_t n = send(big, line.data() + at, line.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
    });
    std::string got = raw_read(big);
    sender.join();
    close(big);
    EXPECT_NE(got.find("Line too long"), std::string::npos) << got.substr(0, 200);

    // 1,000 connections that say nothing; binary garbage; one closing before its answer.
    std::vector<int> crowd;
    // Each connect waits while the backlog is full, until the program takes it.
    for (int i = 0; i < 1000; i++) {
        int fd = raw_connect(sock());
        if (fd >= 0)
            crowd.push_back(fd);
    }
    EXPECT_EQ(crowd.size(), 1000u);
    int junk = raw_connect(sock());
    std::string garbage;
    for (int i = 0; i < 4096; i++)
        garbage += static_cast<char>((i * 7919) % 256);
    garbage += "\n";
    send(junk, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    int rude = raw_connect(sock());
    send(rude, "status\n", 7, MSG_NOSIGNAL);
    close(rude);

    // A key answers while they wait, and so does a line sent a byte at a time.
    t->send(":");
    EXPECT_TRUE(t->wait_row(LINE, ":"));
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_row(LINE, ""));
    int slow = raw_connect(sock());
    for (char ch : std::string("mark Jazz\n")) {
        send(slow, &ch, 1, MSG_NOSIGNAL);
        t->wait_for([] { return false; }, 20);
    }
    EXPECT_EQ(raw_read(slow), "ok\n");
    close(slow);
    std::string junk_answer = raw_read(junk);
    EXPECT_NE(junk_answer.find("fail\n"), std::string::npos);
    close(junk);
    for (int fd : crowd)
        close(fd);
    ran st = c("status");
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_NE(st.out.find("marked: Jazz\n"), std::string::npos) << st.out;

    // One that says nothing is dropped after the timeout.
    int silent = raw_connect(sock());
    struct pollfd p = {silent, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 8000), 1);
    char ch;
    EXPECT_EQ(recv(silent, &ch, 1, 0), 0) << "a silent client is closed";
    close(silent);
}

// watch sends the status at once and on each change of the marks and the song.
TEST_F(Outside, WatchFollowsTheMarksAndTheSong)
{
    standard(this);
    start();
    int fd = raw_connect(sock());
    send(fd, "watch\n", 6, MSG_NOSIGNAL);
    std::string seen;
    auto line_with = [&](const std::string& want) {
        for (int i = 0; i < 50; i++) {
            if (seen.find(want) != std::string::npos)
                return true;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buf[4096];
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return false;
                seen.append(buf, static_cast<size_t>(n));
            }
        }
        return seen.find(want) != std::string::npos;
    };
    EXPECT_TRUE(line_with("> {\"state\":\"stopped\"")) << seen;
    t->send(" "); // the tag key marks the tag under the cursor
    EXPECT_TRUE(line_with("\"marked\":[\"")) << seen;
    c("select tracks");
    c("play");
    EXPECT_TRUE(line_with("\"state\":\"playing\"")) << seen;
    EXPECT_TRUE(line_with("\"file\":\"" + lib.path() + "/Calm/")) << seen;
    close(fd);
}

// The hooks see every change in their environment, never in their text: names that a shell
// would run stay names.
TEST_F(Outside, HooksGetTheDetailsAndRunNoNames)
{
    // One song in two tags whose names a shell would run; the server takes no line break in a
    // path, so the second tag's name holds it.
    layout({{"$(touch pwned1)", {"`touch pwned2`.wav"}}});
    make_dirs(lib / "a\nb $(touch pwned3)");
    std::filesystem::create_hard_link(lib / "$(touch pwned1)/`touch pwned2`.wav",
                                      lib / "a\nb $(touch pwned3)/`touch pwned2`.wav");
    TempDir out;
    std::string rc_dir = out / "config/vorl";
    make_dirs(rc_dir);
    write_file(rc_dir + "/rc",
               "set on_song cd " + out.path() + " && printf '%s|%s|%s\\n' \"$VORL_EVENT\" "
               "\"$VORL_FILE\" \"$VORL_TAGS\" >> songs\n"
               "set on_state cd " + out.path() + " && echo \"$VORL_STATE\" >> states\n");
    start({{"XDG_CONFIG_HOME", out / "config"}});
    EXPECT_EQ(c("mark \"$(touch pwned1)\"").status, 0); // its path is the one listed
    c("select tracks");
    c("play");
    auto file_has = [&](const std::string& name, const std::string& want) {
        return t->wait_for([&] {
            std::ifstream in(out / name);
            std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return s.find(want) != std::string::npos;
        });
    };
    std::string song = lib / "$(touch pwned1)/`touch pwned2`.wav";
    // The tags come in the library's order, which is the file system's.
    EXPECT_TRUE(file_has("songs", "song|" + song + "|$(touch pwned1), a\nb $(touch pwned3)\n") ||
                file_has("songs", "song|" + song + "|a\nb $(touch pwned3), $(touch pwned1)\n"));
    EXPECT_TRUE(file_has("states", "playing\n"));
    c("pause");
    EXPECT_TRUE(file_has("states", "playing\npaused\n"));
    ran st = c("status");
    EXPECT_TRUE(st.out.find("tags: $(touch pwned1), a\\x0ab $(touch pwned3)\n") != std::string::npos ||
                st.out.find("tags: a\\x0ab $(touch pwned3), $(touch pwned1)\n") != std::string::npos)
        << st.out;
    ran js = c("status --json");
    EXPECT_NE(js.out.find("\"a\\u000ab $(touch pwned3)\""), std::string::npos) << js.out;
    for (const std::string& dir : {out.path(), lib.path(), std::filesystem::current_path().string()})
        for (const char* name : {"pwned1", "pwned2", "pwned3"})
            EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << dir << "/" << name;
}

// Once the song's details are read (here, for the columns), status and the hooks carry its
// title, artist and album.
TEST_F(Outside, StatusAndHooksCarryTheSongsDetails)
{
    audio_make(lib / "Jazz/b.flac", AUDIO_FLAC,
               {{"TITLE", {"So What"}}, {"ARTIST", {"Miles Davis"}}, {"ALBUM", {"Kind of Blue"}}},
               30.0);
    mpd = std::make_unique<Mpd>(Mpd::Options{.music_dir = lib.path()});
    TempDir out;
    make_dirs(out / "config/vorl");
    write_file(out / "config/vorl/rc",
               "set columns artist,title\n"
               "set on_song printf '%s|%s|%s\\n' \"$VORL_TITLE\" \"$VORL_ARTIST\" \"$VORL_ALBUM\" >> " +
                   out / "songs" + "\n");
    start({{"XDG_CONFIG_HOME", out / "config"}});
    c("select tracks");
    c("play");
    EXPECT_TRUE(t->wait_for([&] {
        std::ifstream in(out / "songs");
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return s == "So What|Miles Davis|Kind of Blue\n";
    })) << t->screen();
    ran st = c("status");
    for (const char* want : {"title: So What\n", "artist: Miles Davis\n", "album: Kind of Blue\n"})
        EXPECT_NE(st.out.find(want), std::string::npos) << want << " in\n" << st.out;
    EXPECT_NE(c("status --json").out.find("\"title\":\"So What\",\"artist\":\"Miles Davis\""),
              std::string::npos);
}

// A hook that hangs is ended after its time; keys answer meanwhile, and the change that waited
// runs after it.
TEST_F(Outside, AHookThatHangsIsEnded)
{
    standard(this);
    TempDir out;
    start();
    std::string hook = "echo $$ >> " + out / "pids" + "; exec sleep 1000";
    ASSERT_EQ(c("set on_song " + hook).status, 0);
    c("select tracks");
    c("play");
    ASSERT_TRUE(t->wait_for([&] { return std::filesystem::exists(out / "pids") &&
                                          std::filesystem::file_size(out / "pids") > 0; }));
    pid_t first = 0;
    std::ifstream(out / "pids") >> first;
    ASSERT_GT(first, 0);
    c("down");
    c("play"); // waits for the first run
    t->send("?");
    EXPECT_TRUE(t->wait_text("Help")) << t->screen();
    t->send("q");
    EXPECT_TRUE(t->wait_for([&] { return kill(first, 0) != 0; }, 15000)) << "still runs";
    EXPECT_TRUE(t->wait_for([&] {
        std::ifstream in(out / "pids");
        int n = 0;
        pid_t p;
        while (in >> p)
            n++;
        return n == 2;
    }, 5000)) << "the change that waited ran after the hung run";
}

// run gives the paths as arguments, whatever they hold, and the screen back after.
TEST_F(Outside, RunPassesPathsAsArguments)
{
    layout({{"My Tag", {"it's a \"test\" $(x).wav", "plain.wav"}}});
    TempDir out;
    start();
    t->send("\t"); // the track pane
    std::string before = t->screen();
    t->send(":run -l printf '%s\\n' \"$@\" > " + out / "args" + "; test $# = 2\r");
    EXPECT_TRUE(t->wait_row(LINE, "Ran on 2 songs"));
    std::ifstream in(out / "args");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(s.find(lib / "My Tag/it's a \"test\" $(x).wav\n"), std::string::npos) << s;
    EXPECT_NE(s.find(lib / "My Tag/plain.wav\n"), std::string::npos) << s;
    EXPECT_TRUE(t->wait_for([&] { return t->row(0) == std::string(before.substr(0, before.find('\n'))); }));
    t->send(":run exit 3\r");
    EXPECT_TRUE(t->wait_row(LINE, "run: exit status 3"));
    EXPECT_EQ(c("run").status, 1); // its usage
}

} // namespace
} // namespace vorl::test
