// SPDX-License-Identifier: GPL-2.0-or-later
// The bottom pane through the real program in a terminal, playing from a private MPD server.
#include <fnmatch.h>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// A 80x12 screen: the bottom pane takes the last three rows.
constexpr int NOW = 9, STATUS = 10, LINE = 11;

class CommandLine : public testing::Test {
  protected:
    TempDir lib;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    // A library of one tag with real tones, a server playing by absolute path, and the program.
    void start(bool mixer = true)
    {
        for (const char* name : {"alpha.wav", "bravo.wav", "charlie.wav"})
            write_wav(lib / ("tag/" + std::string(name)), 30);
        Mpd::Options opts;
        opts.mixer = mixer;
        mpd = std::make_unique<Mpd>(opts);
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }

    // Waits until row y, without its padding, matches the shell pattern.
    bool row_matches(int y, const std::string& pattern)
    {
        bool ok = t->wait_for([&] { return fnmatch(pattern.c_str(), t->text(y).c_str(), 0) == 0; });
        if (!ok)
            ADD_FAILURE() << "row " << y << " is \"" << t->text(y) << "\", not " << pattern << "\n"
                          << t->screen();
        return ok;
    }

    // The one reverse-video cell of the command line, or -1.
    int cursor_column()
    {
        int found = -1;
        for (int x = 0; x < t->cols(); x++) {
            if (t->cell(LINE, x).reverse)
                found = found == -1 ? x : -2;
        }
        return found;
    }

    bool cursor_at(int x)
    {
        bool ok = t->wait_for([&] { return cursor_column() == x; });
        if (!ok)
            ADD_FAILURE() << "cursor cell at " << cursor_column() << ", not " << x;
        return ok;
    }

    // Whether a list pane's title stands out, i.e. that pane is selected.
    bool title_selected(int x)
    {
        return t->cell(0, x).reverse;
    }

    server_view server()
    {
        return view(mpd->socket());
    }
};

TEST_F(CommandLine, ModesHavePromptsAndTextsOfTheirOwn)
{
    start();
    EXPECT_TRUE(t->wait_row(LINE, ""));
    t->send(":");
    EXPECT_TRUE(t->wait_row(LINE, ":"));
    EXPECT_TRUE(cursor_at(1));
    t->send("abq");
    EXPECT_TRUE(t->wait_row(LINE, ":abq")); // q types, it does not quit
    EXPECT_TRUE(t->running());
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_row(LINE, ""));

    t->send("/");
    EXPECT_TRUE(t->wait_row(LINE, "/"));
    t->send("xy+t");
    EXPECT_TRUE(t->wait_row(LINE, "/xy+t"));
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_row(LINE, ""));
    t->send(":");
    EXPECT_TRUE(t->wait_row(LINE, ":abq"));
    EXPECT_TRUE(cursor_at(4));
    EXPECT_EQ(server().state, MPD_STATE_STOP) << "t in the line must not toggle pause";
}

TEST_F(CommandLine, EditingKeysAndTheCursorCell)
{
    start();
    t->send(":one two");
    EXPECT_TRUE(t->wait_row(LINE, ":one two"));
    EXPECT_TRUE(cursor_at(8));
    t->key(Key::Left);
    t->key(Key::Left);
    t->key(Key::Left);
    EXPECT_TRUE(cursor_at(5));
    EXPECT_EQ(t->cell(LINE, 5).text, "t");
    t->send("\x17"); // Ctrl-W: everything before the cursor
    EXPECT_TRUE(t->wait_row(LINE, ":two"));
    EXPECT_TRUE(cursor_at(1));
    t->key(Key::Backspace); // nothing before the cursor
    t->key(Key::Right);
    EXPECT_TRUE(cursor_at(2));
    t->key(Key::Backspace);
    EXPECT_TRUE(t->wait_row(LINE, ":wo"));
    EXPECT_TRUE(cursor_at(1));
    EXPECT_EQ(t->cell(LINE, 1).text, "w");
    t->key(Key::Right);
    t->key(Key::Right);
    t->key(Key::Right);
    EXPECT_TRUE(cursor_at(3));
    t->send("\x08"); // Ctrl-H, which some terminals send for Backspace
    EXPECT_TRUE(t->wait_row(LINE, ":w"));
    EXPECT_TRUE(cursor_at(2));
}

TEST_F(CommandLine, EscapeLeavesARecalledLineThenThePane)
{
    start();
    t->send(":first");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "Unknown command: first"));
    EXPECT_FALSE(title_selected(0));
    EXPECT_FALSE(title_selected(26));
    t->send(":");
    EXPECT_TRUE(t->wait_row(LINE, ":"));
    t->key(Key::Up);
    EXPECT_TRUE(t->wait_row(LINE, ":first"));
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_row(LINE, ":"));
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_row(LINE, ""));
    // No pane is selected now: Tab goes to the tag pane.
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_for([&] { return title_selected(0); }));
}

TEST_F(CommandLine, CommandsRunAndReportUntilTheNextKey)
{
    start();
    t->send(":sa");
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_row(LINE, ":save"));
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, ""));
    t->send(":nosuch thing");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "Unknown command: nosuch"));
    t->send("x"); // any key ends the report
    EXPECT_TRUE(t->wait_row(LINE, ""));
    t->send("/zzz");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "Not found: zzz"));
    t->send("x");
    EXPECT_TRUE(t->wait_row(LINE, ""));
}

TEST_F(CommandLine, SearchLandsOnATrackThatEnterPlays)
{
    start();
    t->send("/RAV");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, ""));
    // The track pane is selected with its cursor on the match.
    ASSERT_TRUE(t->wait_for([&] {
        for (int y = 1; y < NOW; y++) {
            if (t->row(y).find("bravo.wav") != std::string::npos)
                return t->cell(y, 26).bg == 4 && title_selected(26);
        }
        return false;
    })) << t->screen();
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(NOW, " bravo.wav"));
    EXPECT_TRUE(t->wait_for([&] { return server().state == MPD_STATE_PLAY; }));
    EXPECT_NE(server().uri.find("bravo.wav"), std::string::npos) << server().uri;
    EXPECT_TRUE(row_matches(STATUS, "> 00:0[1-9] / 00:30 - vol: [0-9]*%"));
    for (int x = 0; x < 79; x++)
        EXPECT_TRUE(t->cell(STATUS, x).reverse) << "column " << x;
    t->send("t");
    EXPECT_TRUE(row_matches(STATUS, "| 00:0[1-9] / 00:30 - vol: [0-9]*%"));
}

TEST_F(CommandLine, StatusLineShowsPlayerMessages)
{
    start(false);
    t->send("+"); // no mixer: refused while nothing plays
    EXPECT_TRUE(row_matches(STATUS, "\\[PLAYER\\] Setting volume not supported"));
    t->send("/alpha");
    t->key(Key::Enter);
    t->key(Key::Enter);
    EXPECT_TRUE(row_matches(STATUS, "> 00:0[1-9] / 00:30")); // no volume, message cleared by play
    t->send("-");
    EXPECT_TRUE(
        row_matches(STATUS, "> 00:0[1-9] / 00:30 | \\[PLAYER\\] Setting volume not supported"));
}

// A paste of 100 KB into the command line: every character is taken, the line scrolls so that
// its end and the cursor after it are in sight, and Enter runs the whole line.
TEST_F(CommandLine, LongPasteScrollsAndRunsWhole)
{
    start();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(t->command("set cmdline scroll", "cmdline=scroll"));
    std::string text(100000, 'x');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>('a' + i * 7 % 26);
    t->send(":");
    for (size_t off = 0; off < text.size(); off += 4096)
        t->send(text.substr(off, 4096));
    // 79 columns for the characters, the last of them the cursor's.
    EXPECT_TRUE(t->wait_row(LINE, ":" + text.substr(text.size() - 78), 60000));
    EXPECT_TRUE(cursor_at(79));
    t->key(Key::Left); // the cursor moves back within sight, the line stays
    EXPECT_TRUE(cursor_at(78));
    EXPECT_TRUE(t->wait_row(LINE, ":" + text.substr(text.size() - 78)));
    for (int i = 0; i < 100; i++)
        t->key(Key::Left); // further back, past the first column: the line scrolls with it
    EXPECT_TRUE(t->wait_row(LINE, ":" + text.substr(text.size() - 101, 79)));
    EXPECT_TRUE(cursor_at(1));
    EXPECT_EQ(t->cell(LINE, 1).text, text.substr(text.size() - 101, 1));
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, ("Unknown command: " + text).substr(0, 79)));
}

} // namespace
} // namespace vorl::test
