// SPDX-License-Identifier: GPL-2.0-or-later
// Enter in the track pane against a real private MPD playing from a real library tree.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "eventually.h"
#include "mpd.h"
#include "panes_fixture.h"
#include "server.h"
#include "tempdir.h"

namespace vorl::test {
namespace {

// A library of WAV tones in one tag, loaded as start-up loads it, a server playing from it and the
// player connected to that server.
class TrackPanePlay : public ::testing::Test {
  protected:
    TempDir lib_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<Mpd> mpd_;
    // A connection apart from the player's own, so the tests ask the server itself what it plays
    // instead of trusting the player's state.
    conn_ptr check_;

    void SetUp() override
    {
        for (const char* name : {"one.wav", "two.wav", "three.wav"})
            write_wav(lib_ / (std::string("tones/") + name), 30.0);
        screen_ = std::make_unique<Screen>(10, 30, 8);
        mpd_ = std::make_unique<Mpd>(Mpd::Options{.music_dir = lib_.path(), .mixer = true});
        mpd_->update_db();
        check_.reset(mpd_->connect());
        ASSERT_NE(check_, nullptr);
        // Must come before player_init(), so that the player connects to the private server.
        setenv("MPD_HOST", mpd_->socket().c_str(), 1);
        player_init();
        datadir = lib_.path().c_str();
        tracks.prev = tracks.next = nullptr;
        data_load();
        // Runs after data_load(), since the shown list is drawn from the loaded tracks; with no
        // tag marked, all three are shown.
        tracks_shown_update();
        pane_sel = &pane_right;
    }
    void TearDown() override
    {
        // TearDown() also runs when the assertion in SetUp() fails, which returns before
        // player_init().
        if (player != nullptr && player->conn != nullptr)
            player_free();
        library_release();
        screen_.reset();
    }
    // The path relative to the music directory, as the server names a song: "tones/one.wav" for
    // one.wav. It holds only because every track here lies under the one tag.
    static std::string uri(const struct track* track)
    {
        return std::string("tones/") + track->fname;
    }
};

TEST_F(TrackPanePlay, EnterMakesTheTrackCurrentAndTheServerPlaysIt)
{
    ASSERT_EQ(tracks_shown.size(), 3u);
    ASSERT_EQ(track_input(KEY_DOWN), 1);
    // 10 is the newline character, which is what Enter sends.
    ASSERT_EQ(track_input(10), 1);
    struct track* chosen = tracks_shown[1];
    EXPECT_EQ(player->track, chosen);
    EXPECT_EQ(track_cursor.index, 1) << "Enter leaves the cursor";
    EXPECT_TRUE(eventually([&] { return view(check_.get()).playing() == uri(chosen); }))
        << "server plays " << view(check_.get()).playing();

    track_vis(&pane_right, 1);
    // Row 0 holds the pane's title, so the track at index 1 stands on row 2.
    EXPECT_EQ(Screen::row_pair(&pane_right, 2), STYLE_HOVER_PLAYING);
    ASSERT_EQ(track_input(KEY_UP), 1);
    track_vis(&pane_right, 1);
    EXPECT_EQ(Screen::row_pair(&pane_right, 1), STYLE_ITEM_HOVER);
    EXPECT_EQ(Screen::row_pair(&pane_right, 2), STYLE_PLAYING);

    // Another track replaces it, on the server too.
    ASSERT_EQ(track_input(10), 1);
    EXPECT_EQ(player->track, tracks_shown[0]);
    EXPECT_TRUE(eventually([&] { return view(check_.get()).playing() == uri(tracks_shown[0]); }));
}

TEST_F(TrackPanePlay, RefusedTrackStaysCurrent)
{
    ASSERT_EQ(tracks_shown.size(), 3u);
    struct track* gone = tracks_shown[2];
    // Deleted after data_load(), so the library still lists the track; the database update that
    // follows makes the server drop it, and Enter then asks for a song the server no longer knows.
    ASSERT_EQ(remove(gone->fpath), 0);
    mpd_->update_db();
    ASSERT_EQ(track_input(KEY_END), 1);
    ASSERT_EQ(track_input(10), 1);
    EXPECT_EQ(player->track, gone);
    ASSERT_NE(player->msg, nullptr) << "the server took a path that no longer exists";
    EXPECT_STREQ(player->msg, "Playback failed");
    player_update();
    EXPECT_EQ(player->track, gone) << "a poll keeps the refused track current";
    // Moves the cursor off the refused track, so that row 3 (index 2) shows the playing style
    // without the cursor's.
    ASSERT_EQ(track_input(KEY_HOME), 1);
    track_vis(&pane_right, 1);
    EXPECT_EQ(Screen::row_pair(&pane_right, 3), STYLE_PLAYING);
    EXPECT_EQ(Screen::row_pair(&pane_right, 1), STYLE_ITEM_HOVER);
}

} // namespace
} // namespace vorl::test
