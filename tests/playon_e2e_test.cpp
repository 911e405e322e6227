// SPDX-License-Identifier: GPL-2.0-or-later
// Every request the player sends again has an ending: refused files and their directory's update,
// runs of refused tracks, skips in bursts, another client's random order, a server that restarts
// empty or never comes, a small queue. Each through the real binary in a terminal and a real
// server, the server's requests counted from its log where the fault is a loop.
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "../bench/requests.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {

using Clock = std::chrono::steady_clock;

Term::Options opts_for(const std::string& data, const std::string& host, const TempDir& home,
                       const std::string& rc, std::map<std::string, std::string> more = {})
{
    make_dirs(home / "config/vorl");
    write_file(home / "config/vorl/rc", rc);
    more["XDG_CONFIG_HOME"] = home / "config";
    more["VORL_DATA"] = data;
    more["MPD_HOST"] = host;
    return {.cols = 80, .rows = 24, .env = more, .unset = {}, .stderr_tty = false, .binary = ""};
}

std::string playing(const Mpd& mpd)
{
    return view(mpd.socket()).playing();
}

void play_named(Term& t, const std::string& text)
{
    t.send("/" + text);
    t.key(Key::Enter);
    t.key(Key::Enter);
}

// The commands named `what` (e.g. "addid", "update") in the server's log from byte from on.
long commands_named(const Mpd& mpd, std::streamoff from, const std::string& what)
{
    std::ifstream in(mpd.log());
    in.seekg(from);
    std::string line;
    long n = 0;
    while (std::getline(in, line))
        n += line.find("process command \"" + what) != std::string::npos;
    return n;
}

std::string numbered(const char* prefix, int i, const char* ext)
{
    char name[64];
    snprintf(name, sizeof name, "%s%03d%s", prefix, i, ext);
    return name;
}

} // namespace

// A file the server refuses even once its directory has been read again: one update, one try
// after it, then "Playback failed"; with continue and repeat on and only such files listed,
// play-on passes each once and stops. The requests are counted from the server's log.
TEST(PlayOn, RefusedFileIsTriedOnceAfterItsDirectorysUpdate)
{
    static constexpr struct {
        const char* how;
        const char* rc;
        bool only_refused; // every listed file is refused, in two directories
        long updates;      // one a directory
    } cases[] = {
        {"continue off", "set sort name\n", false, 1},
        {"continue and repeat on, only refused files",
         "set sort name\nset continue on\nset repeat on\n", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir lib;
        if (!c.only_refused)
            write_wav(lib / "jazz/a.wav", 30.0);
        write_file(lib / "jazz/notes.txt", "not a song");
        for (int i = 0; c.only_refused && i < 3; i++)
            write_file(lib / numbered("bad/n", i, ".txt"), "not a song either");
        Mpd::Options o;
        o.music_dir = lib.path();
        o.log_requests = true;
        Mpd mpd(o);
        TempDir home;
        Term t(opts_for(lib.path(), mpd.socket(), home, c.rc));
        ASSERT_TRUE(t.wait_text("notes.txt")) << t.screen();
        std::streamoff from = bench::file_size(mpd.log());
        play_named(t, "notes");
        ASSERT_TRUE(t.wait_text("Playback failed", 8000)) << t.screen();
        t.settle(500, 5000);
        std::streamoff mid = bench::file_size(mpd.log());
        long updates = commands_named(mpd, from, "update");
        long adds = commands_named(mpd, from, "addid");
        std::cout << c.how << ": " << updates << " updates, " << adds << " adds" << std::endl;
        EXPECT_EQ(updates, c.updates) << "one update for each directory";
        // Each file at most twice (before and after its directory's update), in each of the
        // forms its path may take on the server: as read, its real path, inside the music
        // directory, and each trailing part of the real path, so as many as the temporary
        // directory is deep.
        std::string real = std::filesystem::canonical(lib / "jazz/notes.txt").string();
        long forms = 3 + std::count(real.begin(), real.end(), '/');
        EXPECT_LE(adds, 2 * forms * (c.only_refused ? 4 : 1)) << "a file tried again and again";
        // And nothing more once it has ended.
        t.settle(1500, 5000);
        EXPECT_EQ(commands_named(mpd, mid, "addid"), 0);
        EXPECT_EQ(commands_named(mpd, mid, "update"), 0);
        EXPECT_NE(view(mpd.socket()).state, MPD_STATE_PLAY);
    }
}

// Play-on through a run of refused files: when the playing song ends before the run is worked
// through, the run goes on and the next track that plays, plays; a run longer than the bound
// stops with a message that says how many were skipped, and the server is then left alone.
TEST(PlayOn, RefusedRunOutlivesTheSongAndEndsAtItsBound)
{
    static constexpr struct {
        int refused;
        bool reaches; // the track after the run plays
    } cases[] = {{300, true}, {600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        TempDir lib;
        write_wav(lib / "t0/p0.wav", 1.0);
        for (int i = 0; i < c.refused; i++)
            write_file(lib / numbered("t1/x", i, ".txt"), "not a song");
        write_wav(lib / "t2/p1.wav", 30.0);
        Mpd::Options o;
        o.log_requests = true;
        Mpd mpd(o);
        TempDir home;
        Term t(opts_for(lib.path(), mpd.socket(), home, "set sort name\nset continue on\n"));
        ASSERT_TRUE(t.wait_text("p0.wav")) << t.screen();
        t.key(Key::Tab);
        t.key(Key::Enter);
        if (c.reaches) {
            EXPECT_TRUE(t.wait_for([&] { return playing(mpd).ends_with("p1.wav"); }, 30000))
                << t.screen();
            EXPECT_EQ(t.screen().find("Playback failed"), std::string::npos) << t.screen();
            continue;
        }
        ASSERT_TRUE(t.wait_text("Skipped 500 tracks in a row", 30000)) << t.screen();
        std::streamoff from = bench::file_size(mpd.log());
        t.settle(1500, 5000);
        EXPECT_EQ(commands_named(mpd, from, "addid"), 0) << "the run went on past its bound";
        EXPECT_EQ(playing(mpd), "");
    }
}

// Without continue the queue keeps 50 of vorl's songs behind the current one, not 51: a song
// ahead that is not there is not counted.
TEST(PlayOn, QueueKeepsFiftyBehind)
{
    TempDir lib;
    for (int i = 0; i < 56; i++)
        write_wav(lib / numbered("tag/t", i, ".wav"), 30.0);
    Mpd mpd;
    TempDir home;
    Term t(opts_for(lib.path(), mpd.socket(), home, "set sort name\n"));
    ASSERT_TRUE(t.wait_text("t000.wav")) << t.screen();
    t.key(Key::Tab);
    for (int i = 0; i < 56; i++) {
        t.key(Key::Enter);
        std::string want = numbered("t", i, ".wav");
        ASSERT_TRUE(t.wait_for([&] { return playing(mpd).ends_with(want); })) << t.screen();
        t.key(Key::Down);
    }
    EXPECT_EQ(queue_uris(mpd.socket()).size(), 51u);
}

// Skips in a burst with continue on land on what play-on queued: the server plays on through
// two quick presses and a held-down n, with repeat on round the list.
TEST(PlayOn, QuickSkipsKeepPlaying)
{
    TempDir lib;
    for (const char* n : {"a", "b", "c", "d", "e"})
        write_wav(lib / (std::string("tag/") + n + ".wav"), 60.0);
    Mpd::Options o;
    o.log_requests = true;
    Mpd mpd(o);
    TempDir home;
    Term t(opts_for(lib.path(), mpd.socket(), home, "set sort name\nset continue on\n"));
    ASSERT_TRUE(t.wait_text("a.wav")) << t.screen();
    play_named(t, "a.wav");
    ASSERT_TRUE(t.wait_for([&] { return queue_uris(mpd.socket()).size() == 2; })) << t.screen();
    t.send("nn");
    EXPECT_TRUE(t.wait_for([&] { return playing(mpd).ends_with("c.wav"); })) << t.screen();
    // Played on: d is queued ahead of c.
    EXPECT_TRUE(t.wait_for([&] { return queue_uris(mpd.socket()).back().ends_with("d.wav"); }))
        << t.screen();
    t.command("set repeat on", "repeat=on");
    std::streamoff from = bench::file_size(mpd.log());
    t.send(std::string(12, 'n'));
    t.settle(500, 8000);
    EXPECT_NE(playing(mpd), "") << t.screen();
    EXPECT_EQ(t.screen().find("failed"), std::string::npos) << t.screen();
    // Each press played the song queued ahead; no `next` ran off the end.
    EXPECT_GE(commands_named(mpd, from, "playid"), 12);
    EXPECT_EQ(commands_named(mpd, from, "next"), 0);
}

// Another client's random order (or shuffle) under a shared queue: the song queued ahead is known
// wherever it stands, and never queued again.
TEST(PlayOn, AnotherClientsRandomOrderQueuesNothingTwice)
{
    TempDir lib;
    Mpd::Options o;
    o.music_dir = lib.path();
    for (const char* n : {"a", "b", "c"})
        write_wav(lib / (std::string("data/tag/") + n + ".wav"), 60.0);
    for (int i = 0; i < 4; i++)
        write_wav(lib / ("theirs/s" + std::to_string(i) + ".wav"), 60.0);
    o.log_requests = true;
    Mpd mpd(o);
    {
        conn_ptr c = server_connect(mpd.socket());
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(mpd_run_add(c.get(), ("theirs/s" + std::to_string(i) + ".wav").c_str()));
    }
    TempDir home;
    Term t(opts_for(lib / "data", mpd.socket(), home,
                    "set sort name\nset continue on\nset queue shared\n"));
    ASSERT_TRUE(t.wait_text("a.wav")) << t.screen();
    play_named(t, "a.wav");
    ASSERT_TRUE(t.wait_for([&] {
        std::vector<std::string> q = queue_uris(mpd.socket());
        return std::count(q.begin(), q.end(), "data/tag/b.wav") == 1;
    })) << t.screen();
    for (bool random : {true, false}) {
        SCOPED_TRACE(random ? "random" : "shuffle");
        {
            conn_ptr c = server_connect(mpd.socket());
            ASSERT_TRUE(random ? mpd_run_random(c.get(), true) : mpd_run_shuffle(c.get()));
        }
        std::streamoff from = bench::file_size(mpd.log());
        t.settle(1000, 5000);
        std::vector<std::string> q = queue_uris(mpd.socket());
        EXPECT_EQ(std::count(q.begin(), q.end(), "data/tag/b.wav"), 1) << q.size() << " songs";
        // Looked up once for each change the server reports, not at every poll.
        EXPECT_LE(commands_named(mpd, from, "playlistid"), 3);
    }
}

// A server restarted without its state file comes back with nothing: with continue on the song
// plays on from where it was; without, the line says what is true.
TEST(PlayOn, ServerRestartedEmpty)
{
    for (bool cont : {true, false}) {
        SCOPED_TRACE(cont ? "continue on" : "continue off");
        TempDir lib;
        write_wav(lib / "tag/a.wav", 120.0);
        Mpd mpd;
        TempDir home;
        Term t(opts_for(lib.path(), mpd.socket(), home,
                        std::string("set reconnect on\n") + (cont ? "set continue on\n" : "")));
        ASSERT_TRUE(t.wait_text("a.wav")) << t.screen();
        play_named(t, "a.wav");
        ASSERT_TRUE(t.wait_for([&] { return view(mpd.socket()).elapsed_ms >= 3000; }, 8000));
        mpd.kill();
        unlink((mpd.socket()).c_str());
        ASSERT_TRUE(t.wait_text("Server lost", 5000)) << t.screen();
        mpd.start();
        if (cont) {
            EXPECT_TRUE(t.wait_for(
                [&] {
                    server_view v = view(mpd.socket());
                    return v.playing().ends_with("a.wav") && v.elapsed_ms >= 3000;
                },
                10000))
                << t.screen();
        } else {
            EXPECT_TRUE(t.wait_text("Server restarted: nothing playing", 10000)) << t.screen();
            EXPECT_EQ(t.row(21).find("a.wav"), std::string::npos) << t.screen();
        }
        t.send("q");
        EXPECT_EQ(t.wait_exit(5000), 0);
    }
}

// Under a shared queue a song another client started is named, and highlighted when listed.
TEST(PlayOn, AnotherClientsSongIsNamed)
{
    TempDir lib;
    Mpd::Options o;
    o.music_dir = lib.path();
    write_wav(lib / "data/tag/a.wav", 60.0);
    write_wav(lib / "data/tag/b.wav", 60.0);
    write_wav(lib / "other/x.wav", 60.0);
    Mpd mpd(o);
    TempDir home;
    Term t(opts_for(lib / "data", mpd.socket(), home, "set sort name\nset queue shared\n"));
    ASSERT_TRUE(t.wait_text("b.wav")) << t.screen();
    const int b_row = 2; // a.wav on row 1, b.wav below it
    Cell before = t.cell(b_row, 25);
    for (const char* uri : {"data/tag/b.wav", "other/x.wav"}) {
        SCOPED_TRACE(uri);
        conn_ptr c = server_connect(mpd.socket());
        int id = mpd_run_add_id(c.get(), uri);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(mpd_run_play_id(c.get(), static_cast<unsigned>(id)));
        std::string name = std::string(uri).substr(std::string(uri).rfind('/') + 1);
        EXPECT_TRUE(t.wait_for([&] { return t.row(21).find(name) != std::string::npos; }))
            << t.screen();
        Cell now = t.cell(b_row, 25);
        bool marked = now.bold != before.bold || now.fg != before.fg || now.bg != before.bg;
        EXPECT_EQ(marked, std::string(uri) == "data/tag/b.wav") << t.screen();
    }
}

// With reconnect on and no server at all, the status line says plainly what to do while vorl
// keeps trying; a server that then accepts but never greets holds no key.
TEST(PlayOn, NoServerWithReconnect)
{
    TempDir lib, dir;
    write_wav(lib / "tag/a.wav", 1.0);
    const std::string path = dir / "sock";
    TempDir home;
    Term::Options opts = opts_for(lib.path(), path, home, "set reconnect on\n");
    opts.cols = 120; // the whole sentence in sight
    Term t(opts);
    ASSERT_TRUE(t.wait_text("No MPD server answered at " + path, 5000)) << t.screen();
    EXPECT_NE(t.screen().find("start one or set MPD_HOST (man vorl, SERVER)"), std::string::npos)
        << t.screen();
    EXPECT_EQ(t.screen().find("Server lost"), std::string::npos) << t.screen();

    // A listener that takes each connection and says nothing.
    int lsock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(lsock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(lsock, 16), 0);
    // Keys typed one at a time over two tries (one every 5 s): each shows at once.
    t.send(":");
    int worst = 0;
    std::string typed;
    for (int i = 0; i < 60; i++) {
        typed += static_cast<char>('a' + i % 26);
        auto t0 = Clock::now();
        t.send(typed.substr(typed.size() - 1));
        ASSERT_TRUE(t.wait_for([&] { return t.row(23).find(typed) != std::string::npos; }, 3000))
            << t.screen();
        worst = std::max(
            worst,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the typist's pace
    }
    std::cout << "silent server: slowest key " << worst << " ms" << std::endl;
    EXPECT_LT(worst, 600) << "a try held the loop";
    t.key(Key::Escape);
    t.send("q");
    EXPECT_EQ(t.wait_exit(5000), 0);
    close(lsock);
}

// In vorl's own queue, a server whose queue limit is small: vorl's oldest songs make room.
TEST(PlayOn, SmallServerQueueMakesRoomInOwnQueue)
{
    TempDir lib;
    Mpd::Options o;
    o.max_queue = 3;
    for (int i = 0; i < 6; i++)
        write_wav(lib / numbered("tag/t", i, ".wav"), 30.0);
    Mpd mpd(o);
    TempDir home;
    Term t(opts_for(lib.path(), mpd.socket(), home, "set sort name\nset continue on\n"));
    ASSERT_TRUE(t.wait_text("t000.wav")) << t.screen();
    t.key(Key::Tab);
    for (int i = 0; i < 6; i++) {
        t.key(Key::Enter);
        std::string want = numbered("t", i, ".wav");
        ASSERT_TRUE(t.wait_for([&] { return playing(mpd).ends_with(want); })) << t.screen();
        t.key(Key::Down);
    }
    EXPECT_EQ(t.screen().find("queue is full"), std::string::npos) << t.screen();
    EXPECT_LE(queue_uris(mpd.socket()).size(), 3u);
}

} // namespace vorl::test
