// SPDX-License-Identifier: GPL-2.0-or-later
// Ratings kept in the server's stickers, through the real program: the ratings another client
// wrote make `rating>=8`, `rating<6`, `rated` and `unrated` queries list exactly their songs (a
// song under two tags by either path), `rate` writes a sticker another client reads, and a
// server without a sticker database gives one message and no ratings.
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

constexpr int NOW = 9;

std::string trim(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class Ratings : public testing::Test {
  protected:
    TempDir lib;
    TempDir home;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void start(bool stickers)
    {
        // The collection lies inside the server's music directory, beside a file of the music
        // directory's own that one of its tags holds a link to (as an imported song).
        for (const char* f : {"tags/Jazz/a.wav", "tags/Jazz/b.wav", "tags/Jazz/c.wav",
                              "tags/Calm/d.wav", "source/e.wav"})
            write_wav(lib / f, 1);
        // One song under two tags: its sticker is on one path, its rating on both.
        ASSERT_EQ(::link((lib / "tags/Jazz/a.wav").c_str(), (lib / "tags/Calm/a2.wav").c_str()), 0);
        ASSERT_EQ(::link((lib / "source/e.wav").c_str(), (lib / "tags/Jazz/e.wav").c_str()), 0);
        Mpd::Options opts;
        opts.music_dir = lib.path();
        opts.stickers = stickers;
        mpd = std::make_unique<Mpd>(opts);
        mpd->update_db();
        if (stickers) {
            conn_ptr c = server_connect(mpd->socket());
            for (auto [uri, value] :
                 {std::pair{"tags/Calm/a2.wav", "9"}, {"tags/Jazz/b.wav", "5"},
                  {"tags/Calm/d.wav", "8"}, {"tags/Jazz/c.wav", "high"}, {"source/e.wav", "10"}})
                ASSERT_TRUE(mpd_run_sticker_set(c.get(), "song", uri, "rating", value))
                    << mpd_connection_get_error_message(c.get());
            ASSERT_TRUE(mpd_run_sticker_set(c.get(), "song", "tags/Calm/d.wav", "playCount", "3"));
        }
        t = std::make_unique<Term>(program_options(lib / "tags", mpd->socket(), 80, 12,
                                                   {{"XDG_STATE_HOME", home / "state"}}));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }
    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }
    // The track pane's rows without padding.
    std::vector<std::string> tracks()
    {
        std::vector<std::string> rows;
        const std::string bar = "\u2502";
        for (int y = 1; y < NOW; y++) {
            std::string row = t->row(y);
            size_t at = row.find(bar);
            std::string text = at == std::string::npos ? "" : trim(row.substr(at + bar.size()));
            if (!text.empty())
                rows.push_back(text);
        }
        return rows;
    }
    bool listed(const std::vector<std::string>& want)
    {
        bool ok = t->wait_for([&] { return tracks() == want; });
        if (!ok)
            ADD_FAILURE() << "tracks " << testing::PrintToString(tracks()) << "\n" << t->screen();
        return ok;
    }
    bool command(const std::string& line, const std::string& report)
    {
        SCOPED_TRACE(line);
        return t->command(line, report);
    }
    std::string sticker(const char* uri)
    {
        conn_ptr c = server_connect(mpd->socket());
        std::string value;
        if (mpd_send_sticker_get(c.get(), "song", uri, "rating")) {
            while (struct mpd_pair* p = mpd_recv_sticker(c.get())) {
                value = p->value;
                mpd_return_sticker(c.get(), p);
            }
        }
        mpd_response_finish(c.get());
        return value;
    }
};

TEST_F(Ratings, QueriesListTheRatedSongsAndRateWritesASticker)
{
    start(true);
    ASSERT_TRUE(command("set sort name", "sort=name"));
    ASSERT_TRUE(command("query best = rating>=8", ""));
    ASSERT_TRUE(command("query low = Jazz and rating<6", ""));
    ASSERT_TRUE(command("query none = unrated", ""));
    ASSERT_TRUE(command("query q = Calm or \"rated\"", "Unknown tag: rated")); // quoted: a name
    ASSERT_TRUE(command("query bad = rating>=11", "Unknown tag: rating>=11"));
    // Off, nothing is rated.
    ASSERT_TRUE(command("mark best", ""));
    EXPECT_TRUE(listed({}));
    ASSERT_TRUE(command("set ratings on", "ratings=on"));
    // The song in Calm and Jazz is listed once, at its first path.
    EXPECT_TRUE(listed({"a2.wav", "d.wav", "e.wav"}));
    ASSERT_TRUE(command("unmark all", ""));
    ASSERT_TRUE(command("mark low", ""));
    EXPECT_TRUE(listed({"b.wav"}));
    ASSERT_TRUE(command("unmark all", ""));
    ASSERT_TRUE(command("mark none", ""));
    EXPECT_TRUE(listed({"c.wav"}));

    // Rated here, read by another client by its path, and listed at once.
    ASSERT_TRUE(command("rate 10", "Rated c.wav: 10"));
    EXPECT_EQ(sticker("tags/Jazz/c.wav"), "10");
    EXPECT_TRUE(listed({}));
    ASSERT_TRUE(command("unmark all", ""));
    ASSERT_TRUE(command("mark best", ""));
    EXPECT_TRUE(listed({"a2.wav", "d.wav", "c.wav", "e.wav"}));
    // The rating column shows each listed song's rating.
    ASSERT_TRUE(command("set columns name:10,rating", "columns=name:10,rating"));
    EXPECT_TRUE(listed({"a2.wav          9", "d.wav           8", "c.wav          10",
                        "e.wav          10"}));
    ASSERT_TRUE(command("set columns name:10,playcount", "columns=name:10,playcount"));
    EXPECT_TRUE(listed({"a2.wav", "d.wav          3", "c.wav", "e.wav"}));
    ASSERT_TRUE(command("rate 11", "Usage: rate [-p] N"));
    ASSERT_TRUE(command("rate -p 3", "Nothing is playing"));
}

TEST_F(Ratings, SortByRatingListsTheHighestFirstAndTheUnratedLast)
{
    start(true);
    ASSERT_TRUE(command("set ratings on", "ratings=on"));
    ASSERT_TRUE(command("set columns name:10,rating,playcount", "columns=name:10,rating,playcount"));
    ASSERT_TRUE(command("mark Jazz Calm", ""));
    ASSERT_TRUE(command("set sort rating", "sort=rating"));
    // Ties by album, disc, track, then name; a rating the server holds that is no number is
    // none. The song under both tags is listed once.
    EXPECT_TRUE(listed({"e.wav          10", "a2.wav          9", "d.wav           8     3",
                        "b.wav           5", "c.wav"}));
    // Rated here, listed alone: the sorted list takes it at once.
    ASSERT_TRUE(command("query none = unrated", ""));
    ASSERT_TRUE(command("unmark all", ""));
    ASSERT_TRUE(command("mark none", ""));
    EXPECT_TRUE(listed({"c.wav"}));
    ASSERT_TRUE(command("rate 10", "Rated c.wav: 10"));
    ASSERT_TRUE(command("unmark all", ""));
    ASSERT_TRUE(command("mark Jazz Calm", ""));
    EXPECT_TRUE(listed({"c.wav          10", "e.wav          10", "a2.wav          9",
                        "d.wav           8     3", "b.wav           5"}));
    // By play count likewise: the one counted first, the uncounted by name.
    ASSERT_TRUE(command("set sort playcount", "sort=playcount"));
    EXPECT_TRUE(listed({"d.wav           8     3", "a2.wav          9", "b.wav           5",
                        "c.wav          10", "e.wav          10"}));
    // With the ratings off every song is unrated: the order of the ties alone.
    ASSERT_TRUE(command("set sort rating", "sort=rating"));
    ASSERT_TRUE(command("set ratings off", "ratings=off"));
    EXPECT_TRUE(listed({"a2.wav", "b.wav", "c.wav", "d.wav", "e.wav"}));
}

TEST_F(Ratings, AServerWithoutStickersGivesOneMessage)
{
    start(false);
    ASSERT_TRUE(command("set ratings on", "ratings=on"));
    EXPECT_TRUE(t->wait_text("The server keeps no stickers")) << t->screen();
    ASSERT_TRUE(command("rate 5", "The server keeps no stickers"));
    ASSERT_TRUE(command("query best = rating>=1", ""));
    ASSERT_TRUE(command("mark best", ""));
    EXPECT_TRUE(listed({}));
    EXPECT_TRUE(t->running());
}

} // namespace
} // namespace vorl::test
