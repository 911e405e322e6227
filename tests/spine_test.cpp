// SPDX-License-Identifier: GPL-2.0-or-later
// The program as a whole in a terminal, against a private MPD: layout, styles, the pane selection,
// and how it ends.
#include <algorithm>
#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "assertion.h"
#include "mpd.h"
#include "term.h"

namespace vorl::test {

namespace {

constexpr const char* vline = "\u2502";

// A small real library, served by the MPD the program talks to.
struct Session {
    TempDir data;
    std::unique_ptr<Mpd> mpd;

    Session()
    {
        write_wav(data / "rock/one.wav", 1.0);
        write_wav(data / "rock/two.wav", 1.0);
        write_wav(data / "jazz/three.wav", 1.0);
        mpd = std::make_unique<Mpd>(Mpd::Options{.music_dir = data.path(), .mixer = true});
    }

    Term::Options term(int cols = 80, int rows = 24) const
    {
        return {.cols = cols,
                .rows = rows,
                .env = {{"VORL_DATA", data.path()}, {"MPD_HOST", mpd->socket()}},
                .unset = {},
                .stderr_tty = false,
                .binary = ""};
    }
};

bool is_title(const Cell& c)
{
    return c.fg == 7 && c.bg == 4 && c.bold;
}

// Whether the terminal ended up out of every mode the program put it in: normal screen, cursor
// keys and keypad in normal mode, cursor visible.
void expect_restored(const Term& t)
{
    EXPECT_FALSE(t.altscreen());
    const std::string& raw = t.raw();
    static constexpr struct {
        const char* on;
        const char* off;
    } modes[] = {
        {"\x1b[?1049h", "\x1b[?1049l"},
        {"\x1b[?1h", "\x1b[?1l"},
        {"\x1b=", "\x1b>"},
        {"\x1b[?25l", "\x1b[?25h"},
    };
    for (const auto& m : modes) {
        size_t on = raw.rfind(m.on);
        size_t off = raw.rfind(m.off);
        if (on != std::string::npos) {
            EXPECT_TRUE(off != std::string::npos && off > on) << "left on: " << m.on + 1;
        }
    }
}

// Waits until the first turn has drawn (the separator's top cell is drawn whatever the size) and
// the screen has settled. On 3 rows the bottom pane and the separator share that cell and repaint
// it in turn, so the screen never quite settles: wait for the end of a turn again.
bool wait_drawn(Term& t, int left)
{
    auto drawn = [&] { return is_title(t.cell(0, left)); };
    if (!t.wait_for(drawn))
        return false;
    t.settle(150, 1000);
    return t.wait_for(drawn);
}

} // namespace

TEST(Spine, LaysOutThePanesForTheTerminalSize)
{
    static constexpr struct {
        int cols, rows;
        bool notice;
        int left;                // L: the separator's column
        const char* left_title;  // the left pane's title row, "" when the pane is inactive
        const char* right_title; // likewise for the right pane
    } cases[] = {
        {80, 24, false, 24, " Tags", " Tracks"},
        {9, 24, true, 2, " T", " Track"},
        {3, 24, true, 0, "", " T"},
        {80, 4, false, 24, " Tags", " Tracks"},
        {80, 3, true, 24, "", ""},
    };
    Session s;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        Term t(s.term(c.cols, c.rows));
        ASSERT_TRUE(wait_drawn(t, c.left)) << t.screen();
        // The notice wraps on a narrow screen; its blanks may go out as cursor moves.
        std::string printed = printed_text(t.raw());
        std::erase(printed, ' ');
        EXPECT_EQ(printed.find("Termtoosmall..") != std::string::npos, c.notice);
        EXPECT_EQ(t.screen().find("Term too small.."), std::string::npos) << "drawn over";

        int h = c.rows - 3; // height of the list panes
        std::string top = t.row(0);
        if (h > 0) {
            std::string left(c.left_title), right(c.right_title);
            left.resize(static_cast<size_t>(c.left), ' ');
            right.resize(static_cast<size_t>(c.cols - c.left - 1), ' ');
            EXPECT_EQ(top.substr(0, static_cast<size_t>(c.left)), left);
            EXPECT_EQ(top.substr(static_cast<size_t>(c.left) + 1), right);
            for (int x = 0; x < c.cols; x++)
                EXPECT_TRUE(is_title(t.cell(0, x))) << "title row, column " << x;
        } else {
            EXPECT_EQ(top, std::string(static_cast<size_t>(c.cols), ' '));
        }
        Cell sep = t.cell(0, c.left);
        EXPECT_EQ(sep.text, " ");
        EXPECT_TRUE(is_title(sep));
        EXPECT_FALSE(sep.reverse);
        for (int y = 1; y <= h - 1; y++) {
            Cell v = t.cell(y, c.left);
            EXPECT_EQ(v.text, vline) << "row " << y;
            EXPECT_EQ(v.fg, 4) << "row " << y;
            EXPECT_EQ(v.bg, 0) << "row " << y;
        }
        // The bottom pane's three rows, across the whole width, hold no separator.
        for (int y = std::max(h, 1); y < c.rows; y++)
            EXPECT_EQ(t.row(y).find(vline), std::string::npos) << "row " << y;

        t.send("q");
        EXPECT_EQ(t.wait_exit(), 0);
    }
}

TEST(Spine, MovesTheSelectionWithTabArrowsAndEscape)
{
    enum Sel { NONE, LEFT, RIGHT };
    static constexpr struct {
        Key key;
        Sel then;
    } steps[] = {
        {Key::Tab, RIGHT},   {Key::Tab, LEFT},    {Key::Right, RIGHT}, {Key::Right, RIGHT},
        {Key::Left, LEFT},   {Key::Escape, NONE}, {Key::Escape, NONE}, {Key::Tab, LEFT},
        {Key::Escape, NONE}, {Key::Right, RIGHT}, {Key::Escape, NONE}, {Key::Left, LEFT},
        {Key::Right, RIGHT}, {Key::Escape, NONE}, {Key::Tab, LEFT},
    };
    Session s;
    Term t(s.term());
    ASSERT_TRUE(wait_drawn(t, 24));
    auto shown = [&] {
        bool left = t.cell(0, 1).reverse, right = t.cell(0, 26).reverse;
        return left && !right ? LEFT : right && !left ? RIGHT : !left && !right ? NONE : -1;
    };
    EXPECT_EQ(shown(), LEFT);
    // The whole title row of the selected pane stands out, and only that.
    for (int x = 0; x < 80; x++)
        EXPECT_EQ(t.cell(0, x).reverse, x < 24) << "column " << x;
    int i = 0;
    for (const auto& step : steps) {
        t.key(step.key);
        EXPECT_TRUE(t.wait_for([&] { return shown() == step.then; }, 3000))
            << "step " << i << ": shown " << shown() << ", expected " << step.then;
        t.settle(120);
        EXPECT_EQ(shown(), step.then) << "step " << i;
        i++;
    }
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Spine, EndsWithItsStatusAndGivesTheTerminalBack)
{
    static constexpr struct {
        const char* how;
        int sig; // 0: the q key
        int status;
    } ends[] = {
        {"q", 0, 0},
        {"SIGINT", SIGINT, 2},
        {"SIGTERM", SIGTERM, 2},
        {"SIGHUP", SIGHUP, 2},
    };
    Session s;
    for (const auto& e : ends) {
        SCOPED_TRACE(e.how);
        Term t(s.term());
        ASSERT_TRUE(wait_drawn(t, 24));
        ASSERT_TRUE(t.altscreen());
        if (e.sig != 0)
            t.signal(e.sig);
        else
            t.send("q");
        EXPECT_EQ(t.wait_exit(), e.status);
        expect_restored(t);
        EXPECT_EQ(t.err(), "");
    }
}

// A closed terminal window ends the run like a signal, instead of leaving it spinning on a dead
// terminal.
TEST(Spine, EndsWhenTheTerminalGoesAway)
{
    Session s;
    Term t(s.term());
    ASSERT_TRUE(wait_drawn(t, 24));
    t.hangup();
    EXPECT_EQ(t.wait_exit(), 2);
    EXPECT_EQ(t.err(), "");
}

// Without a data directory the program stops at once: the exact message, status 1, and the
// terminal given back. On a terminal the message must still be readable after the end.
TEST(Spine, StopsWithoutTheDataDirectory)
{
    const std::string sentence = "vorl: VORL_DATA is not set: set it to the directory that holds "
                                 "your tag directories (see vorl --help)";
    const std::regex message(assertion_message("main.cpp", "datadir != NULL"),
                             std::regex::extended);
    Session s;
    for (bool on_tty : {false, true}) {
        SCOPED_TRACE(on_tty ? "standard error on the terminal" : "standard error to a pipe");
        Term::Options opts = s.term();
        opts.unset = {"VORL_DATA"};
        opts.stderr_tty = on_tty;
        Term t(opts);
        EXPECT_EQ(t.wait_exit(), 1);
        expect_restored(t);
        if (!on_tty) {
            EXPECT_TRUE(std::regex_match(
                t.err(), std::regex(noted(sentence, assertion_message("main.cpp", "datadir != NULL")),
                                    std::regex::extended)))
                << "stderr: " << t.err();
            continue;
        }
        std::smatch m;
        std::string screen = t.screen();
        // The sentence is wider than the terminal: its start stands on the line above.
        EXPECT_NE(screen.find(sentence.substr(0, 60)), std::string::npos) << screen;
        ASSERT_TRUE(std::regex_search(screen, m, message)) << screen;
        // What comes next (the shell's prompt) goes after the message, not over it.
        size_t end = static_cast<size_t>(m.position(0) + m.length(0));
        size_t line = screen.rfind('\n', end);
        int row = static_cast<int>(
            std::count(screen.begin(), screen.begin() + static_cast<long>(end), '\n'));
        int col = static_cast<int>(line == std::string::npos ? end : end - line - 1);
        EXPECT_EQ(t.cursor(), std::make_pair(row, col));
    }
}

} // namespace vorl::test
