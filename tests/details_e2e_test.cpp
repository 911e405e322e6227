// SPDX-License-Identifier: GPL-2.0-or-later
// Track details through the real program in a pseudo-terminal, read back cell by cell: columns
// from the start-up file, details arriving after the first frame, the fill on the status line,
// the order and the filter by a detail, the cache of a second start, and quitting mid-fill.
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "mpd.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// 100x24: the tag pane is columns 0 to 29, the track pane 31 to 99.
constexpr int TRACKS_X = 31, NOW = 21, STATUS = 22;

class Details : public testing::Test {
  protected:
    TempDir lib;
    TempDir home;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        audio_make(lib / "Jazz/b.flac", AUDIO_FLAC,
                   {{"TITLE", {"So What"}}, {"ARTIST", {"Miles Davis"}},
                    {"ALBUM", {"Kind of Blue"}}, {"TRACKNUMBER", {"1"}}, {"DATE", {"1959"}}},
                   3.0);
        audio_make(lib / "Jazz/a.mp3", AUDIO_MP3,
                   {{"TITLE", {"Take Five"}}, {"ARTIST", {"Dave Brubeck"}},
                    {"ALBUM", {"Time Out"}}, {"TRACKNUMBER", {"3"}}, {"DATE", {"1959"}}},
                   30.0);
        audio_make(lib / "Jazz/c.ogg", AUDIO_OGG,
                   {{"TITLE", {"Evil\x1b[2J\x07Title"}}, {"ARTIST", {"Charlie Parker"}}}, 1.0);
        audio_make(lib / "Jazz/d.opus", AUDIO_OPUS, {}, 1.0); // no tags: the name stands
        make_dirs(lib / "Calm");
        // The same song under a second tag.
        ASSERT_EQ(link((lib / "Jazz/b.flac").c_str(), (lib / "Calm/b.flac").c_str()), 0);
        mpd = std::make_unique<Mpd>(Mpd::Options{.music_dir = lib.path()});
    }

    void start(const std::string& rc)
    {
        write_file(home / ".config/vorl/rc", rc);
        t = std::make_unique<Term>(Term::Options{
            .cols = 100,
            .rows = 24,
            .env = {{"VORL_DATA", lib.path()},
                    {"MPD_HOST", mpd->socket()},
                    {"HOME", home.path()},
                    {"XDG_CONFIG_HOME", home / ".config"},
                    {"LANG", "C.UTF-8"},
                    {"LC_ALL", "C.UTF-8"}},
            .unset = {"LC_CTYPE"},
            .stderr_tty = false,
            .binary = {},
        });
        ASSERT_TRUE(t->wait_text("Tracks")) << t->screen();
    }

    // The track pane's row y from its first column.
    std::string track_row(int y)
    {
        return t->text(y, TRACKS_X);
    }
    bool wait_track_row(int y, const std::string& want)
    {
        bool ok = t->wait_for([&] { return track_row(y).rfind(want, 0) == 0; });
        EXPECT_TRUE(ok) << "row " << y << " wants \"" << want << "\"\n" << t->screen();
        return ok;
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }
};

TEST_F(Details, ColumnsShowTheTagsCellByCellWithHeadersAndTotals)
{
    start("set names utf8\nset return on\nset columns artist:16,title:20,album:14,length\n");
    // In natural order, whatever the file system's: Calm/b, then Jazz/a, b, c, d.
    ASSERT_TRUE(t->command("set sort name", "sort=name"));
    // Headers in the title row, over their columns; the count and total length at its end.
    ASSERT_TRUE(t->wait_for([&] { return t->row(0).find("Artist") != std::string::npos; }))
        << t->screen();
    // Every song's length counted once a path: 3 + 30 + 3 + 1 + 1 seconds.
    EXPECT_TRUE(t->wait_row(0, " Tags                           Artist           Title                "
                               "Album       Tracks: 5, 0:00:38"));
    // Cell by cell: each column at its place; the length right-aligned in its 7 columns.
    wait_track_row(1, "Miles Davis      So What              Kind of Blue     00:03");
    wait_track_row(2, "Dave Brubeck     Take Five            Time Out         00:30");
    wait_track_row(3, "Miles Davis      So What              Kind of Blue     00:03");
    // Control bytes and escapes never reach the terminal: each shows as U+FFFD.
    wait_track_row(4, "Charlie Parker   Evil\xef\xbf\xbd[2J\xef\xbf\xbdTitle                        00:01");
    EXPECT_EQ(t->raw().find("\x1b[2J\x07"), std::string::npos);
    // No tags: the file name is the title.
    wait_track_row(5, "                 d.opus                                00:01");
    // The cursor's highlight spans the whole row, in the selected pane.
    t->key(Key::Tab);
    auto look = [&](int y, int x) {
        Cell c = t->cell(y, x);
        return std::make_pair(c.bg, c.reverse);
    };
    EXPECT_TRUE(t->wait_for([&] { return look(1, 99) == look(1, TRACKS_X) &&
                                         look(1, TRACKS_X) != look(2, TRACKS_X); }))
        << t->screen();
    // A long value is cut with a mark at its column's end.
    ASSERT_TRUE(t->command("set columns artist:6,title", "columns=artist:6,title"));
    wait_track_row(2, "Dave \xe2\x80\xa6 Take Five");
    // An unknown field or width is an error naming it, and changes nothing.
    EXPECT_TRUE(t->command("set columns artist,mood", "Unknown column: mood (name, title, artist, "
                                                      "albumartist, album, track, disc, year, "
                                                      "genre, length, tags, rating or playcount)"));
    EXPECT_TRUE(t->command("set columns artist:0",
                           "Bad column width: artist:0 (:N columns or :N% of the pane)"));
    wait_track_row(2, "Dave \xe2\x80\xa6 Take Five");
}

TEST_F(Details, NowPlayingSortFilterTagsAndDedupe)
{
    start("set return on\nset columns artist,title,tags\nset sort artist\n");
    // By artist: Charlie, Dave, Miles (twice, one song in two tags), then the untagged one.
    wait_track_row(1, "Charlie Parker");
    wait_track_row(2, "Dave Brubeck");
    wait_track_row(3, "Miles Davis");
    wait_track_row(4, "Miles Davis");
    // The tags column names the song's other tags.
    EXPECT_TRUE(t->wait_for([&] { return track_row(3).find("Jazz") != std::string::npos ||
                                         track_row(3).find("Calm") != std::string::npos; }))
        << t->screen();
    ASSERT_TRUE(t->command("set dedupe on", "dedupe=on"));
    EXPECT_TRUE(t->wait_for([&] { return track_row(4).find("d.opus") != std::string::npos; }))
        << t->screen();
    EXPECT_EQ(track_row(3).rfind("Miles Davis", 0), 0u);
    EXPECT_TRUE(t->wait_for([&] { return t->text(0, TRACKS_X).find("Tracks: 4,") != std::string::npos; }))
        << t->screen();
    // The filter matches the shown columns: an artist, not a file name.
    ASSERT_TRUE(t->command("filter brubeck", ""));
    wait_track_row(1, "Dave Brubeck");
    EXPECT_EQ(track_row(2), "");
    ASSERT_TRUE(t->command("filter", ""));
    // Playing shows "Artist - Title".
    t->key(Key::Tab);
    t->key(Key::Home);
    t->key(Key::Down);
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] { return t->text(NOW) == " Dave Brubeck - Take Five"; }))
        << t->screen();
    // The progress bar on the status line's free width.
    ASSERT_TRUE(t->command("set progress on", "progress=on"));
    EXPECT_TRUE(t->wait_for([&] { return t->text(STATUS).find(" [") != std::string::npos &&
                                         t->text(STATUS).back() == ']'; }))
        << t->screen();
}

// The filter asks each file's record once, and a path's own name or tags only where a column
// shows them; a change of columns while it stands asks again.
TEST_F(Details, TheFilterFollowsTheColumnsAndEachPathsOwnTexts)
{
    start("set return on\nset columns artist,title\nset sort artist\n");
    wait_track_row(4, "Miles Davis");
    struct {
        const char* command;           // run, with the filter that stands
        std::vector<std::string> rows; // what the track rows hold, then an empty row
    } cases[] = {
        {"filter miles", {"Miles Davis", "Miles Davis"}},
        {"filter opus", {"d.opus"}}, // no title: the name stands for it
        {"filter calm", {}},         // a tag, which no column shows
        // The song's other tag: the path under Jazz shows Calm, the one under Calm does not.
        {"set columns artist,title,tags", {"Miles Davis"}},
        {"filter kind", {}}, // an album, which no column shows
        {"set columns artist,album", {"Miles Davis", "Miles Davis"}},
        {"set columns artist,title", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string cmd = c.command;
        std::string report;
        if (cmd.rfind("set ", 0) == 0) {
            report = cmd.substr(4);
            report[report.find(' ')] = '=';
        }
        ASSERT_TRUE(t->command(cmd, report));
        int y = 1;
        for (const std::string& want : c.rows) {
            EXPECT_TRUE(t->wait_for([&] { return track_row(y).find(want) != std::string::npos; }))
                << "row " << y << " wants " << want << "\n" << t->screen();
            y++;
        }
        EXPECT_TRUE(t->wait_for([&] { return track_row(y).empty(); })) << t->screen();
    }
}

TEST_F(Details, SearchTabAndAClickOnTheProgressBarGoByTheDetails)
{
    start("set return on\nset mouse on\nset progress on\nset columns artist,title\nset sort title\n");
    // By title: d.opus (its name), Evil..., So What twice, Take Five.
    EXPECT_TRUE(t->wait_for([&] { return track_row(5).find("Take Five") != std::string::npos; }))
        << t->screen();
    // The search finds an artist, which no file name holds.
    t->send("/brubeck\r");
    auto cursor_on = [&](int y) {
        return t->cell(y, TRACKS_X + 1).bg != t->cell(y == 1 ? 2 : 1, TRACKS_X + 1).bg ||
               t->cell(y, TRACKS_X + 1).reverse != t->cell(y == 1 ? 2 : 1, TRACKS_X + 1).reverse;
    };
    EXPECT_TRUE(t->wait_for([&] { return cursor_on(5); })) << t->screen();
    // Tab completes a title.
    t->send("/Tak");
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_row(23, "/Take Five")) << t->screen();
    t->key(Key::Escape); // back in the track pane, where the search left the cursor
    // Playing the 30-second song, a click at the bar's middle seeks to about its middle.
    t->key(Key::End);
    t->key(Key::Enter);
    ASSERT_TRUE(t->wait_for([&] { return t->text(STATUS).find(" [") != std::string::npos; }))
        << t->screen();
    std::string status = t->text(STATUS);
    int open = static_cast<int>(status.find(" [")) + 2;
    int close = static_cast<int>(status.size()) - 1;
    t->click((open + close) / 2, STATUS);
    EXPECT_TRUE(t->wait_for([&] {
        std::string s = t->text(STATUS);
        return s.rfind("> 00:1", 0) == 0 || s.rfind("> 00:2", 0) == 0;
    })) << t->screen();
}

TEST_F(Details, SecondStartReadsFromTheCacheAndABadCacheIsSetAside)
{
    start("set columns title\n");
    ASSERT_TRUE(t->wait_text("Take Five")) << t->screen();
    t->quit_if_running();
    std::string cache = home / ".cache/vorl/tags";
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0) << "no cache written";
    struct stat dir;
    ASSERT_EQ(stat((home / ".cache/vorl").c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    // From the cache: a file made unreadable still shows what the cache says of it, since its
    // identity is unchanged.
    ASSERT_EQ(chmod((lib / "Jazz/a.mp3").c_str(), 0), 0);
    start("set columns title\n");
    if (geteuid() != 0) {
        EXPECT_TRUE(t->wait_text("Take Five")) << t->screen();
    }
    t->quit_if_running();
    ASSERT_EQ(chmod((lib / "Jazz/a.mp3").c_str(), 0644), 0);
    // A foreign file in its place: set aside with one message, the tags read again.
    write_file(cache, "not a cache at all, but long enough to hold a header's bytes and more");
    start("set columns title\n");
    EXPECT_TRUE(t->wait_text("Tag cache is not a tag cache: set aside as")) << t->screen();
    EXPECT_TRUE(t->wait_text("Take Five")) << t->screen();
    t->quit_if_running();
    struct stat bad;
    EXPECT_EQ(stat((home / ".cache/vorl/tags.bad").c_str(), &bad), 0);
}

TEST_F(Details, TheFillShowsOnTheStatusLineAndStopsAtQuit)
{
    // Twenty thousand files, each a file of its own (a copy, not a link), so that each is read.
    audio_make(lib / "Many/0.wav", AUDIO_WAV, {{"TITLE", {"Tone"}}}, 0.5);
    for (int i = 1; i < 20000; i++)
        std::filesystem::copy_file(lib / "Many/0.wav", lib / ("Many/" + std::to_string(i) + ".wav"));
    start("set columns title\n");
    // The fill says how far it is, in the status line.
    bool seen = t->wait_for([&] { return t->text(STATUS).rfind("Reading tags: ", 0) == 0; }, 20000);
    std::string status = t->text(STATUS);
    if (seen) {
        EXPECT_NE(status.find("% of 20,005"), std::string::npos) << status;
        // Quitting while it reads: out at once, the terminal given back.
        t->send("q");
        EXPECT_EQ(t->wait_exit(2000), 0);
        EXPECT_TRUE(t->modes_as_opened());
    } else {
        ADD_FAILURE() << "the fill was never shown:\n" << t->screen();
    }
    t->quit_if_running();
    // A second start: what the first one read comes from the cache, the rest is read now.
    start("set columns title\n");
    EXPECT_TRUE(t->wait_for([&] { return t->text(STATUS).find("Reading tags") == std::string::npos &&
                                         t->text(0).find("Tracks: 20,005") != std::string::npos; },
                            20000))
        << t->screen();
    t->quit_if_running();
    struct stat st;
    EXPECT_EQ(stat((home / ".cache/vorl/tags").c_str(), &st), 0);
}

} // namespace
} // namespace vorl::test
