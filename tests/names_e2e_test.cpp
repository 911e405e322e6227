// SPDX-License-Identifier: GPL-2.0-or-later
// Names in any script through the real program in a UTF-8 terminal, read back cell by cell: with
// `names utf8` from the start-up file they show as written, safely and at the right width; with
// the default `names ascii` they show exactly as the allowed bytes always did.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpd.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// 80x24: the tag pane is columns 0 to 23, the track pane 25 to 79, the bottom pane rows 21 to 23.
constexpr int COLS = 80, ROWS = 24;
constexpr int TAGS_W = 24, TRACKS_X = 25, TRACKS_W = 55;
constexpr int NOW = 21, LINE = 23;
constexpr int STYLE_HOVER_BG = 4; // blue

// No run of one letter: curses sends such a run as a repeat, whose wrap at the last column the
// emulator takes a column early.
std::string ab(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "ab"[i % 2];
    return s;
}
const std::string a54 = ab(54);
const std::string x23(23, 'x');

// One name of the tree: the bytes of the file name, and the cells it shows as, written by hand
// with '|' between cells; an empty cell is the right half of a double-width character.
struct name_case {
    std::string file;
    std::string utf8;  // under names utf8
    std::string ascii; // under names ascii
};

const std::vector<name_case> track_cases = {
    {"Björk - Jóga.wav", "B|j|ö|r|k| |-| |J|ó|g|a|.|w|a|v", "B|j|r|k|-|J|g|a|.|w|a|v"},
    {"Ελληνικά.wav", "Ε|λ|λ|η|ν|ι|κ|ά|.|w|a|v", ".|w|a|v"},
    {"Кино.wav", "К|и|н|о|.|w|a|v", ".|w|a|v"},
    {"漢字.wav", "漢||字||.|w|a|v", ".|w|a|v"},
    {"😀 smile.wav", "😀|| |s|m|i|l|e|.|w|a|v", "s|m|i|l|e|.|w|a|v"},
    // e and a combining acute accent: one cell, the mark with its letter.
    {"cafe\xcc\x81 bar.wav", "c|a|f|e\xcc\x81| |b|a|r|.|w|a|v", "c|a|f|e|b|a|r|.|w|a|v"},
    {"bad\xff\xfe.wav", "b|a|d|\xef\xbf\xbd|\xef\xbf\xbd|.|w|a|v", "b|a|d|.|w|a|v"},
    {"\x1b[31mred.wav", "\xef\xbf\xbd|[|3|1|m|r|e|d|.|w|a|v", "[|3|1|m|r|e|d|.|w|a|v"},
    // C1's CSI as a character and as a lone byte, and BEL: none is ever sent.
    {"\xc2\x9b"
     "2Jc1\x9b\x07.wav",
     "\xef\xbf\xbd|2|J|c|1|\xef\xbf\xbd|\xef\xbf\xbd|.|w|a|v", "2|J|c|1|.|w|a|v"},
    {"   ", "_", "_"},
    // 54 columns of letters, then a double-width character whose second half is past the pane's 55.
    {a54 + "漢字.wav", "", ""},
    {"Bjärne.wav", "B|j|ä|r|n|e|.|w|a|v", "B|j|r|n|e|.|w|a|v"},
};

const std::vector<name_case> tag_cases = {
    {"Sigur Rós", "S|i|g|u|r| |R|ó|s", "S|i|g|u|r|R|s"},
    {"音楽", "音||楽|", "_"},
    {"  ", "_", "_"},
    {"t\x1b]0;pwned\x07z", "t|\xef\xbf\xbd|]|0|;|p|w|n|e|d|\xef\xbf\xbd|z", "t|]|0|;|p|w|n|e|d|z"},
    // 23 columns, then a double-width character that does not fit: a blank, and no alignment.
    {x23 + "音楽", "", ""},
};

std::vector<std::string> split_cells(const std::string& s)
{
    std::vector<std::string> out(1);
    for (char ch : s) {
        if (ch == '|')
            out.emplace_back();
        else
            out.back() += ch;
    }
    return out;
}

// The cells of the characters of s, then the cell for the cut.
std::vector<std::string> cells_then(const std::string& s, const std::string& then)
{
    std::vector<std::string> out;
    for (char c : s)
        out.emplace_back(1, c);
    out.push_back(then);
    return out;
}

class Names : public testing::Test {
  protected:
    TempDir lib;
    TempDir config;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        for (const name_case& c : track_cases)
            write_wav(lib / ("tracks/" + c.file), 5);
        for (const name_case& c : tag_cases)
            make_dirs(lib / c.file);
        mpd = std::make_unique<Mpd>();
    }

    void start(const std::string& rc, int cols = COLS)
    {
        if (!rc.empty())
            write_file(config / "vorl/rc", rc);
        t = std::make_unique<Term>(Term::Options{
            .cols = cols,
            .rows = ROWS,
            .env = {{"VORL_DATA", lib.path()},
                    {"MPD_HOST", mpd->socket()},
                    {"XDG_CONFIG_HOME", config.path()},
                    {"LANG", "C.UTF-8"},
                    {"LC_ALL", "C.UTF-8"}},
            .unset = {"LC_CTYPE"},
            .stderr_tty = false,
            .binary = {},
        });
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
        t->settle();
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }

    std::vector<std::string> cells(int y, int x, int n) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(t->cell(y, x + i).text);
        return out;
    }

    // The list row (1..20) whose cells from x are want, followed by blanks to x + w; -1 if none.
    int row_with(int x, int w, const std::vector<std::string>& want) const
    {
        std::vector<std::string> full = want;
        full.resize(static_cast<size_t>(w), " ");
        for (int y = 1; y < NOW; y++) {
            if (cells(y, x, w) == full)
                return y;
        }
        return -1;
    }

    // The same, right-aligned in the tag pane: blanks, then the cells.
    int tag_row_with(const std::vector<std::string>& want) const
    {
        std::vector<std::string> full(static_cast<size_t>(TAGS_W) - want.size(), " ");
        full.insert(full.end(), want.begin(), want.end());
        for (int y = 1; y < NOW; y++) {
            if (cells(y, 0, TAGS_W) == full)
                return y;
        }
        return -1;
    }

    bool row_starts(int y, const std::string& want)
    {
        return t->wait_for([&] { return t->row(y).rfind(want, 0) == 0; });
    }

    // Every case shows in its pane as want(case) says.
    void expect_panes(bool utf8)
    {
        for (const name_case& c : track_cases) {
            SCOPED_TRACE(testing::PrintToString(c.file));
            std::vector<std::string> want = split_cells(utf8 ? c.utf8 : c.ascii);
            // The cut through a double-width character: a blank under utf8; under ascii the
            // name is a54 ".wav", cut after 55 bytes.
            if (c.file.rfind(a54, 0) == 0)
                want = cells_then(a54, utf8 ? " " : ".");
            EXPECT_GE(row_with(TRACKS_X, TRACKS_W, want), 0) << t->screen();
        }
        for (const name_case& c : tag_cases) {
            SCOPED_TRACE(testing::PrintToString(c.file));
            if (c.file.rfind(x23, 0) == 0) {
                // Too wide under utf8: cut, with a blank for the half; under ascii the 23
                // allowed bytes, right-aligned.
                if (utf8)
                    EXPECT_GE(row_with(0, TAGS_W, cells_then(x23, " ")), 0) << t->screen();
                else
                    EXPECT_GE(tag_row_with(std::vector<std::string>(23, "x")), 0) << t->screen();
                continue;
            }
            std::vector<std::string> want = split_cells(utf8 ? c.utf8 : c.ascii);
            EXPECT_GE(tag_row_with(want), 0) << t->screen();
        }
    }

    // Submits a search for typed.
    void search(const std::string& typed)
    {
        t->send("/" + typed);
        t->key(Key::Enter);
    }

    bool hover_on(int y)
    {
        return t->wait_for([&] { return t->cell(y, TRACKS_X).bg == STYLE_HOVER_BG; });
    }
};

TEST_F(Names, Utf8ShowsEveryNameAsWrittenAndSafelyInBothPanes)
{
    start("set names utf8\n");
    expect_panes(true);
    const std::string& raw = t->raw();
    for (const char* seq : {"\x1b[31mred", "\x1b]0;pwned", "\xc2\x9b", "\x07"})
        EXPECT_EQ(raw.find(seq), std::string::npos)
            << "reached the terminal: " << testing::PrintToString(std::string(seq));
    EXPECT_EQ(raw.find("\xff\xfe"), std::string::npos);
}

TEST_F(Names, AsciiShowsTheAllowedBytesAsAlways)
{
    start("");
    expect_panes(false);
    EXPECT_EQ(t->raw().find("\xce\x95"), std::string::npos) << "no Greek reaches the terminal";
}

TEST_F(Names, SearchIgnoresCaseBeyondAsciiAndPlaysWhatItFinds)
{
    start("set names utf8\n");
    static constexpr struct {
        const char* typed;
        const char* found; // the cells of the track it lands on
    } cases[] = {
        {"JÓGA", "B|j|ö|r|k| |-| |J|ó|g|a|.|w|a|v"}, // upper case typed, lower in the name
        {"ελληνικά", "Ε|λ|λ|η|ν|ι|κ|ά|.|w|a|v"},     // lower typed, upper in the name
        {"кино", "К|и|н|о|.|w|a|v"},
        {"😀 SMILE", "😀|| |s|m|i|l|e|.|w|a|v"},
        {"\xef\xbf\xbd[31m", "\xef\xbf\xbd|[|3|1|m|r|e|d|.|w|a|v"}, // the name as shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        search(c.typed);
        int y = -1;
        ASSERT_TRUE(t->wait_for([&] {
            y = row_with(TRACKS_X, TRACKS_W, split_cells(c.found));
            return y >= 0 && t->cell(y, TRACKS_X).bg == STYLE_HOVER_BG;
        })) << t->screen();
    }
    search("кино漢");
    EXPECT_TRUE(row_starts(LINE, "Not found: кино漢")) << t->screen();

    // Enter plays the track under the cursor; the now-playing line shows its name as written.
    search("ελλ");
    ASSERT_TRUE(t->wait_for([&] {
        int y = row_with(TRACKS_X, TRACKS_W, split_cells("Ε|λ|λ|η|ν|ι|κ|ά|.|w|a|v"));
        return y >= 0 && t->cell(y, TRACKS_X).bg == STYLE_HOVER_BG;
    }));
    t->key(Key::Enter);
    std::vector<std::string> want = split_cells(" |Ε|λ|λ|η|ν|ι|κ|ά|.|w|a|v");
    want.resize(COLS, " ");
    EXPECT_TRUE(t->wait_for([&] { return cells(NOW, 0, COLS) == want; })) << t->screen();
}

TEST_F(Names, TabCompletesShownNamesWithoutSplittingACharacter)
{
    start("set names utf8\n");
    t->send("/Ελλ");
    t->key(Key::Tab);
    EXPECT_TRUE(row_starts(LINE, "/Ελληνικά.wav ")) << t->screen();
    t->send("\x17"); // Ctrl-W: the line is empty again
    // Björk and Bjärne share "Bj" and the first byte of ö and ä: only "Bj" is common.
    t->send("Bj");
    t->key(Key::Tab);
    t->settle();
    EXPECT_TRUE(row_starts(LINE, "/Bj ")) << t->screen();
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_for([&] {
        std::string r = t->row(LINE);
        return r.rfind("/Björk - Jóga.wav ", 0) == 0 || r.rfind("/Bjärne.wav ", 0) == 0;
    })) << t->screen();
    // The cursor cell stands after the completed name, by columns.
    t->send("\x17漢");
    t->key(Key::Tab);
    EXPECT_TRUE(row_starts(LINE, "/漢字.wav ")) << t->screen();
    EXPECT_TRUE(t->cell(LINE, 1 + 8).reverse) << "the cursor after 8 columns";
    EXPECT_FALSE(t->cell(LINE, 1 + 4).reverse);
}

TEST_F(Names, NowPlayingCutsThroughADoubleWidthCharacterAsABlank)
{
    start("set names utf8\n", 56);
    // 56 columns: the tag pane is 16 wide, the track pane 39, and the bottom pane 56.
    t->send("/" + a54);
    t->key(Key::Enter);
    t->key(Key::Enter);
    std::vector<std::string> want = cells_then(a54, " ");
    want.insert(want.begin(), " ");
    EXPECT_TRUE(t->wait_for([&] { return cells(NOW, 0, 56) == want; })) << t->screen();
}

TEST_F(Names, Utf8InALocaleThatIsNotUtf8SaysSoAndKeepsAscii)
{
    write_file(config / "vorl/rc", "set names utf8\n");
    t = std::make_unique<Term>(Term::Options{
        .cols = COLS,
        .rows = ROWS,
        .env = {{"VORL_DATA", lib.path()},
                {"MPD_HOST", mpd->socket()},
                {"XDG_CONFIG_HOME", config.path()},
                {"LC_ALL", "C"}},
        .unset = {"LANG", "LC_CTYPE"},
        .stderr_tty = false,
        .binary = {},
    });
    ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    EXPECT_TRUE(
        row_starts(LINE, "names=utf8 needs a UTF-8 locale, not ANSI_X3.4-1968: names stay ascii"))
        << t->screen();
    expect_panes(false);
    EXPECT_EQ(t->settings_shown().substr(0, 57),
              "mouse=off continue=off shuffle=off repeat=off names=ascii")
        << t->screen();
}

} // namespace
} // namespace vorl::test
