// SPDX-License-Identifier: GPL-2.0-or-later
// Songs under several tags through the real program: marks with any and all, the filter with search
// and Enter, and reading the collection again while a track plays, against a private MPD server.
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// A 80x12 screen: list rows 1 to 8, the bottom pane on the last three rows.
constexpr int NOW = 9, LINE = 11;
constexpr int TRACKS_X = 25; // the track pane's first column at 80 columns

// A row of blanks only comes back empty: find_last_not_of gives npos, and npos + 1 wraps to 0.
std::string trim(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Members are destroyed in reverse order, so the terminal goes first, then the server, then the
// two directories they were given. A test fills lib and config before calling start().
class Tags : public testing::Test {
  protected:
    TempDir lib;
    TempDir config; // XDG_CONFIG_HOME
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    // Not in SetUp, because the program must find the songs and the rc file in place when it
    // starts. The ASSERT here returns from start() only, so the test body still goes on after a
    // failure.
    void start()
    {
        mpd = std::make_unique<Mpd>();
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                                   {{"XDG_CONFIG_HOME", config.path()}}));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }
    void TearDown() override
    {
        // Null when a test stops at an ASSERT before start().
        if (t != nullptr)
            t->quit_if_running();
    }

    // The track pane's rows, title first, without padding.
    std::vector<std::string> track_pane()
    {
        std::vector<std::string> rows;
        const std::string bar = "\u2502"; // the separator left of the list rows
        // This cut counts bytes, which equal columns only while the text to its left is ASCII.
        std::string title = trim(t->row(0).substr(static_cast<size_t>(TRACKS_X)));
        title.erase(0, title.find_first_not_of(' ')); // it stands one column in
        rows.push_back(title);
        for (int y = 1; y < NOW; y++) {
            std::string row = t->row(y);
            // The list rows are cut at the separator instead of at a fixed offset, since the bar
            // is one column but three bytes in UTF-8.
            size_t at = row.find(bar);
            rows.push_back(at == std::string::npos ? "" : trim(row.substr(at + bar.size())));
        }
        // Only blank rows at the end are dropped. A gap between tracks stays in the result and
        // makes the comparison fail, and the title is kept even if empty.
        while (rows.size() > 1 && rows.back().empty())
            rows.pop_back();
        return rows;
    }
    // Polls, as the program redraws in its own time after a key or command. On a timeout it
    // records the failure with a fresh reading of the pane, so callers need no message of their
    // own.
    bool pane_is(const std::vector<std::string>& want)
    {
        bool ok = t->wait_for([&] { return track_pane() == want; });
        if (!ok)
            ADD_FAILURE() << "track pane is " << testing::PrintToString(track_pane()) << "\n"
                          << t->screen();
        return ok;
    }
    bool command(const std::string& line, const std::string& report)
    {
        return t->command(line, report);
    }
    server_view server()
    {
        return view(mpd->socket());
    }
    // Gives one file a second path, which is how a song comes under two tags. The part of to
    // before the slash is the tag's directory, made if needed: "Evening/late-solo.wav" gives
    // "Evening".
    void hard_link(const std::string& from, const std::string& to)
    {
        make_dirs(lib / to.substr(0, to.find('/')));
        ASSERT_EQ(::link((lib / from).c_str(), (lib / to).c_str()), 0) << to;
    }
};

// One long run in which marks, match mode and filter carry over from step to step, so the order of
// the blocks matters. It begins with six paths for four songs.
TEST_F(Tags, AllOfTwoTagsFilteredSearchedPlayedAndRescannedWhilePlaying)
{
    write_wav(lib / "Jazz/solo-one.wav");
    write_wav(lib / "Jazz/swing.wav");
    write_wav(lib / "Evening/blue.wav");
    write_wav(lib / "Rock/solo-three.wav");
    hard_link("Jazz/solo-one.wav", "Evening/late-solo.wav");
    hard_link("Jazz/swing.wav", "Evening/swing-2.wav");
    write_file(config / "vorl/rc", "set sort name\n");
    start();
    ASSERT_TRUE(pane_is({"Tracks", "blue.wav", "late-solo.wav", "swing-2.wav", "solo-one.wav",
                         "swing.wav", "solo-three.wav"}))
        << "every path, in natural order by tag and name";

    t->send(" ");
    t->key(Key::Down);
    t->send(" "); // Evening and Jazz marked
    // The five paths under the two tags shrink to three songs: solo-one.wav and swing.wav are the
    // same files as late-solo.wav and swing-2.wav, which come earlier under Evening.
    EXPECT_TRUE(pane_is({"Tracks", "blue.wav", "late-solo.wav", "swing-2.wav"}))
        << "each song once, at its first path";
    EXPECT_TRUE(command("set match all", "match=all"));
    // blue.wav is under Evening alone, so it falls out.
    EXPECT_TRUE(pane_is({"Tracks (all of 2 tags)", "late-solo.wav", "swing-2.wav"}));
    EXPECT_TRUE(command("filter solo", ""));
    EXPECT_TRUE(pane_is({"Tracks (all of 2 tags, filter: solo)", "late-solo.wav"}));

    // Search and Enter see the filtered list.
    t->send("/swing");
    t->key(Key::Enter);
    // swing-2.wav is under both tags, but the filter hides it and the search must not reach it.
    EXPECT_TRUE(t->wait_row(LINE, "Not found: swing"));
    // Capitals find late-solo.wav, so the search ignores case. The first Enter ends the search,
    // the second plays the row it found.
    t->send("/SOLO");
    t->key(Key::Enter);
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] {
        server_view v = server();
        return v.state == MPD_STATE_PLAY && v.uri == lib / "Evening/late-solo.wav";
    })) << server().uri;
    EXPECT_TRUE(t->wait_row(NOW, " late-solo.wav"));

    // From another terminal: a song under both, a path removed, a tag renamed, a tag added.
    write_wav(lib / "Jazz/new-solo.wav");
    // Its name holds "solo" and it lies under both marked tags, so it must pass the match mode and
    // the filter that are still set.
    hard_link("Jazz/new-solo.wav", "Evening/zz-new-solo.wav");
    // Only this path goes; the song lives on as Jazz/swing.wav.
    ASSERT_EQ(unlink((lib / "Evening/swing-2.wav").c_str()), 0);
    ASSERT_EQ(rename((lib / "Rock").c_str(), (lib / "Metal").c_str()), 0);
    write_wav(lib / "Ambient/drone.wav");
    // Tracks are counted by path, not by song: 6 - 1 + 3 = 8, though there are only six different
    // files. The tags are Ambient, Evening, Jazz and Metal.
    EXPECT_TRUE(command("rescan", "Rescanned: 4 tags, 8 tracks"));
    EXPECT_TRUE(
        pane_is({"Tracks (all of 2 tags, filter: solo)", "late-solo.wav", "zz-new-solo.wav"}));
    EXPECT_TRUE(t->wait_row(NOW, " late-solo.wav")) << "the now-playing line keeps its track";
    EXPECT_TRUE(t->cell(1, TRACKS_X).bold) << "and its row shows it playing";
    server_view v = server();
    EXPECT_EQ(v.state, MPD_STATE_PLAY) << "a rescan leaves the server alone";
    EXPECT_EQ(v.uri, lib / "Evening/late-solo.wav");
    EXPECT_EQ(v.queue_len, 1u);
    EXPECT_TRUE(t->wait_text("Ambient") && t->wait_text("Metal")) << t->screen();

    EXPECT_TRUE(command("filter", ""));
    EXPECT_TRUE(pane_is({"Tracks (all of 2 tags)", "late-solo.wav", "zz-new-solo.wav"}))
        << "swing is under Jazz alone now";

    // The playing file itself goes: the list drops it, the now-playing line keeps its name.
    ASSERT_EQ(unlink((lib / "Evening/late-solo.wav").c_str()), 0);
    EXPECT_TRUE(command("rescan", "Rescanned: 4 tags, 7 tracks"));
    // The song still exists as Jazz/solo-one.wav, but it is no longer under both tags.
    EXPECT_TRUE(pane_is({"Tracks (all of 2 tags)", "zz-new-solo.wav"}));
    EXPECT_TRUE(t->wait_row(NOW, " late-solo.wav"));
    EXPECT_TRUE(command("set match any", "match=any"));
    // The marks outlived both rescans. solo-one.wav is listed again, since it is now the song's
    // first path, while new-solo.wav stays hidden behind zz-new-solo.wav.
    EXPECT_TRUE(pane_is({"Tracks", "blue.wav", "zz-new-solo.wav", "solo-one.wav", "swing.wav"}));
    EXPECT_TRUE(t->running());
}

// The tag pane's rows as drawn: right-aligned in the 24 columns left of the separator.
std::string tag_row(Term* t, int y)
{
    // The last column is included, so this reads columns 0 to 23. A blank row gives an empty
    // string, as erasing up to npos takes everything.
    std::string row = t->text(y, 0, TRACKS_X - 2);
    row.erase(0, row.find_first_not_of(' '));
    return row;
}

TEST_F(Tags, ExcludedTagIsUnderlinedWithItsSignAndLeavesItsSongsOut)
{
    // Nothing is played in this test, so plain files do in place of WAV data.
    write_file(lib / "Jazz/a.wav");
    write_file(lib / "Jazz/b.wav");
    write_file(lib / "Rock/c.wav");
    hard_link("Jazz/a.wav", "Vocal/a.wav");
    write_file(config / "vorl/rc", "set sort name\n");
    start();
    // With no tag marked every path is listed, so the song under both Jazz and Vocal shows twice.
    ASSERT_TRUE(pane_is({"Tracks", "a.wav", "b.wav", "c.wav", "a.wav"}));
    t->key(Key::Down);
    t->key(Key::Down);
    t->send("x"); // Vocal excluded
    // Both a.wav rows go, the one under Jazz too: excluding a tag takes out its songs, not just
    // its paths.
    EXPECT_TRUE(pane_is({"Tracks (not 1)", "b.wav", "c.wav"}));
    EXPECT_TRUE(t->wait_for([&] { return tag_row(t.get(), 3) == "- Vocal"; })) << t->screen();
    int x = TRACKS_X - 2; // the name's last column
    EXPECT_TRUE(t->cell(3, x).underline) << "excluded, at the cursor";
    t->key(Key::Up);
    EXPECT_TRUE(t->wait_for([&] { return t->cell(3, x).bg != t->cell(2, x).bg; }));
    EXPECT_TRUE(t->cell(3, x).underline && !t->cell(3, x).bold) << "excluded is not marked";
    t->send(" "); // Rock marked
    EXPECT_TRUE(pane_is({"Tracks (any of 1 tag, not 1)", "c.wav"}));
    EXPECT_TRUE(command("exclude Jazz", ""));
    // The list stays the same, as Rock has no song in common with Jazz; only the count in the
    // title shows the change.
    EXPECT_TRUE(pane_is({"Tracks (any of 1 tag, not 2)", "c.wav"}));
    // An unknown name changes nothing, which the next title confirms: two exclusions less Vocal
    // leave one.
    EXPECT_TRUE(command("exclude Pop", "Unknown tag: Pop"));
    t->key(Key::Left); // the command line left no pane selected
    t->key(Key::Down);
    t->send(" "); // Space on an excluded tag marks it; its song is still under Jazz
    // Vocal moves from the excluded tags to the marked ones. Its a.wav stays out, because an
    // exclusion outweighs a mark.
    EXPECT_TRUE(pane_is({"Tracks (any of 2 tags, not 1)", "c.wav"}));
    EXPECT_TRUE(t->wait_for([&] { return tag_row(t.get(), 3) == "Vocal"; })) << t->screen();
    EXPECT_TRUE(command("set counts on", "counts=on"));
    // The counts follow the marks and exclusions: Vocal holds one file but shows 0, since that
    // song is also under the excluded Jazz.
    EXPECT_TRUE(t->wait_for([&] {
        return tag_row(t.get(), 1) == "- Jazz 0" && tag_row(t.get(), 2) == "Rock 1" &&
               tag_row(t.get(), 3) == "Vocal 0";
    })) << t->screen();
    EXPECT_TRUE(t->running());
}

TEST_F(Tags, QueryFromTheStartUpFileMarkedWithCountsAndItsTagGone)
{
    write_file(lib / "Ambient/drone.wav");
    write_file(lib / "Piano/etude.wav");
    write_file(lib / "Vocal/song.wav");
    hard_link("Piano/etude.wav", "Vocal/etude.wav");
    write_file(config / "vorl/rc",
               "set sort name\nquery focus = (Ambient or Piano) and not Vocal\n");
    start();
    // Queries stand above the tags, with "= " before the name.
    EXPECT_TRUE(t->wait_for([&] { return tag_row(t.get(), 1) == "= focus"; })) << t->screen();
    t->key(Key::Home); // the cursor stayed on the tag it was on when the query came
    t->send(" ");
    // etude.wav is in Piano but also in Vocal, so "not Vocal" removes it.
    EXPECT_TRUE(pane_is({"Tracks", "drone.wav"}));
    EXPECT_TRUE(command("set counts on", "counts=on"));
    // Each tag counts only the songs the marked query lets through, hence Piano 0.
    EXPECT_TRUE(t->wait_for([&] {
        return tag_row(t.get(), 1) == "= focus 1" && tag_row(t.get(), 2) == "Ambient 1" &&
               tag_row(t.get(), 3) == "Piano 0" && tag_row(t.get(), 4) == "Vocal 0";
    })) << t->screen();
    EXPECT_TRUE(command("query my focus = Ambient", "Bad query name: my focus"));
    // Columns count from 1 within the expression: "Piano and (Vocal" has 16 characters, so the
    // missing bracket is noticed at 17.
    EXPECT_TRUE(command("query f2 = Piano and (Vocal", "query f2: expected ) at column 17"));
    // Only focus is listed, so neither refused command left a query behind.
    EXPECT_TRUE(command("query", "focus = (Ambient or Piano) and not Vocal"));

    // Both files must go before rmdir can succeed. The etude remains as Piano/etude.wav, which
    // makes the two tracks of the report.
    ASSERT_EQ(unlink((lib / "Vocal/song.wav").c_str()), 0);
    ASSERT_EQ(unlink((lib / "Vocal/etude.wav").c_str()), 0);
    ASSERT_EQ(rmdir((lib / "Vocal").c_str()), 0);
    EXPECT_TRUE(command("rescan", "Rescanned: 2 tags, 2 tracks; query focus lists nothing: tag "
                                  "Vocal is gone"));
    // A query naming a lost tag matches nothing. Were "not Vocal" simply taken as true, both
    // remaining songs would appear.
    EXPECT_TRUE(pane_is({"Tracks"}));
    // Defining the name again replaces the query, and its mark holds, so the list fills at once.
    EXPECT_TRUE(command("query focus = Ambient or Piano", ""));
    EXPECT_TRUE(pane_is({"Tracks", "drone.wav", "etude.wav"}));
    EXPECT_TRUE(t->running());
}

TEST_F(Tags, DataDirectoryGoneOnRescanIsReportedAndTheRunGoesOn)
{
    write_file(lib / "Jazz/a.wav");
    start();
    ASSERT_TRUE(pane_is({"Tracks", "a.wav"}));
    std::string moved = lib.path() + ".moved";
    ASSERT_EQ(rename(lib.path().c_str(), moved.c_str()), 0);
    EXPECT_TRUE(command("rescan", "Rescan failed: cannot read " + lib.path()));
    // A failed rescan keeps the list that was read before.
    EXPECT_TRUE(pane_is({"Tracks", "a.wav"}));
    ASSERT_EQ(rename(moved.c_str(), lib.path().c_str()), 0);
    // A new file makes the second report differ from the first reading, so it proves the directory
    // was read again.
    write_file(lib / "Jazz/b.wav");
    EXPECT_TRUE(command("rescan", "Rescanned: 1 tag, 2 tracks"));
    EXPECT_TRUE(t->running());
}

} // namespace
} // namespace vorl::test
