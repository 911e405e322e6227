// SPDX-License-Identifier: GPL-2.0-or-later
// Playing on through the listed tracks, shuffled and repeating, through the real program against a
// private MPD. The tracks are long, and the test ends each one itself (a seek to just before its
// end, from which the server goes on as at any end) once it has seen what it looks for: on a
// busy machine a track of a second can end before the screen or the test has caught up with it.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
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

    // One tag of tracks and a start-up file of settings; the track pane selected.
    void start(const std::vector<std::string>& files, const std::string& rc)
    {
        for (const std::string& f : files) {
            if (f.ends_with(".wav"))
                write_wav(lib / ("tag/" + f));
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

    // Where the server's current song stands in its queue (-1: none) and the queue's length.
    std::pair<int, unsigned> queue_place()
    {
        conn_ptr c = server_connect(mpd->socket());
        struct mpd_status* s = mpd_run_status(c.get());
        if (s == nullptr)
            return {-1, 0};
        std::pair<int, unsigned> place = {mpd_status_get_song_pos(s),
                                          mpd_status_get_queue_length(s)};
        mpd_status_free(s);
        return place;
    }

    // Waits until the now-playing line reads name, checking on the way that the server's queue
    // never holds more than one song behind its current one. The server's own status says where
    // it is: the screen may show the last song a moment after the server moved on.
    bool plays(const std::string& name, unsigned* started)
    {
        bool ok = t->wait_for([&] {
            if (now_playing() == name)
                return true;
            auto [pos, len] = queue_place();
            if (pos >= 0) {
                EXPECT_LE(len, static_cast<unsigned>(pos + 2))
                    << "more than one track queued ahead";
                EXPECT_LE(len, *started + 2) << "a track started that never showed";
            }
            return false;
        });
        if (ok)
            ++*started;
        else
            ADD_FAILURE() << "never played " << name << "\n" << t->screen();
        return ok;
    }

    // Waits until the server holds a song queued right behind the one it plays.
    bool queued_ahead()
    {
        bool ok = t->wait_for([&] {
            auto [pos, len] = queue_place();
            return pos >= 0 && len == static_cast<unsigned>(pos + 2);
        });
        if (!ok)
            ADD_FAILURE() << "nothing queued ahead\n" << t->screen();
        return ok;
    }

    // Ends the song the server plays: a seek to just before its end, so that the server goes on
    // (or stops) as at the end of any song. The server takes a seek once its decoder has opened
    // the song, which the elapsed time shows.
    void end_song()
    {
        conn_ptr c = server_connect(mpd->socket());
        unsigned total_s = 0;
        ASSERT_TRUE(eventually([&] {
            struct mpd_status* s = mpd_run_status(c.get());
            if (s == nullptr)
                return false;
            bool opened = mpd_status_get_elapsed_ms(s) > 0;
            total_s = mpd_status_get_total_time(s);
            mpd_status_free(s);
            return opened && total_s > 1;
        })) << "the song never started";
        ASSERT_TRUE(mpd_run_seek_current(c.get(), static_cast<float>(total_s) - 0.5f, false))
            << mpd_connection_get_error_message(c.get());
    }
};

TEST_F(PlayModes, ContinuePlaysTheListedTracksThroughThenStops)
{
    start({"a.wav", "b.wav", "c.wav"}, "set continue on\n");
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 3u) << t->screen();
    t->key(Key::Enter); // the first
    unsigned started = 0;
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_TRUE(plays(names[i], &started));
        EXPECT_TRUE(t->wait_for([&] { return t->row(STATUS).find("[c]") != std::string::npos; }))
            << t->screen();
        if (i + 1 < names.size()) {
            ASSERT_TRUE(queued_ahead()) << "after " << names[i];
        }
        end_song();
    }

    // After the last one playing ends; the cursor stayed on the first row all along.
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_STOP; }));
    EXPECT_EQ(t->cell(1, TRACKS_X).bg, 4) << t->screen();
    EXPECT_EQ(view(mpd->socket()).queue_len, 3u);
}

TEST_F(PlayModes, WithoutContinueTheEndOfATrackIsTheEnd)
{
    start({"a.wav", "b.wav"}, "");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_PLAY; }));
    end_song();
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_STOP; }));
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
    for (const std::string& name : playable) {
        ASSERT_TRUE(plays(name, &started));
        ASSERT_TRUE(queued_ahead()) << "after " << name;
        end_song();
    }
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
    while (heard.size() < 4) {
        // A track not heard yet in this round.
        ASSERT_TRUE(t->wait_for([&] {
            return !now_playing().empty() && !heard.contains(now_playing());
        })) << "heard "
            << heard.size() << "\n"
            << t->screen();
        heard.insert(now_playing());
        if (heard.size() < 4) {
            ASSERT_TRUE(queued_ahead()) << "after " << now_playing();
        }
        end_song();
    }
    EXPECT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_STOP; }));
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
    for (const char* f : {"one/x1.wav", "one/x2.wav", "two/y1.wav", "two/y2.wav"})
        write_wav(lib / f);
    start({}, "set continue on\n");
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 4u) << t->screen() << "|" << testing::PrintToString(names);
    t->key(Key::Enter);
    ASSERT_TRUE(t->wait_for([&] { return queue_names(*mpd).size() == 2; }));
    std::string ahead = queue_names(*mpd)[1];
    EXPECT_EQ(ahead, names[1]);
    // Paused, the first song cannot end before the mark lands and take the queue on by itself.
    t->send("t");
    ASSERT_TRUE(t->wait_for([&] { return view(mpd->socket()).state == MPD_STATE_PAUSE; }))
        << t->screen();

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
// Each song is ended once the screen shows it and the next one is queued ahead.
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
    size_t ended = 0;                     // the songs the test has ended
    bool done = t->wait_for(
        [&] {
            std::string name = now_playing(), status = t->text(STATUS);
            if (!name.empty() && name != shown.back())
                shown.push_back(name);
            server_view v = view(c.get());
            if (v.state == MPD_STATE_PLAY && (name.empty() || status.empty())) {
                int ms = ms_since(t0);
                std::string song = v.uri.substr(v.uri.rfind('/') + 1);
                auto [at, first] = blank.try_emplace(song, ms, ms);
                if (first)
                    blank_songs.push_back(song);
                at->second.second = ms;
            }
            if (ended < shown.size() && !status.empty() && v.state == MPD_STATE_PLAY &&
                v.uri.ends_with("/" + shown.back())) {
                auto [pos, len] = queue_place();
                if (shown.size() == names.size() || len == static_cast<unsigned>(pos + 2)) {
                    end_song();
                    ended++;
                }
            }
            return v.state == MPD_STATE_STOP && ended == names.size();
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
