// SPDX-License-Identifier: GPL-2.0-or-later
// The real program as one client among others of a real server: a server that goes away and
// comes back, a queue that other clients share, files the server's database does not hold yet,
// seeking, and a server whose queue is full. Each through the real binary in a terminal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "eventually.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {

using Clock = std::chrono::steady_clock;

Term::Options opts_for(const std::string& data, const std::string& host,
                       std::map<std::string, std::string> more = {})
{
    more["VORL_DATA"] = data;
    more["MPD_HOST"] = host;
    return {.cols = 80, .rows = 24, .env = more, .unset = {}, .stderr_tty = false, .binary = ""};
}

// A start-up file of the test's own, in a config directory it hands the terminal.
std::map<std::string, std::string> rc_env(const TempDir& dir, const std::string& lines)
{
    make_dirs(dir / "config/vorl");
    write_file(dir / "config/vorl/rc", lines);
    return {{"XDG_CONFIG_HOME", dir / "config"}};
}

// The uri the server plays, through a connection of the test's own; empty while nothing plays.
std::string server_now_playing(const Mpd& mpd)
{
    return view(mpd.socket()).playing();
}

bool status_says(const Term& t, const std::string& text)
{
    return t.screen().find(text) != std::string::npos;
}

// Moves the track cursor to the track whose name holds text and plays it.
void play_named(Term& t, const std::string& text)
{
    t.send("/" + text);
    t.key(Key::Enter);
    t.key(Key::Enter);
}

// Adds uri to the server's queue through a client connection of the test's own.
void other_client_adds(const Mpd& mpd, const std::string& uri)
{
    conn_ptr c = server_connect(mpd.socket());
    ASSERT_TRUE(mpd_run_add(c.get(), uri.c_str())) << mpd_connection_get_error_message(c.get());
}

} // namespace

// The server goes away while a track plays with continue and reconnect on: vorl stays up, says
// so with the seconds, keeps browsing, answers playback keys "Not connected", and once the
// server is back shows it again and plays what is chosen. Quitting while disconnected ends at
// once with status 0.
TEST(Servers, ReconnectOutlivesTheServer)
{
    static constexpr struct {
        const char* how;
        int gone; // 0: stopped as a service manager does, 1: SIGKILL and the socket
                  // removed, 2: SIGSTOP for longer than the timeout
        bool quit_while_gone;
    } cases[] = {
        {"restarted", 0, false},
        {"killed, its socket removed", 1, false},
        {"hung past the timeout", 2, false},
        {"quit while gone", 1, true},
    };
    TempDir lib;
    write_wav(lib / "tag/one.wav", 60.0);
    write_wav(lib / "tag/two.wav", 60.0);
    Mpd mpd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir home;
        auto env = rc_env(home, "set continue on\nset reconnect on\n");
        env["MPD_TIMEOUT"] = "2";
        Term t(opts_for(lib.path(), mpd.socket(), env));
        ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
        play_named(t, "one");
        ASSERT_TRUE(t.wait_for([&] { return server_now_playing(mpd) != ""; })) << t.screen();
        if (c.gone == 0) {
            mpd.stop_now();
        } else if (c.gone == 1) {
            mpd.kill();
            unlink(mpd.socket().c_str());
        } else {
            kill(mpd.pid(), SIGSTOP);
        }
        ASSERT_TRUE(t.wait_text("Server lost: reconnecting", 8000)) << t.screen() << t.err();
        EXPECT_TRUE(t.wait_text("s)", 3000));
        // Browsing goes on; playback keys say why they do nothing.
        t.send("/two");
        t.key(Key::Enter);
        t.send("t");
        EXPECT_TRUE(t.wait_text("Not connected", 3000)) << t.screen();
        if (c.quit_while_gone) {
            auto t0 = Clock::now();
            t.send("q");
            EXPECT_EQ(t.wait_exit(3000), 0) << t.err();
            std::cout << "quit while disconnected: " << ms_since(t0) << " ms" << std::endl;
            EXPECT_LT(ms_since(t0), 1500);
            mpd.start();
            continue;
        }
        if (c.gone == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            kill(mpd.pid(), SIGCONT);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            mpd.start();
        }
        EXPECT_TRUE(t.wait_for([&] { return !status_says(t, "Server lost"); }, 9000)) << t.screen();
        EXPECT_TRUE(t.running());
        play_named(t, "two");
        EXPECT_TRUE(t.wait_for([&] { return server_now_playing(mpd).ends_with("two.wav"); }))
            << t.screen();
        // Played on: the track after it is queued ahead again.
        EXPECT_TRUE(t.wait_for([&] { return queue_uris(mpd.socket()).size() >= 2; })) << t.screen();
        t.send("q");
        EXPECT_EQ(t.wait_exit(5000), 0) << t.err();
        EXPECT_EQ(t.err(), "");
    }
}

// With queue shared, the queue another client built survives start, a played track and quit,
// and the server plays on after vorl has gone; however many tracks vorl starts, it keeps at most
// 50 of its own behind the current song and never removes another client's.
TEST(Servers, SharedQueueIsLeftToItsOwnersAndStaysBounded)
{
    TempDir lib;
    Mpd::Options o;
    o.music_dir = lib.path();
    for (int i = 0; i < 60; i++)
        write_wav(lib /
                      ("data/tag/t" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".wav"),
                  30.0);
    for (int i = 0; i < 5; i++)
        write_wav(lib / ("theirs/s" + std::to_string(i) + ".wav"), 30.0);
    Mpd mpd(o);
    for (int i = 0; i < 5; i++)
        other_client_adds(mpd, "theirs/s" + std::to_string(i) + ".wav");
    if (HasFatalFailure())
        return;
    const std::vector<std::string> theirs = queue_uris(mpd.socket());
    ASSERT_EQ(theirs.size(), 5u);

    TempDir home;
    Term t(opts_for(lib / "data", mpd.socket(), rc_env(home, "set queue shared\nset sort name\n")));
    ASSERT_TRUE(t.wait_text("t00.wav")) << t.screen();
    EXPECT_EQ(queue_uris(mpd.socket()), theirs) << "start emptied a shared queue";
    t.key(Key::Tab);
    for (int i = 0; i < 60; i++) {
        t.send("/t" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        t.key(Key::Enter);
        t.key(Key::Enter);
        std::string want = "t" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".wav";
        ASSERT_TRUE(t.wait_for([&] { return server_now_playing(mpd).ends_with(want); }))
            << want << "\n"
            << t.screen() << t.err();
    }
    std::vector<std::string> q = queue_uris(mpd.socket());
    size_t ours = 0;
    for (const std::string& uri : q)
        ours += uri.starts_with("data/tag/");
    // 50 behind the current one and the current one: nothing is queued ahead without continue.
    EXPECT_EQ(ours, 51u) << "the queue grew with every track started, or p can no longer go "
                            "back through them";
    for (const std::string& uri : theirs)
        EXPECT_NE(std::find(q.begin(), q.end(), uri), q.end()) << uri << " was removed";
    t.send("q");
    EXPECT_EQ(t.wait_exit(5000), 0) << t.err();
    EXPECT_TRUE(server_now_playing(mpd).ends_with("t59.wav")) << "quit stopped a shared queue";
    EXPECT_EQ(queue_uris(mpd.socket()).size(), q.size()) << "quit touched a shared queue";
}

// The server knows song by its database; a lookup through a connection of the test's own.
bool server_knows(const Mpd& mpd, const std::string& uri)
{
    conn_ptr c = server_connect(mpd.socket());
    bool found = false;
    if (mpd_send_list_meta(c.get(), uri.c_str())) {
        while (struct mpd_song* song = mpd_recv_song(c.get())) {
            found = true;
            mpd_song_free(song);
        }
    }
    mpd_response_finish(c.get());
    mpd_connection_clear_error(c.get());
    return found;
}

// A file in a tag directory inside the server's music directory that the server's database does
// not hold yet plays: after a rescan, which has the server read the changed directory at once, or
// on Enter alone, which asks the server to read the track's directory and plays the track once
// the update is done; the keys go on meanwhile.
TEST(Servers, NewFileInTheMusicDirectoryPlays)
{
    static constexpr struct {
        const char* how;
        bool rescan; // the file comes after vorl started, and :rescan lists it
    } cases[] = {{"after a rescan", true}, {"on Enter alone", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir lib;
        Mpd::Options o;
        o.music_dir = lib.path();
        write_wav(lib / "tag/old.wav", 30.0);
        Mpd mpd(o);
        if (!c.rescan)
            write_wav(lib / "tag/new.wav", 30.0);
        Term t(opts_for(lib.path(), mpd.socket()));
        ASSERT_TRUE(t.wait_text("old.wav")) << t.screen();
        if (c.rescan) {
            write_wav(lib / "tag/new.wav", 30.0);
            t.send(":rescan");
            t.key(Key::Enter);
            ASSERT_TRUE(t.wait_text("new.wav")) << t.screen();
            EXPECT_TRUE(t.wait_for([&] { return server_knows(mpd, "tag/new.wav"); }))
                << "the rescan did not have the server read the directory";
        }
        ASSERT_TRUE(t.wait_text("new.wav")) << t.screen();
        EXPECT_EQ(c.rescan, server_knows(mpd, "tag/new.wav"));
        play_named(t, "new");
        EXPECT_TRUE(t.wait_for([&] { return server_now_playing(mpd) == "tag/new.wav"; }))
            << t.screen() << t.err();
        EXPECT_FALSE(status_says(t, "Playback failed")) << t.screen();
        t.send("q");
        EXPECT_EQ(t.wait_exit(5000), 0);
    }
}

// seek in every form, at both ends, and while nothing plays; the two keys seek by 10 s.
TEST(Servers, SeekTakesEveryForm)
{
    TempDir lib;
    // Longer than the server decodes ahead (its 4 MiB buffer holds some 260 s of these tracks):
    // a song it has decoded to the end it opens again for a seek, and on a busy machine it may
    // then answer nothing until that song has played out.
    write_wav(lib / "tag/long.wav", 300.0);
    Mpd mpd;
    Term t(opts_for(lib.path(), mpd.socket()));
    ASSERT_TRUE(t.wait_text("long.wav")) << t.screen();
    auto seek = [&](const std::string& what) {
        if (what.size() == 1) {
            t.send(what);
        } else {
            t.send(":seek " + what);
            t.key(Key::Enter);
        }
    };
    auto elapsed_near = [&](int want_s) {
        return t.wait_for([&] {
            server_view v = view(mpd.socket());
            int got = static_cast<int>(v.elapsed_ms / 1000);
            return v.state == MPD_STATE_PLAY && got >= want_s && got <= want_s + 3;
        });
    };
    t.send(":seek 10");
    t.key(Key::Enter);
    EXPECT_TRUE(t.wait_text("Seeking failed")) << "while stopped\n" << t.screen();
    t.key(Key::Right);
    t.key(Key::Enter);
    // The server refuses a seek until its decoder has opened the song; no person is that quick.
    ASSERT_TRUE(t.wait_for([&] { return view(mpd.socket()).elapsed_ms > 0; })) << t.screen();
    static constexpr struct {
        const char* what;
        int want_s;
    } cases[] = {
        {"60", 60},      {"+10", 70}, {"-30", 40}, {"25%", 75}, {"1:30", 90},
        {"0:00:50", 50}, {".", 60},   {",", 50},   {"-500", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seek(c.what);
        EXPECT_TRUE(elapsed_near(c.want_s)) << t.screen();
    }
    seek("abc");
    EXPECT_TRUE(t.wait_text("Usage: seek TIME")) << t.screen();
    // Past the end: the next song, and there is none.
    seek("9:00");
    EXPECT_TRUE(t.wait_for([&] { return view(mpd.socket()).state != MPD_STATE_PLAY; }));
    t.send("q");
    EXPECT_EQ(t.wait_exit(5000), 0);
}

// A port that is not a whole number from 1 to 65535 is refused at start, and the server it might
// have reached by wrapping is never sent anything.
TEST(Servers, BadPortIsRefusedBeforeAnythingIsSent)
{
    TempDir lib;
    write_wav(lib / "tag/one.wav", 60.0);
    Mpd::Options o;
    o.tcp_port = 16601;
    Mpd mpd(o);
    other_client_adds(mpd, (lib / "tag/one.wav"));
    {
        conn_ptr c = server_connect(mpd.socket());
        ASSERT_TRUE(mpd_run_play(c.get()));
    }
    for (const char* port : {"82137", "16601abc", "0", "-1", ""}) {
        SCOPED_TRACE(port);
        Term t(opts_for(lib.path(), "127.0.0.1", {{"MPD_PORT", port}}));
        EXPECT_EQ(t.wait_exit(5000), 1);
        EXPECT_NE(t.err().find(std::string("MPD_PORT=") + port + " is not a port"),
                  std::string::npos)
            << t.err();
        server_view v = view(mpd.socket());
        EXPECT_EQ(v.state, MPD_STATE_PLAY);
        EXPECT_EQ(v.queue_len, 1u);
    }
}

// A queue that other clients filled to the server's limit: Enter says so plainly.
TEST(Servers, FullQueueIsNamed)
{
    TempDir lib;
    Mpd::Options o;
    o.music_dir = lib.path();
    o.max_queue = 3;
    for (int i = 0; i < 4; i++)
        write_wav(lib / ("tag/t" + std::to_string(i) + ".wav"), 30.0);
    Mpd mpd(o);
    for (int i = 0; i < 3; i++)
        other_client_adds(mpd, "tag/t" + std::to_string(i) + ".wav");
    TempDir home;
    Term t(opts_for(lib.path(), mpd.socket(), rc_env(home, "set queue shared\n")));
    ASSERT_TRUE(t.wait_text("t3.wav")) << t.screen();
    play_named(t, "t3");
    EXPECT_TRUE(t.wait_text("The server's queue is full")) << t.screen();
    EXPECT_EQ(queue_uris(mpd.socket()).size(), 3u);
}

// Play-on goes on when another client deletes the song queued ahead: the next poll notices and
// queues it again.
TEST(Servers, QueuedAheadDeletedByAnotherClientIsQueuedAgain)
{
    TempDir lib;
    for (const char* n : {"a", "b", "c"})
        write_wav(lib / (std::string("tag/") + n + ".wav"), 60.0);
    Mpd mpd;
    TempDir home;
    Term t(opts_for(lib.path(), mpd.socket(), rc_env(home, "set continue on\nset sort name\n")));
    ASSERT_TRUE(t.wait_text("a.wav")) << t.screen();
    play_named(t, "a.wav");
    ASSERT_TRUE(t.wait_for([&] { return queue_uris(mpd.socket()).size() == 2; })) << t.screen();
    {
        conn_ptr c = server_connect(mpd.socket());
        ASSERT_TRUE(mpd_run_delete(c.get(), 1));
    }
    EXPECT_TRUE(t.wait_for([&] {
        std::vector<std::string> q = queue_uris(mpd.socket());
        return q.size() == 2 && q[1].ends_with("b.wav");
    })) << t.screen();
}

// A long listed run of files the server refuses, worked through by play-on a few a turn: the
// signals and q still end the run at once.
TEST(Servers, SignalsEndARunOfRefusedTracks)
{
    static constexpr struct {
        const char* how;
        const char* key; // through the terminal, or null for the signal
        int sig;
        int status;
    } cases[] = {
        {"SIGTERM", nullptr, SIGTERM, 2},
        {"SIGINT", nullptr, SIGINT, 2},
        {"Ctrl-C key", "\x03", 0, 2},
        {"q", "q", 0, 0},
    };
    TempDir lib;
    write_wav(lib / "tag/a.wav", 2.0);
    for (int i = 0; i < 3000; i++) {
        char name[32];
        snprintf(name, sizeof name, "tag/b%04d.xyz", i);
        write_file(lib / name, "not a song");
    }
    Mpd mpd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir home;
        Term t(
            opts_for(lib.path(), mpd.socket(), rc_env(home, "set continue on\nset sort name\n")));
        ASSERT_TRUE(t.wait_text("a.wav")) << t.screen();
        play_named(t, "a.wav");
        // The song ends and play-on works through the refused files.
        ASSERT_TRUE(t.wait_text("Skipped: b0", 8000)) << t.screen();
        auto t0 = Clock::now();
        if (c.key != nullptr)
            t.send(c.key);
        else
            t.signal(c.sig);
        EXPECT_EQ(t.wait_exit(5000), c.status) << t.err();
        int took = ms_since(t0);
        std::cout << "refused run: " << c.how << " ended it in " << took << " ms" << std::endl;
        EXPECT_LT(took, 1000);
    }
}

// Bursts of n, p, t and Enter with shuffle and repeat on never leave the server stopped with a
// failure: each add is placed relative to the song the server plays when it arrives.
TEST(Servers, BurstsWithShuffleAndRepeatKeepPlaying)
{
    TempDir lib;
    for (const char* n : {"a", "b", "c", "d", "e"})
        write_wav(lib / (std::string("tag/") + n + ".wav"), 60.0);
    Mpd mpd;
    TempDir home;
    Term t(opts_for(lib.path(), mpd.socket(), rc_env(home, "set shuffle on\nset repeat on\n")));
    ASSERT_TRUE(t.wait_text("a.wav")) << t.screen();
    t.key(Key::Tab);
    t.key(Key::Enter);
    ASSERT_TRUE(t.wait_for([&] { return server_now_playing(mpd) != ""; })) << t.screen();
    for (int round = 0; round < 4; round++) {
        t.send("npnntt\r");
        t.key(Key::Down);
        t.send("\rpnpp\rnn\r");
    }
    t.settle(500, 8000);
    EXPECT_TRUE(t.wait_for([&] { return server_now_playing(mpd) != ""; })) << t.screen();
    EXPECT_EQ(t.screen().find("Playback failed"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("Number too large"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("Skipped"), std::string::npos) << t.screen();
}

// A server whose greeting never ends its line: the wait sleeps on the socket rather than
// spinning, and the start gives up as soon as the line cannot be a greeting.
TEST(Servers, EndlessGreetingDoesNotSpin)
{
    TempDir dir;
    write_wav(dir / "data/tag/one.wav", 1.0);
    const std::string path = dir / "sock";
    int lsock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(lsock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(lsock, 4), 0);
    std::atomic<bool> done{false};
    std::thread server([&] {
        int c = accept(lsock, nullptr, nullptr);
        std::string chunk = "OK MPD " + std::string(100, 'x');
        while (c >= 0 && !done && send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (c >= 0)
            close(c);
    });
    {
        Term t(opts_for(dir / "data", path, {{"MPD_TIMEOUT", "5"}}));
        auto t0 = Clock::now();
        EXPECT_EQ(t.wait_exit(8000), 1);
        std::cout << "endless greeting: refused after " << ms_since(t0) << " ms" << std::endl;
        EXPECT_LT(ms_since(t0), 4000) << "waited out the timeout";
        EXPECT_NE(t.err().find("no MPD server answered"), std::string::npos) << t.err();
    }
    done = true;
    shutdown(lsock, SHUT_RDWR);
    close(lsock);
    server.join();
}

} // namespace vorl::test
