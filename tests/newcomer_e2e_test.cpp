// SPDX-License-Identifier: GPL-2.0-or-later
// What a newcomer meets in a first hour, through the real program in a terminal against a private
// MPD: settings typed as the start-up file would set them, the settings' view, the long command
// line, colours on an 8-colour terminal, the excluded tag's looks, keys that cannot be bound, and
// two runs sharing a kept history.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mpd.h"
#include "tempdir.h"
#include "settings.h"
#include "term.h"

namespace vorl::test {
namespace {

// A 80x12 screen: list rows 1..8, the bottom pane on the last three rows; the tag pane's names
// stand flush right of columns 0..23, the track pane starts at column 25.
constexpr int LINE = 11, TRACKS_X = 25, TAGS_W = 24;

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Newcomer : public testing::Test {
  protected:
    TempDir lib;
    TempDir config; // XDG_CONFIG_HOME
    TempDir state;  // XDG_STATE_HOME
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        for (const char* name : {"alpha.wav", "bravo.wav"})
            write_wav(lib / ("Jazz/" + std::string(name)), 30);
        write_wav(lib / "rock/delta.wav", 30);
        Mpd::Options opts;
        opts.music_dir = lib.path();
        mpd = std::make_unique<Mpd>(opts);
    }

    std::unique_ptr<Term> launch(const std::string& rc,
                                 const std::map<std::string, std::string>& env = {})
    {
        write_file(config / "vorl/rc", rc);
        std::map<std::string, std::string> extra = env;
        extra["XDG_CONFIG_HOME"] = config.path();
        extra["XDG_STATE_HOME"] = state.path();
        auto term =
            std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12, extra));
        EXPECT_TRUE(term->wait_text(" Tracks")) << term->screen();
        return term;
    }
    void start(const std::string& rc, const std::map<std::string, std::string>& env = {})
    {
        t = launch(rc, env);
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }

    // The row of the tag pane on which name stands, or -1.
    int tag_row(const std::string& name)
    {
        for (int y = 1; y < 9; y++) {
            if (t->text(y, 0, TAGS_W - 1).find(name) != std::string::npos)
                return y;
        }
        return -1;
    }
    std::string tracks(void)
    {
        std::string out;
        for (int y = 1; y < 9 && !t->text(y, TRACKS_X).empty(); y++)
            out += (out.empty() ? "" : " ") + t->text(y, TRACKS_X);
        return out;
    }
};

// `set remember on` typed keeps the session at quit, as the start-up file's line does, and says
// when it comes back; the next start with that line restores it.
TEST_F(Newcomer, RememberTypedKeepsTheSessionAtQuit)
{
    start("");
    EXPECT_TRUE(t->command("mark Jazz", ""));
    EXPECT_TRUE(
        t->command("set remember on",
                   "remember=on: this session is kept at quit and restored at the next start"));
    t->send("q");
    ASSERT_EQ(t->wait_exit(), 0) << t->err();
    EXPECT_NE(file_text(state / "vorl/session").find("\nmark Jazz\n"), std::string::npos)
        << file_text(state / "vorl/session");
    start("set sort name\nset remember on\n");
    EXPECT_TRUE(t->wait_for([&] { return tracks() == "alpha.wav bravo.wav"; })) << t->screen();
}

// Alone, `set` lists every setting one a row, over the list panes, scrolled as the help is.
TEST_F(Newcomer, SetAloneListsEverySettingInAViewThatScrolls)
{
    start("");
    EXPECT_EQ(
        t->settings_shown(),
        "mouse=off continue=off shuffle=off repeat=off names=ascii match=any links=off sort=disk");
    t->send(":set");
    t->key(Key::Enter);
    ASSERT_TRUE(t->wait_row(0, " Settings (Up/Down to scroll, Escape to close)")) << t->screen();
    t->key(Key::End);
    // The last rows hold the table's last settings.
    std::string last = std::string(settings[settings.size() - 1].name) + "=";
    std::string before = std::string(settings[settings.size() - 2].name) + "=";
    EXPECT_TRUE(t->wait_for([&] { return t->text(8).find(last) != std::string::npos; }))
        << t->screen();
    EXPECT_NE(t->text(7).find(before), std::string::npos) << t->screen();
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_text(" Tracks")) << t->screen();
}

// Without a start-up file a command line wider than the screen is cut after its first columns,
// the cursor cell in the last; `set cmdline scroll` makes it scroll.
TEST_F(Newcomer, LongCommandLineIsCutUnlessScrollIsSet)
{
    start("");
    std::string text;
    for (int i = 0; i < 90; i++)
        text += static_cast<char>('a' + i * 7 % 26);
    t->send(":" + text);
    EXPECT_TRUE(t->wait_row(LINE, ":" + text.substr(0, 78))) << t->screen();
    EXPECT_TRUE(t->cell(LINE, 79).reverse);
    t->key(Key::Left);
    EXPECT_TRUE(t->wait_row(LINE, ":" + text.substr(0, 78) + text.substr(89))) << t->screen();
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, ("Unknown command: " + text).substr(0, 79)));
    EXPECT_TRUE(t->command("set cmdline scroll", "cmdline=scroll"));
    t->send(":" + text);
    EXPECT_TRUE(t->wait_row(LINE, ":" + text.substr(90 - 78))) << t->screen();
}

// On Debian's xterm (8 colours) the shipped file's example takes green in bold, without an error.
TEST_F(Newcomer, BrightColourOnAnEightColourTerminalIsTheBaseColourInBold)
{
    start("set sort name\ncolor marked brightgreen default\nmark Jazz\n", {{"TERM", "xterm"}});
    t->key(Key::Down); // the cursor off Jazz, the first tag
    t->settle();
    EXPECT_EQ(t->text(LINE), "") << t->screen();
    int y = tag_row("Jazz");
    ASSERT_GT(y, 0) << t->screen();
    int x = static_cast<int>(t->text(y, 0, TAGS_W - 1).find("Jazz"));
    Cell c = t->cell(y, x);
    EXPECT_EQ(c.fg, 2) << t->screen();
    EXPECT_TRUE(c.bold);
    EXPECT_TRUE(t->command("color marked 200", "The terminal has 8 colours, not 200"));
}

// The cursor on an excluded tag: a bar whose name reads (white on red, not red on blue), in colour
// and in monochrome, underlined under the name only, never through the row's padding.
TEST_F(Newcomer, ExcludedTagUnderTheCursorReadsOnTheBar)
{
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        std::map<std::string, std::string> env;
        if (!colour)
            env["NO_COLOR"] = "1";
        start("set sort name\n", env);
        t->send("x"); // the cursor is on the first tag, Jazz
        int y = 1;
        int x = TAGS_W - 1 - 4;
        EXPECT_TRUE(t->wait_for([&] { return t->cell(y, x).underline; })) << t->screen();
        for (int i = 0; i < 4; i++) {
            Cell c = t->cell(y, x + i);
            EXPECT_TRUE(c.underline) << i;
            if (colour) {
                EXPECT_EQ(c.fg, 7) << i;
                EXPECT_EQ(c.bg, 1) << i;
            } else {
                EXPECT_TRUE(c.reverse) << i;
            }
        }
        Cell pad = t->cell(y, 2);
        EXPECT_FALSE(pad.underline) << "the padding";
        EXPECT_EQ(colour ? pad.bg == 1 : pad.reverse, true) << "the bar spans the row";
        t->quit_if_running();
    }
}

// The keys the terminal turns into signals cannot be bound or unbound: the answer says why.
TEST_F(Newcomer, SignalKeysAreRefusedNamingWhy)
{
    start("");
    static constexpr struct {
        const char* line;
        const char* report;
    } cases[] = {
        {"bind Ctrl-C quit",
         "Cannot bind Ctrl-C: the terminal turns it into a signal (it ends vorl)"},
        {"bind tags ^c down",
         "Cannot bind Ctrl-C: the terminal turns it into a signal (it ends vorl)"},
        {"bind Ctrl-Z play",
         "Cannot bind Ctrl-Z: the terminal turns it into a signal (it suspends vorl)"},
        {"unbind Ctrl-C",
         "Cannot unbind Ctrl-C: the terminal turns it into a signal (it ends vorl)"},
        {"bind", "No bindings differ from the defaults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(t->command(c.line, c.report));
    }
}

// `set links on` over a data directory that can no longer be read says so, and keeps links off.
TEST_F(Newcomer, LinksOnOverAnUnreadableDataDirectorySaysSo)
{
    start("");
    std::filesystem::rename(lib.path(), lib.path() + ".away");
    EXPECT_TRUE(t->command("set links on",
                           "Rescan failed: cannot read " + lib.path() + ": links stays off"));
    std::filesystem::rename(lib.path() + ".away", lib.path());
    EXPECT_TRUE(t->command("set links off", "links=off")) << "it stayed off";
    EXPECT_TRUE(t->command("set links on", "links=on"));
}

// Two runs with a kept history at once: the later to quit adds its lines to the file's, and a
// `set history keep` typed later still keeps what the file holds.
TEST_F(Newcomer, TwoRunsAtOnceKeepBothHistories)
{
    start("set history keep\n");
    std::unique_ptr<Term> other = launch("set history keep\n");
    EXPECT_TRUE(t->command("first-run", "Unknown command: first-run"));
    EXPECT_TRUE(other->command("second-run", "Unknown command: second-run"));
    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0) << t->err();
    other->send("q");
    EXPECT_EQ(other->wait_exit(), 0) << other->err();
    EXPECT_EQ(file_text(state / "vorl/history"),
              "vorl state 1\ncommand first-run\ncommand second-run\n");

    start("");
    EXPECT_TRUE(t->command("third-run", "Unknown command: third-run"));
    EXPECT_TRUE(
        t->command("set history keep",
                   "history=keep: kept at quit, the kept lines listed from the next start"));
    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0) << t->err();
    EXPECT_EQ(file_text(state / "vorl/history"),
              "vorl state 1\ncommand first-run\ncommand second-run\ncommand third-run\ncommand set "
              "history keep\n");
}

} // namespace
} // namespace vorl::test
