// SPDX-License-Identifier: GPL-2.0-or-later
#include "screen.h"

#include <gtest/gtest.h>

#include "history.h"
#include "main.h"
#include "player.h"

namespace vorl::test {

// Sets up a curses screen whose input and output are both /dev/null, and reads back what the
// program's panes drew on it. The constructor creates the screen before the styles and panes that
// depend on it, then resets the program's globals, so one Screen should exist at a time. The
// destructor undoes this in reverse, deleting the windows before the screen. Between the two, a
// test changes state, calls draw, and inspects cells by row and column.
Screen::Screen(int left_w, int right_w, int h)
{
    out_ = fopen("/dev/null", "w");
    in_ = fopen("/dev/null", "r");
    screen_ = newterm("xterm-256color", out_, in_);
    EXPECT_NE(screen_, nullptr) << "no xterm-256color terminal description";
    set_term(screen_);
    start_color();
    styles_init();
    panes_init();
    layout(left_w, right_w, h);
    history_init(&command_history);
    history_init(&search_history);
    history = &command_history;
    cmdline_reset(); // the command line as at start: executing, no report, no Tab cycle
    pane_sel = &pane_left;
    settings_actions_register();
    tag_cursor.index = tag_cursor.top = 0;
    track_cursor.index = track_cursor.top = 0;
    tags_sel.prev = tags_sel.next = nullptr;
    tags_excl.prev = tags_excl.next = nullptr;
    tracks_shown.clear();
    player = nullptr;
    cmd_feedback_clear();
    cmd_input(CH_NONE); // a completion cycle never outlives its screen
}

Screen::~Screen()
{
    // A key other than Tab ends a completion cycle, which would otherwise name a freed line.
    cmd_input(KEY_RIGHT);
    cmd_feedback_clear();
    history_free(&command_history);
    history_free(&search_history);
    while (tags_sel.next != nullptr)
        tagrefs_rm(&tags_sel, entry_of<tag_ref>(tags_sel.next)->tag);
    while (tags_excl.next != nullptr)
        tagrefs_rm(&tags_excl, entry_of<tag_ref>(tags_excl.next)->tag);
    tracks_shown.clear();
    for (struct pane* pane : panes)
        delwin(pane->win);
    pane_layout_reset();
    endwin();
    delscreen(screen_);
    fclose(out_);
    fclose(in_);
}

void Screen::layout(int left_w, int right_w, int h)
{
    // One column separates the two list panes and three rows lie below them: widths 20 and 59 with
    // h 20 make a screen of 80 columns by 23 rows.
    int cols = left_w + 1 + right_w, rows = h + 3;
    resizeterm(rows, cols);
    struct layout l = layout_for(cols, rows, left_w);
    layout_apply(&l);
}

void Screen::draw()
{
    view_refresh(); // as the loop's turn does before it draws
    tag_vis(&pane_left, pane_sel == &pane_left);
    track_vis(&pane_right, pane_sel == &pane_right);
}

std::string Screen::row(struct pane* pane, int y)
{
    std::vector<char> buf(static_cast<size_t>(pane->w) + 1, '\0');
    mvwinnstr(pane->win, y, 0, buf.data(), pane->w);
    return buf.data();
}

std::vector<std::string> Screen::rows(struct pane* pane)
{
    // Row 0 is the title, so a pane of height 5 gives four strings, from rows 1 to 4.
    std::vector<std::string> out;
    for (int y = 1; y < pane->h; y++)
        out.push_back(row(pane, y));
    return out;
}

int Screen::pair(struct pane* pane, int y, int x)
{
    // mvwinch returns the character together with its attributes; the mask leaves just the colour
    // bits that PAIR_NUMBER expects.
    return static_cast<int>(PAIR_NUMBER(mvwinch(pane->win, y, x) & A_COLOR));
}

bool Screen::bold(struct pane* pane, int y, int x)
{
    return (mvwinch(pane->win, y, x) & A_BOLD) != 0;
}

int Screen::row_pair(struct pane* pane, int y)
{
    // Column 0 sets the pair that the other columns are compared with.
    int p = pair(pane, y, 0);
    for (int x = 1; x < pane->w; x++) {
        if (pair(pane, y, x) != p)
            return -1;
    }
    return p;
}

} // namespace vorl::test
