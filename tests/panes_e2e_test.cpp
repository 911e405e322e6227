// SPDX-License-Identifier: GPL-2.0-or-later
// The tag and track panes through the real program in a terminal, playing through a real MPD.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "main.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// At 80x24 the tag pane spans columns 0..23, the track pane 25..79, both rows 0..20.
constexpr int tag_w = 24;
constexpr int track_x = 25;
constexpr int list_rows = 20;

// The style a cell shows, by its colours as the terminal draws them; -1 for none of the styles.
int style_of(const Cell& c)
{
    if (c.bg == COLOR_BLUE && c.fg == COLOR_YELLOW && c.bold)
        return STYLE_ITEM_HOVER_SEL;
    if (c.bg == COLOR_BLUE && c.fg == COLOR_WHITE && !c.bold)
        return STYLE_ITEM_HOVER;
    if (c.bg == COLOR_BLACK && c.fg == COLOR_YELLOW && c.bold)
        return STYLE_ITEM_SEL;
    if (c.bg != COLOR_BLUE && c.fg != COLOR_YELLOW && !c.bold)
        return STYLE_DEFAULT;
    return -1;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The program on a library at `lib`, with a private server playing from it.
class PanesE2E : public ::testing::Test {
  protected:
    TempDir lib_;
    std::unique_ptr<Mpd> mpd_;
    std::unique_ptr<Term> term_;

    void start()
    {
        mpd_ = std::make_unique<Mpd>(Mpd::Options{.music_dir = lib_.path(), .mixer = true});
        mpd_->update_db();
        term_ = std::make_unique<Term>(
            Term::Options{.cols = 80,
                          .rows = 24,
                          .env = {{"VORL_DATA", lib_.path()}, {"MPD_HOST", mpd_->socket()}},
                          .unset = {},
                          .stderr_tty = false,
                          .binary = {}});
        ASSERT_TRUE(term_->wait_for([&] {
            return text(0, 0, tag_w) == " Tags" + std::string(tag_w - 5, ' ') &&
                   text(0, track_x, 80).starts_with(" Tracks ");
        })) << term_->screen()
            << term_->err();
        // The titles can arrive before the rest of the first frame.
        term_->settle(150);
    }
    void TearDown() override
    {
        if (term_ != nullptr && term_->running()) {
            term_->send("q");
            EXPECT_EQ(term_->wait_exit(), 0) << term_->err();
        }
    }

    // The characters of row y in columns x0..x1-1, one per cell.
    std::string text(int y, int x0, int x1) const
    {
        std::string out;
        for (int x = x0; x < x1; x++)
            out += term_->cell(y, x).text;
        return out;
    }
    std::string tag_row(int y) const
    {
        return trim(text(y, 0, tag_w));
    }
    std::string track_row(int y) const
    {
        return trim(text(y, track_x, 80));
    }
    // The style of a list row: that of a cell holding a letter of the name, provided the row's
    // far end shows the same background (only the background of a blank cell can be seen).
    int row_style(int y, int letter_x, int blank_x) const
    {
        Cell letter = term_->cell(y, letter_x);
        return letter.bg == term_->cell(y, blank_x).bg ? style_of(letter) : -1;
    }
    // Names stand flush right. Column 1, not 0, for the blank: libvterm 0.1.4 wraps after a
    // repeat (REP) that ends one column short of the margin, so the track pane's title, which
    // ends in one, spills a cell onto row 1, column 0 in the emulator alone.
    int tag_style(int y) const
    {
        return row_style(y, tag_w - 1, 1);
    }
    int track_style(int y) const
    {
        return row_style(y, track_x, 79);
    }
    // The names the track pane lists, top to bottom.
    std::vector<std::string> track_names() const
    {
        std::vector<std::string> out;
        for (int y = 1; y <= list_rows && !track_row(y).empty(); y++)
            out.push_back(track_row(y));
        return out;
    }
    // The row of the track pane that shows the cursor, 0 for none.
    int track_cursor_row() const
    {
        for (int y = 1; y <= list_rows; y++) {
            int s = track_style(y);
            if (s == STYLE_ITEM_HOVER || s == STYLE_ITEM_HOVER_SEL)
                return y;
        }
        return 0;
    }
    // Waits for pred, then for the screen to settle, so that a half-drawn update does not count.
    bool wait(const std::function<bool()>& pred)
    {
        if (!term_->wait_for(pred, 5000))
            return false;
        term_->settle(50);
        return pred();
    }

    // The uri the server plays, "" when it plays nothing.
    std::string playing() const
    {
        return view(mpd_->socket()).playing();
    }
};

TEST_F(PanesE2E, RowColoursFollowCursorMarksAndTheCurrentTrack)
{
    const std::map<std::string, std::vector<std::string>> tree = {
        {"alpha", {"a1.wav", "a2.wav"}}, {"beta", {"b1.wav"}}, {"gamma", {"g1.wav", "g2.wav"}}};
    for (const auto& [tag, files] : tree) {
        for (const std::string& f : files)
            write_wav(lib_ / (tag + "/" + f), 20.0);
    }
    start();
    // The order is the directory's; read it off the screen.
    std::string first = tag_row(1), second = tag_row(2);
    ASSERT_TRUE(tree.contains(first) && tree.contains(second)) << term_->screen();
    EXPECT_EQ(tag_style(1), STYLE_ITEM_HOVER);
    EXPECT_EQ(tag_style(2), STYLE_DEFAULT);
    EXPECT_EQ(track_names().size(), 5u);
    for (int y = 1; y <= 5; y++)
        EXPECT_EQ(track_style(y), STYLE_DEFAULT) << "no current track, pane not selected: " << y;
    // Names right-aligned in the tag pane, left-aligned in the track pane.
    EXPECT_EQ(text(1, 0, tag_w), std::string(tag_w - first.size(), ' ') + first);
    std::string row1 = track_row(1);
    EXPECT_EQ(text(1, track_x, 80), row1 + std::string(80 - track_x - row1.size(), ' '));

    // Marking narrows the track list to the marked tags' tracks.
    term_->send(" ");
    ASSERT_TRUE(wait([&] { return tag_style(1) == STYLE_ITEM_HOVER_SEL; })) << term_->screen();
    ASSERT_TRUE(wait([&] { return track_names().size() == tree.at(first).size(); }));
    for (const std::string& name : track_names())
        EXPECT_TRUE(std::ranges::count(tree.at(first), name) == 1) << name;
    term_->key(Key::Down);
    term_->send(" ");
    ASSERT_TRUE(wait([&] { return tag_style(2) == STYLE_ITEM_HOVER_SEL; })) << term_->screen();
    EXPECT_EQ(tag_style(1), STYLE_ITEM_SEL);
    size_t both = tree.at(first).size() + tree.at(second).size();
    ASSERT_TRUE(wait([&] { return track_names().size() == both; })) << term_->screen();

    // The other pane selected: marked tags stay marked, the tag cursor goes.
    term_->key(Key::Tab);
    ASSERT_TRUE(wait([&] { return track_style(1) == STYLE_ITEM_HOVER; })) << term_->screen();
    EXPECT_EQ(tag_style(1), STYLE_ITEM_SEL);
    EXPECT_EQ(tag_style(2), STYLE_ITEM_SEL);
    EXPECT_EQ(tag_style(3), STYLE_DEFAULT);

    // Enter makes the track under the cursor current, and the server plays it.
    term_->key(Key::Down);
    std::string chosen = track_row(2);
    term_->key(Key::Enter);
    ASSERT_TRUE(wait([&] { return track_style(2) == STYLE_ITEM_HOVER_SEL; })) << term_->screen();
    std::string chosen_tag = std::ranges::count(tree.at(first), chosen) ? first : second;
    EXPECT_TRUE(wait([&] { return playing() == chosen_tag + "/" + chosen; })) << playing();
    term_->key(Key::Up);
    ASSERT_TRUE(wait([&] { return track_style(1) == STYLE_ITEM_HOVER; })) << term_->screen();
    EXPECT_EQ(track_style(2), STYLE_ITEM_SEL);

    // Unmarking both lists every track again; the current one is still highlighted.
    term_->key(Key::Tab);
    term_->send(" ");
    term_->key(Key::Up);
    term_->send(" ");
    ASSERT_TRUE(wait([&] { return track_names().size() == 5u; })) << term_->screen();
    ASSERT_TRUE(wait([&] { return tag_style(2) == STYLE_DEFAULT; })) << term_->screen();
    EXPECT_EQ(tag_style(1), STYLE_ITEM_HOVER);
    std::vector<std::string> all = track_names();
    int at = static_cast<int>(std::ranges::find(all, chosen) - all.begin()) + 1;
    ASSERT_LE(at, 5);
    for (int y = 1; y <= 5; y++)
        EXPECT_EQ(track_style(y), y == at ? STYLE_ITEM_SEL : STYLE_DEFAULT) << y;
}

TEST_F(PanesE2E, RefusedTrackIsStillShownCurrent)
{
    write_wav(lib_ / "tag/good.wav", 20.0);
    write_file(lib_ / "tag/notes.txt", "not audio"); // a track the server will not take
    start();
    term_->key(Key::Tab);
    int bad = track_row(1) == "notes.txt" ? 1 : 2;
    ASSERT_EQ(track_row(bad), "notes.txt") << term_->screen();
    if (bad == 2)
        term_->key(Key::Down);
    term_->key(Key::Enter);
    ASSERT_TRUE(wait([&] { return track_style(bad) == STYLE_ITEM_HOVER_SEL; })) << term_->screen();
    term_->key(bad == 1 ? Key::Down : Key::Up);
    int other = 3 - bad;
    ASSERT_TRUE(wait([&] { return track_style(other) == STYLE_ITEM_HOVER; })) << term_->screen();
    EXPECT_EQ(track_style(bad), STYLE_ITEM_SEL);
    EXPECT_FALSE(term_->wait_for([&] { return track_style(bad) != STYLE_ITEM_SEL; }, 500))
        << "still current after the refusal and the polls that follow";
    EXPECT_EQ(playing(), "");
}

TEST_F(PanesE2E, LongListScrollsWithTheCursorAlwaysOnScreen)
{
    for (int i = 0; i < 60; i++)
        write_file(lib_ / ("many/track" + std::to_string(100 + i)));
    start();
    term_->key(Key::Tab);
    ASSERT_TRUE(wait([&] { return track_cursor_row() == 1; })) << term_->screen();
    std::vector<std::string> top = track_names();
    ASSERT_EQ(top.size(), static_cast<size_t>(list_rows));

    // Down past the last row: the list moves up one row per key, the cursor stays on the last.
    for (int i = 0; i < 25; i++)
        term_->key(Key::Down);
    ASSERT_TRUE(wait([&] { return track_row(1) == top[6]; })) << term_->screen();
    EXPECT_EQ(track_cursor_row(), list_rows);

    term_->key(Key::End);
    ASSERT_TRUE(wait([&] { return track_cursor_row() == list_rows && track_row(1) != top[5]; }));
    std::vector<std::string> end = track_names();
    std::set<std::string> seen(top.begin(), top.end());
    seen.insert(end.begin(), end.end());
    // Rows 1..20 at the top and at the end together show 40 different tracks of the 60.
    EXPECT_EQ(seen.size(), 40u);

    term_->key(Key::PageUp);
    ASSERT_TRUE(wait([&] { return track_cursor_row() == 1; })) << term_->screen();
    term_->key(Key::Home);
    ASSERT_TRUE(wait([&] { return track_row(1) == top[0] && track_cursor_row() == 1; }));
    // A page down from the top lands one past the first page: the list moves by one row.
    term_->key(Key::PageDown);
    ASSERT_TRUE(wait([&] { return track_row(1) == top[1]; })) << term_->screen();
    EXPECT_EQ(track_cursor_row(), list_rows);
    term_->key(Key::PageDown); // the track at 40, the first row of the end view
    ASSERT_TRUE(wait([&] { return track_row(list_rows) == end[0]; })) << term_->screen();
    EXPECT_EQ(track_cursor_row(), list_rows);
}

TEST_F(PanesE2E, EmptyLibraryTakesEveryListKey)
{
    start(); // a data directory without tags or tracks
    for (Key k : {Key::Down, Key::Up, Key::End, Key::PageDown})
        term_->key(k);
    term_->send(" ");
    term_->key(Key::Tab);
    for (Key k : {Key::Down, Key::Enter, Key::Home, Key::PageUp, Key::Enter})
        term_->key(k);
    ASSERT_TRUE(wait([&] { return term_->cell(0, track_x).reverse; })) << term_->screen();
    ASSERT_TRUE(term_->running()) << term_->err();
    for (int y = 1; y <= list_rows; y++) {
        EXPECT_EQ(tag_row(y), "") << y;
        EXPECT_EQ(track_row(y), "") << y;
    }
    EXPECT_EQ(playing(), "");
}

} // namespace
} // namespace vorl::test
