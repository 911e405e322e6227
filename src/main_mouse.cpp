// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_mouse.h"

#include <algorithm>
#include <chrono>

#include <curses.h>

#include "cmd.h"
#include "library.h"
#include "main_bot.h"
#include "main_help.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_tag.h"
#include "main_track.h"
#include "player.h"
#include "settings.h"
#include "view.h"

namespace vorl {

enum { WHEEL_ROWS = 3 };

// How long apart a press and its release, and two clicks, may be to make a click and a double
// click (curses' own interval).
static constexpr std::chrono::milliseconds CLICK_INTERVAL{166};

// What the clicks are made of: the last press of button 1 and the last click.
static struct {
    bool down;
    std::chrono::steady_clock::time_point pressed_at, clicked_at;
    int click_x, click_y;
    bool clicked;
} clicks;

static const char* const report_prefixes[] = {"\033[M", "\033[<"};

void mouse_apply(void)
{
    clicks = {};
    // Before the screen is up (a start-up file's line) there is no terminal to ask yet; init asks
    // again once it is.
    if (stdscr == nullptr)
        return;
    bool on = setting_value(SET_MOUSE);
    if (on)
        mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED,
                  nullptr);
    else
        mousemask(0, nullptr);
    // After mousemask, which binds the terminal's report to curses' own reading of it: the
    // prefixes become keys of their own and the rest is read here. Off, a report's bytes are keys
    // as any other bytes are.
    define_key(report_prefixes[0], on ? KEY_MOUSE_X10 : 0);
    define_key(report_prefixes[1], on ? KEY_MOUSE_SGR : 0);
}

int mouse_report_read(wint_t prefix, int (*next)(void*), void* ctx, struct mouse_report* r)
{
    if (prefix == KEY_MOUSE_X10) {
        int b[3];
        for (int& v : b) {
            v = next(ctx);
            if (v < 32 || v > 255)
                return 0;
        }
        // Coordinates start at 33 for the first cell; the button's low bits say which, 3 a
        // release, 64 the wheel.
        if (b[1] < 33 || b[2] < 33)
            return 0;
        int code = b[0] - 32;
        r->x = b[1] - 33;
        r->y = b[2] - 33;
        r->pressed = (code & 3) != 3;
        r->button = !r->pressed ? 0 : (code & 64 ? 4 : 1) + (code & 3);
        return (code & 32) ? 0 : 1; // motion is not asked for
    }
    if (prefix != KEY_MOUSE_SGR)
        return 0;
    // Three numbers, button;column;row, then M for a press, m for a release.
    long n[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        int digits = 0;
        for (;;) {
            int v = next(ctx);
            if (v >= '0' && v <= '9' && digits < 5) {
                n[i] = n[i] * 10 + (v - '0');
                digits++;
                continue;
            }
            if (digits == 0)
                return 0;
            if (i < 2 && v == ';')
                break;
            if (i == 2 && (v == 'M' || v == 'm')) {
                r->pressed = v == 'M';
                goto whole;
            }
            return 0;
        }
    }
    return 0;
whole:
    if (n[1] < 1 || n[2] < 1 || (n[0] & 32))
        return 0;
    r->x = static_cast<int>(n[1] - 1);
    r->y = static_cast<int>(n[2] - 1);
    r->button = (n[0] & 64 ? 4 : 1) + static_cast<int>(n[0] & 3);
    if (!r->pressed && r->button >= 4)
        r->button = 0; // terminals send no release for the wheel; ignore one that does
    return 1;
}

// Acts on a click, a double click or a wheel step at a cell.
static int mouse_act(int x, int y, mmask_t bstate)
{
    int row;
    struct pane* pane = pane_at(x, y, &row);
    if (help_shown()) {
        // Over the help only the wheel does anything: it scrolls.
        if (bstate & BUTTON4_PRESSED)
            return help_command(CMD_UP);
        if (bstate & BUTTON5_PRESSED)
            return help_command(CMD_DOWN);
        return 0;
    }
    // A click on the progress bar seeks to that part of the song.
    if (pane == &pane_bot && row == 1 && (bstate & BUTTON1_CLICKED) && player != nullptr) {
        auto [at, cells] = progress_bar_cells(pane_bot.w);
        int into = x - pane_bot.sx - at;
        if (cells > 0 && into >= 0 && into < cells) {
            player_seek(static_cast<int>(static_cast<double>(into) * player->time_end / cells));
            return 1;
        }
    }
    if (pane != &pane_left && pane != &pane_right)
        return 0;
    bool on_tags = pane == &pane_left;
    struct list_cursor* cursor = on_tags ? &tag_cursor : &track_cursor;
    int count = on_tags ? tag_count : static_cast<int>(tracks_shown.size());
    if (bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) {
        int step = bstate & BUTTON4_PRESSED ? -WHEEL_ROWS : WHEEL_ROWS;
        list_cursor_step(cursor, step, count);
        return 1;
    }
    if (!(bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)))
        return 0;
    int entry = list_cursor_row(cursor, row, count);
    pane_sel = pane;
    if (entry < 0)
        return 1;
    cursor->index = entry;
    if (bstate & BUTTON1_DOUBLE_CLICKED) {
        if (on_tags)
            tag_command(CMD_TOGGLE);
        else
            track_command(CMD_PLAY);
    }
    return 1;
}

int mouse_report_act(const struct mouse_report* r)
{
    if (!setting_value(SET_MOUSE))
        return 0;
    auto now = std::chrono::steady_clock::now();
    if (r->pressed && (r->button == 4 || r->button == 5))
        return mouse_act(r->x, r->y, r->button == 4 ? BUTTON4_PRESSED : BUTTON5_PRESSED);
    if (r->pressed) {
        clicks.down = r->button == 1;
        clicks.pressed_at = now;
        return 0;
    }
    // A release: of button 1 when it was the one down (a release that names no button releases
    // whichever was down).
    if (!clicks.down || (r->button != 0 && r->button != 1))
        return 0;
    clicks.down = false;
    if (now - clicks.pressed_at > CLICK_INTERVAL) {
        clicks.clicked = false;
        return 0;
    }
    bool twice = clicks.clicked && now - clicks.clicked_at <= CLICK_INTERVAL &&
                 clicks.click_x == r->x && clicks.click_y == r->y;
    // The second click of a double click starts no third.
    clicks.clicked = !twice;
    clicks.clicked_at = now;
    clicks.click_x = r->x;
    clicks.click_y = r->y;
    return mouse_act(r->x, r->y, twice ? BUTTON1_DOUBLE_CLICKED : BUTTON1_CLICKED);
}

namespace {
struct terminal_bytes {
    std::chrono::steady_clock::time_point until;
    int last; // the last byte or key read, -1 for none
};
} // namespace

// A byte of the report from the terminal: each wait is at most a key wait (the half-delay), and
// none starts past the report's deadline, so a report cut short costs at most two key waits.
static int terminal_byte(void* ctx)
{
    auto* t = static_cast<struct terminal_bytes*>(ctx);
    if (std::chrono::steady_clock::now() > t->until)
        return -1;
    int c = wgetch(stdscr);
    t->last = c == ERR ? -1 : c;
    return t->last;
}

int mouse_input(wint_t prefix)
{
    struct terminal_bytes t = {std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                               -1};
    struct mouse_report r;
    if (!mouse_report_read(prefix, terminal_byte, &t, &r)) {
        // The key that broke the report is the user's next key (Ctrl-C, say): it is not lost.
        if (t.last >= 0 && (t.last < 32 || t.last > 255))
            ungetch(t.last);
        return 0;
    }
    return mouse_report_act(&r);
}

} // namespace vorl
