// SPDX-License-Identifier: GPL-2.0-or-later
// The player module against a real private MPD: what the server really does is read back through a
// connection of the test's own.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "assertion.h"
#include "eventually.h"
#include "main.h"
#include "mpd.h"
#include "player.h"
#include "server.h"
#include "tempdir.h"

namespace vorl::test {
namespace {

std::string msg_of(const struct player* p)
{
    return p->msg != nullptr ? p->msg : "(none)";
}

// The poll's assertion, which ends a run that has lost its server.
const auto status_assertion = testing::MatchesRegex(server_gone_message());

// A library of real WAV tracks, optionally a private server playing from it, and the player
// connected to that server. The player record is started afresh for every test.
class PlayerTest : public ::testing::Test {
  protected:
    TempDir lib_;
    std::unique_ptr<Mpd> mpd_;
    conn_ptr check_;
    std::vector<struct track*> owned_;
    bool in_music_dir_ = true;

    // A track of the library; its file is a WAV tone of secs seconds, or missing when secs is 0.
    struct track* add_track(const std::string& name, double secs = 30.0)
    {
        if (secs > 0)
            write_wav(lib_ / ("tag/" + name), secs);
        struct track* t = track_init((lib_ / "tag").c_str(), name.c_str());
        owned_.push_back(t);
        return t;
    }

    // The uri by which the server names t's song.
    std::string uri(const struct track* t) const
    {
        return in_music_dir_ ? std::string("tag/") + t->fname : std::string(t->fpath);
    }

    // Starts the server (its music directory the library, or a directory of its own) without
    // connecting the player.
    void serve(bool mixer = true, bool in_music_dir = true)
    {
        in_music_dir_ = in_music_dir;
        Mpd::Options opts;
        opts.mixer = mixer;
        if (in_music_dir)
            opts.music_dir = lib_.path();
        mpd_ = std::make_unique<Mpd>(opts);
        if (in_music_dir)
            mpd_->update_db();
        check_.reset(mpd_->connect());
        ASSERT_NE(check_, nullptr);
        setenv("MPD_HOST", mpd_->socket().c_str(), 1);
    }

    void start(bool mixer = true, bool in_music_dir = true)
    {
        serve(mixer, in_music_dir);
        player_init();
    }

    // The player connected to a socket path where no server listens.
    void start_without_server()
    {
        setenv("MPD_HOST", (lib_ / "no-server").c_str(), 1);
        player_init();
    }

    server_view server()
    {
        return view(check_.get());
    }

    void TearDown() override
    {
        if (player != nullptr && player->conn != nullptr)
            player_free();
        for (struct track* t : owned_) {
            track_free(t);
            free(t);
        }
    }
};

TEST_F(PlayerTest, StartAndFreeLeaveTheServerStoppedAndEmpty)
{
    struct track* a = add_track("a.wav");
    serve();
    // Something left playing by an earlier client.
    ASSERT_TRUE(mpd_run_add(check_.get(), "tag/a.wav"));
    ASSERT_TRUE(mpd_run_play(check_.get()));
    ASSERT_EQ(server().state, MPD_STATE_PLAY);

    player_init();
    server_view v = server();
    EXPECT_EQ(v.state, MPD_STATE_STOP);
    EXPECT_EQ(v.queue_len, 0u);
    EXPECT_EQ(player->track, nullptr);
    EXPECT_EQ(player->msg, nullptr);
    EXPECT_EQ(player->msglvl, PLAYER_MSG_NONE);
    EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);
    EXPECT_EQ(player->volume, 0);
    EXPECT_EQ(player->queue.next, nullptr);

    player_update();
    EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);
    EXPECT_EQ(player->volume, server().volume);
    EXPECT_EQ(player->time_pos, 0u);
    EXPECT_EQ(player->time_end, 0u);
    EXPECT_FALSE(player->timed);

    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    ASSERT_EQ(server().state, MPD_STATE_PLAY);
    // Timed from the song's first instant, before a whole second has passed; not once stopped,
    // though the server keeps the song as its current one.
    player_update();
    EXPECT_TRUE(player->timed);
    ASSERT_TRUE(mpd_run_stop(check_.get()));
    player_update();
    EXPECT_FALSE(player->timed);
    EXPECT_EQ(player->time_pos, 0u);
    ASSERT_TRUE(mpd_run_play(check_.get()));
    player_free();
    EXPECT_EQ(player->conn, nullptr);
    v = server();
    EXPECT_EQ(v.state, MPD_STATE_STOP);
    EXPECT_EQ(v.queue_len, 0u);
}

// Each choice plays that very track, whether the library is the server's music directory (songs
// named relative to it) or lies outside it (songs named by absolute path).
class PlayerPlayTest : public PlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerPlayTest, EveryChoicePlaysTheChosenTrack)
{
    struct track* t[] = {add_track("a.wav", 30), add_track("b.wav", 40), add_track("c.wav", 50)};
    start(true, GetParam());

    struct track* order[] = {t[1], t[2], t[0], t[2]};
    unsigned queued = 0;
    for (struct track* chosen : order) {
        SCOPED_TRACE(chosen->fname);
        ASSERT_EQ(player_play_track(chosen), PLAYER_OK) << msg_of(player);
        server_view v = server();
        EXPECT_EQ(v.state, MPD_STATE_PLAY);
        EXPECT_EQ(v.uri, uri(chosen));
        EXPECT_EQ(v.queue_len, ++queued);

        player_update();
        EXPECT_EQ(player->track, chosen);
        EXPECT_EQ(player->state, PLAYER_STATE_PLAYING);
        EXPECT_TRUE(player->timed);
        EXPECT_EQ(player->time_end, chosen == t[0] ? 30u : chosen == t[1] ? 40u : 50u);
        EXPECT_LE(player->time_pos, 2u);
        EXPECT_EQ(player->msg, nullptr);
    }
    ASSERT_TRUE(eventually([] {
        player_update();
        return player->time_pos >= 1;
    }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlayerPlayTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "InMusicDir" : "Outside"; });

TEST_F(PlayerTest, RefusedPathFailsAndTheRunGoesOn)
{
    struct track* a = add_track("a.wav");
    struct track* missing = add_track("missing.wav", 0);
    start();
    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    player_update();

    EXPECT_EQ(player_play_track(missing), PLAYER_ERR);
    EXPECT_STREQ(player->msg, "Playback failed");
    EXPECT_EQ(player->msglvl, PLAYER_MSG_ERR);
    EXPECT_EQ(player->track, missing);
    EXPECT_EQ(server().queue_len, 1u);

    // The connection is still usable: the poll works and leaves the chosen track shown.
    player_update();
    EXPECT_EQ(player->track, missing);
    EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);
    EXPECT_EQ(player_set_volume(30), PLAYER_OK);
    EXPECT_STREQ(player->msg, "Playback failed");

    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    EXPECT_EQ(player->msg, nullptr);
    EXPECT_EQ(player->msglvl, PLAYER_MSG_NONE);
    player_update();
    EXPECT_EQ(player->state, PLAYER_STATE_PLAYING);
    EXPECT_EQ(player->track, a);
}

// The server takes the path of a file it then cannot decode; the failure shows at the next polls.
TEST_F(PlayerTest, UndecodableFileFailsAtThePoll)
{
    struct track* a = add_track("a.wav");
    struct track* broken = add_track("broken.flac", 0);
    write_file(broken->fpath);
    start(true, false);

    player_play_track(broken);
    ASSERT_TRUE(eventually([] {
        player_update();
        return player->msg != nullptr;
    })) << "no message after the failed play";
    EXPECT_STREQ(player->msg, "Playback failed");
    EXPECT_EQ(player->msglvl, PLAYER_MSG_ERR);
    EXPECT_EQ(player->track, broken);
    EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);

    // Said once: a good track afterwards plays and keeps no message.
    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    player_update();
    EXPECT_EQ(player->msg, nullptr);
    EXPECT_EQ(server().uri, uri(a));
}

// A poll sent ahead is read by the next poll, or dropped before any other request, so that every
// request still gets its own answer.
TEST_F(PlayerTest, PollSentAheadKeepsEveryAnswerItsOwn)
{
    struct track* a = add_track("a.wav");
    struct track* b = add_track("b.wav");
    start();
    player_poll_ahead();
    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    player_poll_ahead();
    player_poll_ahead(); // a second call sends nothing more
    player_update();
    EXPECT_EQ(player->state, PLAYER_STATE_PLAYING);
    EXPECT_EQ(player->track, a);

    player_poll_ahead();
    EXPECT_EQ(player_next(), PLAYER_OK); // past the last song: the server stops
    player_poll_ahead();
    ASSERT_EQ(player_play_track(b), PLAYER_OK);
    player_poll_ahead();
    EXPECT_EQ(player_set_volume(40), PLAYER_OK);
    player_update();
    EXPECT_EQ(player->track, b);
    EXPECT_EQ(server().uri, uri(b));
    player_update();
    EXPECT_EQ(player->volume, 40);
    EXPECT_EQ(player->msg, nullptr);

    player_poll_ahead();
    player_free();
    server_view v = server();
    EXPECT_EQ(v.state, MPD_STATE_STOP);
    EXPECT_EQ(v.queue_len, 0u);
}

// On a stopped server with an empty queue the server refuses these; the run goes on.
TEST_F(PlayerTest, CommandsRefusedBeforeAnythingPlays)
{
    static constexpr struct {
        int key;
        const char* msg;
    } cases[] = {
        {'n', "Playing next track failed"},
        {'>', "Playing next track failed"},
        {'p', "Playing prev track failed"},
        {'<', "Playing prev track failed"},
        {'b', "Seeking failed"},
    };
    struct track* a = add_track("a.wav");
    start();
    player_update();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.key));
        player_clear_msg();
        main_input(static_cast<wint_t>(c.key));
        EXPECT_STREQ(player->msg, c.msg);
        EXPECT_EQ(player->msglvl, PLAYER_MSG_ERR);
        player_update();
        EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);
    }
    EXPECT_EQ(player_play_track(a), PLAYER_OK);
    EXPECT_EQ(server().uri, uri(a));
}

TEST_F(PlayerTest, PauseNextPrevAndSeekFollowTheServer)
{
    // The server decodes ahead into a buffer of 4 MiB, some 260 s of these tracks. A song it has
    // decoded to the end it opens again for a seek, and on a busy machine it may then answer
    // nothing, not even its status, until that song has played out. The song sought in is longer
    // than the buffer, so its decoder is still on it.
    struct track* t[] = {add_track("a.wav", 300.0), add_track("b.wav"), add_track("c.wav")};
    start();
    for (struct track* chosen : t)
        ASSERT_EQ(player_play_track(chosen), PLAYER_OK);
    player_update();
    ASSERT_EQ(player->track, t[2]);

    main_input('t');
    EXPECT_EQ(server().state, MPD_STATE_PAUSE);
    player_update();
    EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);
    main_input('t');
    EXPECT_EQ(server().state, MPD_STATE_PLAY);
    player_update();
    EXPECT_EQ(player->state, PLAYER_STATE_PLAYING);
    EXPECT_EQ(player_pause(), PLAYER_OK);
    EXPECT_EQ(server().state, MPD_STATE_PAUSE);
    EXPECT_EQ(player_resume(), PLAYER_OK);
    EXPECT_EQ(server().state, MPD_STATE_PLAY);

    // The shown track follows the server through the queue.
    static constexpr struct {
        int key;
        int track;
    } moves[] = {{'p', 1}, {'<', 0}, {'n', 1}, {'>', 2}};
    for (const auto& m : moves) {
        SCOPED_TRACE(static_cast<char>(m.key));
        main_input(static_cast<wint_t>(m.key));
        EXPECT_EQ(server().uri, uri(t[m.track]));
        player_update();
        EXPECT_EQ(player->track, t[m.track]);
        EXPECT_EQ(player->state, PLAYER_STATE_PLAYING);
    }
    EXPECT_EQ(player->msg, nullptr);
    // Past the last song the server stops; the last track stays shown.
    main_input('n');
    EXPECT_EQ(server().state, MPD_STATE_STOP);
    player_update();
    EXPECT_EQ(player->state, PLAYER_STATE_PAUSED);
    EXPECT_EQ(player->track, t[2]);
    EXPECT_EQ(player->msg, nullptr);

    ASSERT_EQ(player_play_track(t[0]), PLAYER_OK);
    // The server refuses a seek until its decoder has opened the song; no person is that quick.
    ASSERT_TRUE(eventually([&] { return server().elapsed_ms > 0; })) << "the song never started";
    EXPECT_EQ(player_seek(20), PLAYER_OK);
    unsigned ms = server().elapsed_ms;
    EXPECT_GE(ms, 20000u);
    EXPECT_LT(ms, 22000u);
    player_update();
    EXPECT_GE(player->time_pos, 20u);
    main_input('b'); // back to the start of the same song
    server_view v = server();
    EXPECT_LT(v.elapsed_ms, 2000u);
    EXPECT_EQ(v.uri, uri(t[0]));
    EXPECT_EQ(v.state, MPD_STATE_PLAY);
    EXPECT_EQ(player->msg, nullptr) << player->msg;
    player_update();
    EXPECT_LT(player->time_pos, 2u);
}

TEST_F(PlayerTest, TrackFollowsTheNaturalEndButNotForeignSongs)
{
    struct track* brief = add_track("brief.wav", 1.0);
    struct track* long_one = add_track("long.wav");
    add_track("foreign.wav");
    start();
    ASSERT_EQ(player_play_track(brief), PLAYER_OK);
    ASSERT_EQ(player_play_track(long_one), PLAYER_OK);
    main_input('p');
    player_update();
    ASSERT_EQ(player->track, brief);
    EXPECT_TRUE(eventually([&] {
        player_update();
        return player->track == long_one;
    })) << "still showing "
        << player->track->fname;
    EXPECT_EQ(server().uri, uri(long_one));

    // A song some other client added and started is named as it is, never as the last track.
    int id = mpd_run_add_id(check_.get(), "tag/foreign.wav");
    ASSERT_GE(id, 0);
    ASSERT_TRUE(mpd_run_play_id(check_.get(), static_cast<unsigned>(id)));
    player_update();
    EXPECT_NE(player->track, long_one);
    EXPECT_EQ(player_song_name(), "foreign.wav");
    EXPECT_EQ(player_song_track(), nullptr) << "play-on would follow another client's song";
    EXPECT_EQ(player->state, PLAYER_STATE_PLAYING);
}

TEST_F(PlayerTest, VolumeKeysWithAMixer)
{
    // Polled volume, key, the volume asked for.
    static constexpr struct {
        int from;
        int key;
        int to;
    } cases[] = {
        {50, '+', 55}, {93, '+', 98}, {96, '+', 100}, {100, '+', 100},
        {50, '-', 45}, {4, '-', 0},   {0, '-', 0},
    };
    struct track* a = add_track("a.wav");
    start();
    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << static_cast<char>(c.key));
        ASSERT_EQ(player_set_volume(static_cast<unsigned>(c.from)), PLAYER_OK) << msg_of(player);
        player_update();
        ASSERT_EQ(player->volume, c.from);
        main_input(static_cast<wint_t>(c.key));
        EXPECT_EQ(server().volume, c.to);
        EXPECT_EQ(player->volume, c.from); // the cache moves only at the poll
        player_update();
        EXPECT_EQ(player->volume, c.to);
    }
    EXPECT_EQ(player->msg, nullptr);
}

TEST_F(PlayerTest, NoMixerRefusesVolumeAndSuccessKeepsTheMessage)
{
    struct track* a = add_track("a.wav");
    struct track* b = add_track("b.wav");
    start(false);
    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    ASSERT_EQ(player_play_track(b), PLAYER_OK);
    player_update();
    ASSERT_EQ(player->volume, -1);

    for (int key : {'+', '-'}) {
        player_clear_msg();
        main_input(static_cast<wint_t>(key));
        EXPECT_STREQ(player->msg, "Setting volume not supported");
        EXPECT_EQ(player->msglvl, PLAYER_MSG_INFO);
        player_update();
        EXPECT_EQ(player->volume, -1);
    }
    EXPECT_EQ(player_set_volume(50), PLAYER_ERR);

    // Successful commands leave the earlier message in place.
    EXPECT_EQ(player_prev(), PLAYER_OK);
    EXPECT_EQ(player_toggle_pause(), PLAYER_OK);
    EXPECT_EQ(player_toggle_pause(), PLAYER_OK);
    EXPECT_EQ(player_next(), PLAYER_OK);
    EXPECT_EQ(player_seek(0), PLAYER_OK);
    player_update();
    EXPECT_EQ(server().uri, uri(b));
    EXPECT_STREQ(player->msg, "Setting volume not supported");
    EXPECT_EQ(player->msglvl, PLAYER_MSG_INFO);
}

TEST_F(PlayerTest, QueueOperations)
{
    // Steps: 'i' inserts track at pos, 'a' appends track, 'c' clears; then the queue's tracks.
    struct step {
        char op;
        int track;
        size_t pos;
    };
    static constexpr struct {
        step steps[4];
        int n;
        const char* want;
    } cases[] = {
        {{{'i', 0, 0}}, 1, "a"},
        {{{'i', 0, 5}}, 1, "a"},
        {{{'i', 0, 0}, {'i', 1, 0}}, 2, "ba"},
        {{{'a', 0, 0}, {'a', 1, 0}, {'i', 2, 1}}, 3, "acb"},
        {{{'a', 0, 0}, {'a', 1, 0}, {'i', 2, 2}}, 3, "abc"},
        {{{'a', 0, 0}, {'a', 1, 0}, {'i', 2, 5}}, 3, "abc"},
        {{{'c', 0, 0}}, 1, ""},
        {{{'a', 0, 0}, {'a', 1, 0}, {'c', 0, 0}}, 3, ""},
        {{{'a', 0, 0}, {'c', 0, 0}, {'a', 2, 0}, {'i', 1, 0}}, 4, "bc"},
    };
    struct track* t[] = {add_track("a", 0), add_track("b", 0), add_track("c", 0)};
    start_without_server();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        player_queue_clear();
        for (int i = 0; i < c.n; i++) {
            const step& s = c.steps[i];
            if (s.op == 'i')
                player_queue_insert(t[s.track], s.pos);
            else if (s.op == 'a')
                player_queue_append(t[s.track]);
            else
                player_queue_clear();
        }
        std::string got;
        struct link* prev = &player->queue;
        for (struct link* l = player->queue.next; l != nullptr; prev = l, l = l->next) {
            EXPECT_EQ(l->prev, prev);
            got += entry_of<struct track_ref>(l)->track->fname;
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(player->queue.prev, nullptr);
    }
    player_queue_clear();
    EXPECT_EQ(player->queue.next, nullptr);
    EXPECT_STREQ(t[0]->name, "a"); // the tracks outlive their references
}

using PlayerDeathTest = PlayerTest;

TEST_F(PlayerDeathTest, NoServerEndsTheRunAtTheFirstPoll)
{
    start_without_server();
    EXPECT_EQ(player_next(), PLAYER_ERR);
    EXPECT_STREQ(player->msg, "Playing next track failed");
    EXPECT_EXIT(player_update(), ::testing::ExitedWithCode(1), status_assertion);
}

TEST_F(PlayerDeathTest, ServerKilledMidRunEndsTheRunAtTheNextPoll)
{
    struct track* a = add_track("a.wav");
    start();
    ASSERT_EQ(player_play_track(a), PLAYER_OK);
    player_update();
    ASSERT_EQ(player->state, PLAYER_STATE_PLAYING);
    check_.reset();
    mpd_->kill();
    // A lost connection is not mistaken for a refusal: it stays failed.
    EXPECT_EQ(player_toggle_pause(), PLAYER_ERR);
    EXPECT_EQ(player_next(), PLAYER_ERR);
    EXPECT_STREQ(player->msg, "Playing next track failed");
    EXPECT_EXIT(player_update(), ::testing::ExitedWithCode(1), status_assertion);
}

} // namespace
} // namespace vorl::test
