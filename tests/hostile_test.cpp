// SPDX-License-Identifier: GPL-2.0-or-later
// The real program used as a hostile or careless user would, against real servers: names that
// would smuggle commands to the server, long paths, the terminal's signal keys and stray signals,
// input that is not a terminal, terminals without colours or cursor motion, and a server that
// hangs. Every run must end the way the program promises, with the terminal in its normal modes,
// and the server must never be sent a command the program did not mean.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "assertion.h"
#include "eventually.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {


std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Term::Options run_opts(const std::string& data, const std::string& host, int cols = 80,
                       std::map<std::string, std::string> more = {})
{
    more["VORL_DATA"] = data;
    more["MPD_HOST"] = host;
    return {.cols = cols, .rows = 24, .env = more, .unset = {}, .stderr_tty = false, .binary = ""};
}

// What the server reports now, through a connection of the test's own.
server_view server_now(const Mpd& mpd)
{
    return view(mpd.socket());
}

// The status line (the bottom pane's second row) of a 24-row terminal.
std::string status_row(const Term& t)
{
    return t.row(21 + 1);
}

// Moves the track cursor to the first track whose name holds text (a search) and plays it.
void play_named(Term& t, const std::string& text)
{
    t.send("/" + text);
    t.key(Key::Enter);
    t.key(Key::Enter);
}

// The terminal is given back as a shell expects it: the normal screen, the cursor shown, and its
// modes (echo, canonical input, signal keys) as they were when it opened.
void expect_terminal_back(const Term& t)
{
    EXPECT_FALSE(t.altscreen());
    const std::string& raw = t.raw();
    size_t hidden = raw.rfind("\x1b[?25l"), shown = raw.rfind("\x1b[?25h");
    EXPECT_TRUE(hidden == std::string::npos || (shown != std::string::npos && shown > hidden))
        << "the cursor is left hidden";
    EXPECT_TRUE(t.modes_as_opened()) << "the terminal is left in the program's modes";
}

// Tab to the track pane, Enter on its first track, and wait until the server plays it.
void play_first(Term& t, const Mpd& mpd)
{
    t.key(Key::Tab);
    t.key(Key::Enter);
    ASSERT_TRUE(t.wait_for([&] { return server_now(mpd).state == MPD_STATE_PLAY; }))
        << t.screen() << t.err();
}

// The server stopped (SIGSTOP) for as long as the object lives: it takes requests into its socket
// and answers none, and never closes the connection.
class Stopped {
  public:
    explicit Stopped(const Mpd& mpd) : pid_(mpd.pid())
    {
        kill(pid_, SIGSTOP);
    }
    ~Stopped()
    {
        resume();
    }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    void resume()
    {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
        pid_ = -1;
    }

  private:
    pid_t pid_;
};

const char* const not_answering = "Server not answering";

bool status_says(const Term& t, const std::string& text)
{
    return status_row(t).find(text) != std::string::npos;
}

} // namespace

// A file or tag name holding a line break would end the request to the server there, and the
// rest would run as commands of its own: set the volume, shut the server down. Such a track is
// listed, and playing it is refused with a message before anything is sent: the track playing
// before plays on, at its volume, and the server's log shows no request it did not understand.
TEST(Hostile, NamesWithLineBreaksAreNeverSent)
{
    static constexpr struct {
        const char* path; // in the data directory
        const char* shown;
    } cases[] = {
        {"plain/a\nsetvol 7\nx.wav", "asetvol7x.wav"},
        {"plain/b\rsetvol 9\rx.wav", "bsetvol9x.wav"},
        {"Evil\nkill\n/intag.wav", "intag.wav"},
        {"Evil\rkill\r/incrtag.wav", "incrtag.wav"},
    };
    TempDir lib;
    write_wav(lib / "plain/good.wav", 30.0);
    for (const auto& c : cases)
        write_wav(lib / c.path, 30.0);
    // A music directory of the server's own: every track is played by its absolute path.
    Mpd mpd;
    Term t(run_opts(lib.path(), mpd.socket(), 160));
    ASSERT_TRUE(t.wait_text("good.wav")) << t.screen();
    for (const auto& c : cases)
        EXPECT_NE(t.screen().find(c.shown), std::string::npos) << "not listed: " << c.shown;

    play_named(t, "good");
    ASSERT_TRUE(t.wait_for([&] {
        server_view v = server_now(mpd);
        return v.state == MPD_STATE_PLAY && v.uri == lib / "plain/good.wav";
    })) << t.screen();
    const int volume = server_now(mpd).volume;
    const std::string log_before = file_text(mpd.log());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        play_named(t, c.shown);
        std::string message = std::string("Cannot play ") + c.shown + ": its path holds a line break";
        ASSERT_TRUE(t.wait_for([&] { return status_row(t).find(message) != std::string::npos; }))
            << t.screen() << t.err();
        // The shown track is still the one the server plays.
        EXPECT_EQ(t.row(21).substr(0, 9), " good.wav");
        server_view v = server_now(mpd);
        EXPECT_EQ(v.state, MPD_STATE_PLAY);
        EXPECT_EQ(v.uri, lib / "plain/good.wav");
        EXPECT_EQ(v.volume, volume);
        EXPECT_EQ(v.queue_len, 1u);
    }
    EXPECT_EQ(file_text(mpd.log()).substr(log_before.size()), "");

    // The run goes on: the poll still works, and quitting leaves the server stopped and empty.
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.err();
    EXPECT_EQ(t.err(), "");
    expect_stopped_and_empty(mpd.socket());
}

// Long paths, in a deep data directory (each component is limited to 255 bytes). One of 4,000
// bytes is carried whole: the server plays that file and the poll reads its name back. The poll
// reads the name as one line, and libmpdclient cannot read a line longer than its 4 KiB buffer
// (with an existing file of 4,088 bytes the run used to end on "status != NULL", the server left
// playing): a longer path is refused before anything is sent.
TEST(Hostile, LongPaths)
{
    static constexpr struct {
        size_t len;
        bool plays;
    } cases[] = {{4000, true}, {4080, true}, {4081, false}, {4093, false}};
    Mpd mpd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        TempDir tmp;
        std::string data = tmp.path();
        const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789.wav";
        const size_t data_len = c.len - std::string("/tag/").size() - name.size();
        while (data.size() + 201 < data_len)
            data += "/" + std::string(200, 'd');
        data += "/" + std::string(data_len - data.size() - 1, 'e');
        std::string path = data + "/tag/" + name;
        ASSERT_EQ(path.size(), c.len);
        write_wav(path, 30.0);

        const std::string log_before = file_text(mpd.log());
        Term t(run_opts(data, mpd.socket(), 160));
        ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
        t.key(Key::Tab);
        t.key(Key::Enter);
        if (c.plays) {
            ASSERT_TRUE(t.wait_for([&] {
                server_view v = server_now(mpd);
                return v.state == MPD_STATE_PLAY && v.uri == path;
            })) << t.screen() << t.err();
            ASSERT_TRUE(t.wait_for([&] { return status_row(t).rfind("> 00:", 0) == 0; }))
                << t.screen();
        } else {
            std::string message = "Cannot play " + name + ": its path is too long";
            ASSERT_TRUE(t.wait_for([&] { return status_row(t).find(message) != std::string::npos; }))
                << t.screen() << t.err();
            server_view v = server_now(mpd);
            EXPECT_EQ(v.state, MPD_STATE_STOP);
            EXPECT_EQ(v.queue_len, 0u);
        }
        EXPECT_EQ(server_now(mpd).volume, 100);
        EXPECT_EQ(file_text(mpd.log()).substr(log_before.size()), "");
        t.send("q");
        EXPECT_EQ(t.wait_exit(), 0) << t.err();
        expect_stopped_and_empty(mpd.socket());
    }
}

// While the program runs the terminal's signal keys are live. Each key and each signal that a
// terminal or a desktop sends to end a program ends the run the same orderly way: status 2, the
// terminal given back, the server stopped and emptied. (Ctrl-Z and fg, and resizing, go on.)
TEST(Hostile, SignalsAndSignalKeysEndTheRunInOrder)
{
    static constexpr struct {
        const char* how;
        const char* key; // sent through the terminal, or null
        int sig;         // sent to the program, or 0; neither: the terminal is closed
    } ends[] = {
        {"Ctrl-\\ key", "\x1c", 0}, {"SIGQUIT", nullptr, SIGQUIT}, {"Ctrl-C key", "\x03", 0},
        {"SIGINT", nullptr, SIGINT},   {"SIGTERM", nullptr, SIGTERM}, {"SIGHUP", nullptr, SIGHUP},
        {"terminal closed", nullptr, 0},
    };
    TempDir lib;
    write_wav(lib / "tag/one.wav", 30.0);
    Mpd mpd;
    for (const auto& e : ends) {
        SCOPED_TRACE(e.how);
        Term t(run_opts(lib.path(), mpd.socket()));
        ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
        EXPECT_FALSE(t.modes_as_opened()); // the check below means something
        play_first(t, mpd);
        if (HasFatalFailure())
            return;
        if (e.key != nullptr)
            t.send(e.key);
        else if (e.sig != 0)
            t.signal(e.sig);
        else
            t.hangup();
        EXPECT_EQ(t.wait_exit(), 2) << t.err();
        EXPECT_EQ(t.err(), "");
        if (e.key != nullptr || e.sig != 0)
            expect_terminal_back(t);
        expect_stopped_and_empty(mpd.socket());
    }
}

// Start-up refuses what it cannot work with, before it touches the terminal or the server: input
// that is not a terminal (every key wait would return at once, for ever: a runaway client), and a
// terminal type that cannot move the cursor (a blank screen that still plays) or is not known.
// One line on standard error, status 1, nothing written to the terminal, and the server, playing
// a song of another client's, plays on.
TEST(Hostile, StartUpRefusesInputAndTerminalsItCannotWorkWith)
{
    static constexpr struct {
        const char* how;
        const char* input; // the shell's redirection of standard input, or empty
        const char* term;  // TERM, or null to leave it unset
        const char* message;
    } cases[] = {
        {"input from /dev/null", "</dev/null", "xterm-256color",
         "vorl: standard input is not a terminal"},
        {"input closed", "<&-", "xterm-256color", "vorl: standard input is not a terminal"},
        {"input from a file", "<keys", "xterm-256color", "vorl: standard input is not a terminal"},
        {"TERM=dumb", "", "dumb", "vorl: terminal type dumb cannot move the cursor"},
        {"unknown TERM", "", "no-such-terminal", "vorl: terminal type no-such-terminal is not known"},
        {"TERM unset", "", nullptr, "vorl: TERM is not set"},
    };
    TempDir lib, bin;
    write_wav(lib / "tag/one.wav", 30.0);
    write_wav(bin / "other.wav", 30.0);
    write_file(bin / "keys", "q\n:save\n");
    Mpd mpd;
    conn_ptr other(mpd.connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(mpd_run_clear(other.get()));
        ASSERT_TRUE(mpd_run_add(other.get(), (bin / "other.wav").c_str()));
        ASSERT_TRUE(mpd_run_play(other.get()));
        std::string script = bin / "run";
        write_file(script, std::string("#!/bin/sh\ncd '") + bin.path() + "' && exec '" +
                               VORL_BINARY + "' " + c.input + "\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        Term::Options opts = run_opts(lib.path(), mpd.socket());
        opts.binary = script;
        if (c.term != nullptr)
            opts.env["TERM"] = c.term;
        else
            opts.unset = {"TERM"};
        Term t(opts);
        EXPECT_EQ(t.wait_exit(), 1);
        EXPECT_EQ(t.err(), std::string(c.message) + "\n");
        EXPECT_EQ(t.raw(), "");
        server_view v = view(other.get());
        EXPECT_EQ(v.state, MPD_STATE_PLAY);
        EXPECT_EQ(v.uri, bin / "other.wav");
        EXPECT_EQ(v.queue_len, 1u);
    }
}

// Terminals without colours: the styles fall back to attributes that keep every distinction. The
// selected pane's title and its cursor row stand out in reverse video, marked tags and the
// current track are bold, the cursor on a marked row is both; no cell has a colour.
TEST(Hostile, TerminalsWithoutColoursShowTheCursorAndMarksByAttributes)
{
    TempDir lib;
    for (const char* path : {"jazz/j1.wav", "jazz/j2.wav", "rock/r1.wav", "rock/r2.wav"})
        write_wav(lib / path, 30.0);
    Mpd mpd;
    for (const char* type : {"vt100", "xterm-mono"}) {
        SCOPED_TRACE(type);
        Term t(run_opts(lib.path(), mpd.socket(), 80, {{"TERM", type}}));
        ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
        // The cells from x0 to x1 of row y all have (or all lack) reverse video and bold.
        auto cells = [&](int y, int x0, int x1, bool reverse, bool bold) {
            for (int x = x0; x < x1; x++) {
                Cell c = t.cell(y, x);
                if (c.reverse != reverse || c.bold != bold || c.fg != -1 || c.bg != -1)
                    return false;
            }
            return true;
        };
        const int tags = 24, tracks = 25; // the tag pane's width, the track pane's first column
        auto settled = [&](const std::function<bool()>& pred) {
            return t.wait_for(pred) && (t.settle(100), pred());
        };
        EXPECT_TRUE(settled([&] {
            return cells(0, 0, tags, true, true) && cells(0, tracks, 80, false, true) &&
                   cells(1, 0, tags, true, false) && cells(2, 0, tags, false, false) &&
                   cells(1, tracks, 80, false, false);
        })) << "tag pane selected, cursor on the first tag\n" << t.screen();

        t.send(" "); // mark the first tag
        EXPECT_TRUE(settled([&] { return cells(1, 0, tags, true, true); }))
            << "cursor on a marked tag";
        t.key(Key::Down);
        EXPECT_TRUE(settled([&] {
            return cells(1, 0, tags, false, true) && cells(2, 0, tags, true, false);
        })) << "the marked tag, and the cursor below it";

        t.key(Key::Tab);
        EXPECT_TRUE(settled([&] {
            return cells(0, 0, tags, false, true) && cells(0, tracks, 80, true, true) &&
                   cells(1, 0, tags, false, true) && cells(2, 0, tags, false, false) &&
                   cells(1, tracks, 80, true, false) && cells(2, tracks, 80, false, false);
        })) << "track pane selected";
        t.key(Key::Enter);
        EXPECT_TRUE(settled([&] { return cells(1, tracks, 80, true, true); }))
            << "cursor on the current track";
        t.key(Key::Down);
        EXPECT_TRUE(settled([&] {
            return cells(1, tracks, 80, false, true) && cells(2, tracks, 80, true, false);
        })) << "the current track, and the cursor below it";

        t.send("q");
        EXPECT_EQ(t.wait_exit(), 0) << t.err();
        expect_terminal_back(t);
    }
}

// A server that hangs (stopped with SIGSTOP), with the default timeout of 30 s. After a second
// without an answer the status line says so, and q, the Ctrl-C key and SIGTERM end the run at
// once: status 0 for q, 2 for the signals, the terminal given back. The hung server cannot be
// stopped or emptied, so it is left alone: once it runs again it still plays. A signal in the
// first second of the wait gives a server that is only slow the rest of that second to answer.
TEST(Hostile, HungServerLetsQAndSignalsEndTheRun)
{
    static constexpr struct {
        const char* how;
        const char* key; // through the terminal, or null for the signal
        int sig;
        int status;
        bool after_notice; // act once the status line says the server is not answering
        int bound_ms;      // the run ends within this long of the key or signal
    } cases[] = {
        {"q", "q", 0, 0, true, 2000},
        {"Ctrl-C key", "\x03", 0, 2, true, 2000},
        {"SIGTERM", nullptr, SIGTERM, 2, true, 2000},
        {"SIGINT in the first second", nullptr, SIGINT, 2, false, 3000},
    };
    TempDir lib;
    write_wav(lib / "tag/one.wav", 60.0);
    Mpd mpd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Term t(run_opts(lib.path(), mpd.socket()));
        ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
        play_first(t, mpd);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(t.wait_for([&] { return status_row(t).rfind("> 00:", 0) == 0; }));
        Stopped stopped(mpd);
        auto t0 = Clock::now();
        int notice_ms = -1;
        if (c.after_notice) {
            ASSERT_TRUE(t.wait_for([&] { return status_says(t, not_answering); })) << t.screen();
            notice_ms = ms_since(t0);
            EXPECT_GE(notice_ms, 900);
        }
        auto t1 = Clock::now();
        if (c.key != nullptr)
            t.send(c.key);
        else
            t.signal(c.sig);
        EXPECT_EQ(t.wait_exit(5000), c.status) << t.err();
        int took = ms_since(t1);
        EXPECT_LT(took, c.bound_ms);
        std::cout << "hung server: " << c.how << " ended the run in " << took << " ms";
        if (notice_ms >= 0)
            std::cout << " (\"" << not_answering << "\" after " << notice_ms << " ms)";
        std::cout << std::endl;
        EXPECT_EQ(t.err(), "");
        expect_terminal_back(t);
        stopped.resume();
        EXPECT_TRUE(eventually([&] {
            server_view v = server_now(mpd);
            return v.state == MPD_STATE_PLAY && v.queue_len == 1;
        })) << "the hung server was not left alone";
    }
}

// A command typed while the server is not answering waits for it: once the server runs again it
// is carried out, and the notice goes. A key typed while it waits gives it up instead, so that
// the key is taken at once: the command is never sent, and fails. Quitting then leaves the server
// stopped and empty, as at every end with a server that answers.
TEST(Hostile, HungServerThatRunsAgain)
{
    TempDir lib;
    write_wav(lib / "tag/one.wav", 60.0);
    Mpd mpd;
    Term t(run_opts(lib.path(), mpd.socket()));
    ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
    play_first(t, mpd);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(t.wait_for([&] { return status_says(t, "vol: 100%"); })) << t.screen();

    {
        // Typed at once: the command waits for the server from before the status line says
        // anything, and it is said all the same.
        Stopped stopped(mpd);
        t.send("-");
        EXPECT_TRUE(t.wait_for([&] { return status_says(t, not_answering); })) << t.screen();
    }
    EXPECT_TRUE(t.wait_for([&] { return status_says(t, "vol: 95%"); })) << t.screen();
    EXPECT_FALSE(status_says(t, not_answering));
    EXPECT_EQ(server_now(mpd).volume, 95);

    {
        Stopped stopped(mpd);
        ASSERT_TRUE(t.wait_for([&] { return status_says(t, not_answering); })) << t.screen();
        t.send("-");
        t.settle(300);
        t.key(Key::Down); // gives the waiting command up
        t.settle(300);
        EXPECT_TRUE(t.running());
    }
    EXPECT_TRUE(t.wait_for([&] { return status_says(t, "Setting volume failed"); }))
        << t.screen();
    EXPECT_TRUE(status_says(t, "vol: 95%"));
    EXPECT_EQ(server_now(mpd).volume, 95);

    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.err();
    expect_terminal_back(t);
    expect_stopped_and_empty(mpd.socket());
}

// MPD_TIMEOUT keeps its meaning: a server that has not answered for that long ends the run as a
// lost one does, "Assertion failed player.cpp:N (status != NULL)", status 1, the terminal given
// back; the status line said it was not answering before that.
TEST(Hostile, HungServerPastTheTimeoutEndsTheRun)
{
    TempDir lib;
    write_wav(lib / "tag/one.wav", 60.0);
    Mpd mpd;
    Term t(run_opts(lib.path(), mpd.socket(), 80, {{"MPD_TIMEOUT", "2"}}));
    ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
    play_first(t, mpd);
    if (HasFatalFailure())
        return;
    Stopped stopped(mpd);
    auto t0 = Clock::now();
    EXPECT_TRUE(t.wait_for([&] { return status_says(t, not_answering); })) << t.screen();
    EXPECT_EQ(t.wait_exit(8000), 1);
    int took = ms_since(t0);
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 4000);
    EXPECT_TRUE(std::regex_match(
        t.err(), std::regex(noted("vorl: the MPD server at " + mpd.socket() + " stopped answering",
                                  assertion_message("player.cpp", "status != NULL")),
                            std::regex::extended)))
        << t.err();
    expect_terminal_back(t);
}

// A server that takes the connection but never greets, with the default timeout: the screen is
// up, and a signal (a signal key among them) ends the run at once with the terminal given back.
TEST(Hostile, SilentServerLetsSignalsEndTheStartUp)
{
    static constexpr struct {
        const char* how;
        const char* key;
        int sig;
    } cases[] = {
        {"SIGINT", nullptr, SIGINT},
        {"Ctrl-C key", "\x03", 0},
        {"SIGTERM", nullptr, SIGTERM},
        {"Ctrl-\\ key", "\x1c", 0},
    };
    TempDir lib;
    write_wav(lib / "tag/one.wav", 60.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir dir;
        std::string path = dir / "socket";
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        Term t(run_opts(lib.path(), path));
        // The connection waits in the listening queue: the greeting never comes.
        ASSERT_TRUE(t.wait_for([&] {
            struct pollfd p = {listener, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        }));
        t.settle(100);
        auto t1 = Clock::now();
        if (c.key != nullptr)
            t.send(c.key);
        else
            t.signal(c.sig);
        EXPECT_EQ(t.wait_exit(5000), 2) << t.err();
        int took = ms_since(t1);
        EXPECT_LT(took, 2000);
        std::cout << "silent server: " << c.how << " ended the start-up in " << took << " ms"
                  << std::endl;
        EXPECT_EQ(t.err(), "");
        expect_terminal_back(t);
        close(listener);
    }
}


// A mouse report cut short (a terminal that drops bytes, a slow link, a hostile paste) is dropped
// once its bytes stop coming, as an escape sequence that times out is: the program goes on
// polling and drawing, and a signal or the Ctrl-C key still ends the run at once. Both forms of
// report, each under the terminal type whose description names it.
TEST(Hostile, CutShortMouseReportsAreDropped)
{
    static constexpr struct {
        const char* term;
        const char* report; // its first bytes only
        const char* key;    // what ends the run: a key sent, or else SIGTERM
    } cases[] = {
        {"screen", "\x1b[M ", nullptr},
        {"screen", "\x1b[M", "\x03"},
        {"xterm-256color", "\x1b[<0;5", nullptr},
        {"xterm-256color", "\x1b[<0;5;", "\x03"},
    };
    TempDir lib;
    write_wav(lib / "tag/one.wav", 30.0);
    write_wav(lib / "tag/two.wav", 30.0);
    Mpd mpd;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + (c.key != nullptr ? ", Ctrl-C key" : ", SIGTERM"));
        Term t(run_opts(lib.path(), mpd.socket(), 80, {{"TERM", c.term}}));
        ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
        t.send(":set mouse on");
        t.key(Key::Enter);
        ASSERT_TRUE(t.wait_text("mouse=on")) << t.screen();
        t.key(Key::Tab); // the command line left no pane selected: the tag pane first
        play_first(t, mpd);
        if (HasFatalFailure())
            return;
        t.send(c.report);
        // The status line's elapsed time goes on ticking: the loop polls and draws.
        std::string before = status_row(t);
        EXPECT_TRUE(t.wait_for([&] { return status_row(t) != before; }, 3000)) << t.screen();
        // A click still works afterwards: the report's first bytes did not swallow it. The
        // double click goes to the track that does not play, whichever the list shows first.
        std::string other = server_now(mpd).uri.ends_with("/one.wav") ? "two.wav" : "one.wav";
        int row = -1;
        for (int y = 1; y < t.rows(); y++) {
            if (t.row(y).find(other) != std::string::npos)
                row = y;
        }
        ASSERT_GT(row, 0) << t.screen();
        t.click(t.row(row).find(other), row);
        t.click(t.row(row).find(other), row);
        EXPECT_TRUE(t.wait_for([&] { return server_now(mpd).uri.ends_with("/" + other); }))
            << other << "\n"
            << t.screen();
        t.send(c.report);
        auto sent = std::chrono::steady_clock::now();
        if (c.key != nullptr)
            t.send(c.key);
        else
            t.signal(SIGTERM);
        EXPECT_EQ(t.wait_exit(2000), 2) << t.err();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
        EXPECT_EQ(t.err(), "");
        expect_terminal_back(t);
        expect_stopped_and_empty(mpd.socket());
    }
}

} // namespace vorl::test
