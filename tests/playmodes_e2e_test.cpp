// SPDX-License-Identifier: GPL-2.0-or-later
// Playing on through the listed tracks, shuffled and repeating, through the real program against a
// private MPD with tracks of a second each.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// A 80x12 screen: list rows 1..8, the now-playing row 9, the status row 10.
constexpr int NOW = 9, STATUS = 10, TRACKS_X = 25;

class PlayModes : public testing::Test {
  protected:
    TempDir lib;
    TempDir config;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    // One tag of short tracks and a start-up file of settings; the track pane selected.
    void start(const std::vector<std::string>& files, const std::string& rc)
    {
        for (const std::string& f : files) {
            if (f.ends_with(".wav"))
                write_wav(lib / ("tag/" + f), 1.0);
            else
                write_file(lib / ("tag/" + f), "not a sound\n");
        }
        write_file(config / "vorl/rc", rc);
        mpd = std::make_unique<Mpd>();
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                                   {{"XDG_CONFIG_HOME", config.path()}}));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
        t->key(Key::Right);
    }

    void TearDown() override
    {
        if (t != nullptr && t->running()) {
            t->send("q");
            EXPECT_EQ(t->wait_exit(), 0) << t->err();
            expect_stopped_and_empty(mpd->socket());
        }
    }

    // The names in the track pane, top down.
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (int y = 1; y < NOW; y++) {
            std::string name = t->text(y, TRACKS_X);
            if (!name.empty())
                names.push_back(name);
        }
        return names;
    }

    std::string now_playing()
    {
        return t->text(NOW, 1);
    }

    // Waits until the now-playing line reads name, checking on the way that the server's queue
    // never holds more than one song behind its current one. The server's own status says where
    // it is: the screen may show the last song a moment after the server moved on.
    bool plays(const std::string& name, unsigned* started, int timeout_ms = 8000)
    {
        bool ok = t->wait_for(
            [&] {
                if (now_playing() == name)
                    return true;
                conn_ptr c = server_connect(mpd->socket());
                struct mpd_status* s = mpd_run_status(c.get());
                if (s != nullptr) {
                    int pos = mpd_status_get_song_pos(s);
                    unsigned len = mpd_status_get_queue_length(s);
                    mpd_status_free(s);
                    EXPECT_LE(len, static_cast<unsigned>(pos + 2))
                        << "more than one track queued ahead";
                    EXPECT_LE(len, *started + 2) << "a track started that never showed";
                }
                return false;
            },
            timeout_ms);
        if (ok)
            ++*started;
        else
            ADD_FAILURE() << "never played " << name << "\n" << t->screen();
        return ok;
    }
};

TEST_F(PlayModes, ContinuePlaysTheListedTracksThroughThenStops)
{
    start({"a.wav", "b.wav", "c.wav"}, "set continue on\n");
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 3u) << t->screen();
    t->key(Key::Enter); // the first
    unsigned started = 0;
    for (const std::string& name : names) {
        ASSERT_TRUE(plays(name, &started));
        EXPECT_TRUE(t->wait_for([&] { return t->row(STATUS).find("[c]") != std::string::npos; }))
            << t->screen();
    }

    // After the last one playing ends; the cursor stayed on the first row all along.
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_STOP; }, 5000));
    EXPECT_EQ(t->cell(1, TRACKS_X).bg, 4) << t->screen();
    EXPECT_EQ(view(mpd->socket()).queue_len, 3u);
}

TEST_F(PlayModes, WithoutContinueTheEndOfATrackIsTheEnd)
{
    start({"a.wav", "b.wav"}, "");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_PLAY; }));
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_STOP; }, 5000));
    EXPECT_EQ(view(mpd->socket()).queue_len, 1u);
    EXPECT_EQ(now_playing(), listed()[0]) << t->screen() << t->err();
    EXPECT_EQ(t->text(STATUS).find("[c"), std::string::npos);
}

TEST_F(PlayModes, RepeatStartsAgainAndARefusedTrackIsSkipped)
{
    start({"a.wav", "b.wav", "notes.txt"}, "set repeat on\n");
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 3u) << t->screen();
    std::vector<std::string> playable;
    for (const std::string& n : names) {
        if (n != "notes.txt")
            playable.push_back(n);
    }
    // Start on the first playable row.
    if (names[0] == "notes.txt")
        t->key(Key::Down);
    t->key(Key::Enter);
    unsigned started = 0;
    ASSERT_TRUE(plays(playable[0], &started));
    ASSERT_TRUE(plays(playable[1], &started));
    ASSERT_TRUE(plays(playable[0], &started)) << "repeat starts again";
    EXPECT_TRUE(t->wait_for([&] {
        return t->row(STATUS).find("Skipped: notes.txt") != std::string::npos;
    })) << t->screen();
    EXPECT_TRUE(t->wait_for([&] { return t->row(STATUS).find("[cr]") != std::string::npos; }))
        << t->screen();
}

TEST_F(PlayModes, ShufflePlaysEveryTrackOnceARound)
{
    start({"a.wav", "b.wav", "c.wav", "d.wav"}, "set shuffle on\n");
    t->key(Key::Enter);
    std::set<std::string> heard;
    ASSERT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_PLAY; }));
    EXPECT_TRUE(t->wait_for(
        [&] {
            if (!now_playing().empty())
                heard.insert(now_playing());
            return heard.size() == 4 || view(mpd->socket()).state == MPD_STATE_STOP;
        },
        12000))
        << t->screen();
    EXPECT_EQ(heard.size(), 4u);
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_STOP; }, 5000));
    EXPECT_EQ(view(mpd->socket()).queue_len, 4u) << "each track once, then the round is over";
    EXPECT_EQ(now_playing().empty(), false);
}

// The file names in the server's queue, in its order.
std::vector<std::string> queue_names(const Mpd& mpd)
{
    std::vector<std::string> queue;
    conn_ptr c = server_connect(mpd.socket());
    if (c == nullptr || !mpd_send_list_queue_meta(c.get()))
        return queue;
    while (struct mpd_song* song = mpd_recv_song(c.get())) {
        std::string uri = mpd_song_get_uri(song);
        queue.push_back(uri.substr(uri.rfind('/') + 1));
        mpd_song_free(song);
    }
    mpd_response_finish(c.get());
    return queue;
}

TEST_F(PlayModes, ATrackQueuedAheadThatIsNoLongerListedIsReplaced)
{
    write_wav(lib / "one/x1.wav", 5.0);
    write_wav(lib / "one/x2.wav", 5.0);
    write_wav(lib / "two/y1.wav", 5.0);
    write_wav(lib / "two/y2.wav", 5.0);
    start({}, "set continue on\n");
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 4u) << t->screen() << "|" << testing::PrintToString(names);
    t->key(Key::Enter);
    ASSERT_TRUE(t->wait_for([&] { return queue_names(*mpd).size() == 2; }));
    std::string ahead = queue_names(*mpd)[1];
    EXPECT_EQ(ahead, names[1]);

    // Mark the other tag than the one of the track ahead: it is no longer listed.
    std::string other = ahead[0] == 'x' ? "two" : "one";
    t->key(Key::Left);
    if (!t->text(1, 0, 23).ends_with(other))
        t->key(Key::Down);
    t->send(" ");
    ASSERT_TRUE(t->wait_for([&] { return listed().size() == 2; })) << t->screen();
    std::vector<std::string> now = listed();
    EXPECT_TRUE(t->wait_for([&] {
        std::vector<std::string> q = queue_names(*mpd);
        return q.size() == 2 && q[0] == names[0] && (q[1] == now[0] || q[1] == now[1]);
    })) << t->screen();
    EXPECT_NE(queue_names(*mpd)[1], ahead);
}

// At every track change while playing on, the now-playing and status lines go straight from one
// song to the next. The server counts a new song's time from 0 and reports whole seconds rounded,
// so for its first half second (longer on an output that plays in chunks) it has no elapsed
// second yet: that is no reason to blank the status line. The screen is looked at after every read
// of the program's output, and a blank row counts only while the server, asked right after, plays.
TEST_F(PlayModes, TrackChangesNeverBlankTheBottomRows)
{
    start({"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}, "set continue on\n");
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 5u) << t->screen();
    t->key(Key::Enter);
    conn_ptr c = server_connect(mpd->socket());
    Clock::time_point t0 = Clock::now();
    // The first song known: what the screen showed before that was the turn of the key.
    ASSERT_TRUE(t->wait_for([&] { return !t->text(STATUS).empty(); })) << t->screen();
    std::vector<std::string> shown = {now_playing()};
    // Per song of the server's: when a bottom row was first and last seen blank while it played.
    std::map<std::string, std::pair<int, int>> blank;
    std::vector<std::string> blank_songs; // in the order played
    bool done = t->wait_for(
        [&] {
            std::string name = now_playing(), status = t->text(STATUS);
            if (!name.empty() && name != shown.back())
                shown.push_back(name);
            if (!name.empty() && !status.empty())
                return false;
            server_view v = view(c.get());
            if (v.state == MPD_STATE_PLAY) {
                int ms = ms_since(t0);
                std::string song = v.uri.substr(v.uri.rfind('/') + 1);
                auto [at, first] = blank.try_emplace(song, ms, ms);
                if (first)
                    blank_songs.push_back(song);
                at->second.second = ms;
            }
            return v.state == MPD_STATE_STOP;
        },
        15000);
    EXPECT_TRUE(done) << "the last track never ended\n" << t->screen();
    EXPECT_EQ(shown, names) << "each track in turn, each change seen";
    std::string seen;
    for (const std::string& song : blank_songs)
        seen += " " + song + " (" + std::to_string(blank[song].first) + ".." +
                std::to_string(blank[song].second) + " ms)";
    EXPECT_TRUE(blank.empty()) << "a bottom row was blank while the server played:" << seen;
}

} // namespace
} // namespace vorl::test
