// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_bot.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cmdline.h"
#include "details.h"
#include "main_columns.h"
#include "main_list.h"
#include "names.h"
#include "player.h"
#include "settings.h"
#include "util.h"

namespace vorl {

static std::string status_text(void)
{
    char* status = nullptr;
    // From the first instant of a song: at every track change the time starts again at 0.
    if (player != nullptr && player->timed) {
        status = appendstrf(status, "%c ", player->state == PLAYER_STATE_PLAYING ? '>' : '|');
        status = appendstrf(status, "%s / ", timestr(player->time_pos));
        status = appendstrf(status, "%s", timestr(player->time_end));
        if (player->volume >= 0)
            status = appendstrf(status, " - vol: %u%%", static_cast<unsigned int>(player->volume));
        if (setting_value(SET_CONTINUE))
            status = appendstrf(status, " [c%s%s]", setting_value(SET_SHUFFLE) ? "s" : "",
                                setting_value(SET_REPEAT) ? "r" : "");
        if (player->msg != nullptr)
            status = appendstrf(status, " | [PLAYER] %s", player->msg);
    } else if (player != nullptr && player->msg != nullptr) {
        // Without a song the message is what matters most (a refused play, a refused volume).
        status = appendstrf(status, "[PLAYER] %s", player->msg);
    }
    std::string text = status != nullptr ? status : "";
    free(status);
    return text;
}

// The columns a character of the line takes on the command line.
static int line_char_columns(wchar_t c)
{
    if (names_mode != NAMES_UTF8)
        return 1;
    char u[5];
    u[utf8_encode(static_cast<char32_t>(c), u)] = 0;
    return text_columns(u);
}

// The part of the line the command line shows, where the mode character takes the pane's first
// column: under `cmdline cut` the line's start, cut at the pane's edge; under `cmdline scroll` a
// line longer than that scrolls so that the cursor stays in sight. The part stays put
// while the cursor moves within it; a cursor that leaves it takes it along, to the last column when
// it went right, the first when it went left. Kept from frame to frame for the line drawn last;
// each frame costs the columns in sight, never the whole line.
static struct {
    const struct inputln* line;
    int start, end; // characters [start, end) are drawn
} line_shown;

// Chooses line's part in sight for a pane w columns wide, from the part shown before.
static void line_shown_update(const struct inputln* line, int w)
{
    int room = std::max(w - 1, 1); // columns for the characters
    if (setting_value(SET_CMDLINE) == CMDLINE_CUT) {
        // From its first character, as far as the columns go; the cursor cell stays in the last.
        int end = 0;
        for (int cols = 0; end < line->len && cols < room; end++)
            cols += std::max(line_char_columns(line->buf[end]), 1);
        line_shown = {line, 0, end};
        return;
    }
    int was = line_shown.line == line ? std::min(line_shown.start, line->cur) : 0;
    int start = line->cur, cols = 0;
    // Back from the cursor over what fits beside the cursor's own column, no further than the
    // part shown before began.
    while (start > was) {
        int c = line_char_columns(line->buf[start - 1]);
        if (cols + c > room - 1)
            break;
        cols += c;
        start--;
    }
    // A part that ends before the pane does (the line got shorter) takes in characters from
    // before it, keeping a column for a cursor after the line's end.
    int used = 1;
    for (int i = start; i < line->len && used <= room; i++)
        used += line_char_columns(line->buf[i]);
    while (start > 0 && used + line_char_columns(line->buf[start - 1]) <= room)
        used += line_char_columns(line->buf[--start]);
    int end = start, shown = 0;
    for (; end < line->len && shown < room; end++)
        shown += std::max(line_char_columns(line->buf[end]), 1);
    line_shown.line = line;
    line_shown.start = start;
    line_shown.end = end;
}

// The status line in w columns: the player's status, the fill's progress, and with `progress`
// on the playing song's elapsed part as a bar in the width left.
static std::string status_line(std::string text, int w)
{
    std::string fill = details_progress();
    if (!fill.empty())
        text += (text.empty() ? "" : " | ") + fill;
    if (setting_value(SET_PROGRESS) && player != nullptr && player->timed && player->time_end > 0) {
        int at = text_columns(text.c_str()) + 2;
        int bar = w - at - 1;
        if (bar >= 4) {
            int done = static_cast<int>(static_cast<double>(bar) * player->time_pos /
                                        player->time_end);
            done = std::clamp(done, 0, bar);
            text += " [" + std::string(static_cast<size_t>(done), '=') +
                    std::string(static_cast<size_t>(bar - done), '-') + "]";
        }
    }
    return text;
}

std::pair<int, int> progress_bar_cells(int w)
{
    if (!setting_value(SET_PROGRESS) || player == nullptr || !player->timed ||
        player->time_end == 0)
        return {0, 0};
    std::string text = status_text();
    std::string fill = details_progress();
    if (!fill.empty())
        text += (text.empty() ? "" : " | ") + fill;
    int at = text_columns(text.c_str()) + 2;
    int bar = w - at - 1;
    return bar >= 4 ? std::make_pair(at, bar) : std::make_pair(0, 0);
}

// The bottom pane's three rows as the pane's drawn state keeps them: the now-playing line, the
// status line, and the command line (its mode character and characters, byte for byte, with the
// cursor's position) or the report of the last command. A turn that finds them as they were leaves
// the window alone, so a cursor step in a list costs the bottom pane nothing.
static std::vector<std::pair<std::string, int>> cmd_rows(int sel, int w)
{
    std::vector<std::pair<std::string, int>> rows(3);
    // A track of the collection by its details where they are shown; any other song by name.
    rows[0].first = player != nullptr && player->track != nullptr ? track_label(player->track)
                                                                  : player_song_name();
    rows[1].first = status_line(status_text(), w);
    if (sel) {
        // Only the part of the line in sight: a long line costs a key no more than a short one.
        const struct inputln* line = cmdline_history()->cmd;
        line_shown_update(line, w);
        rows[2].first.assign(1, cmd_mode == IMODE_SEARCH ? '/' : ':');
        rows[2].first.append(reinterpret_cast<const char*>(line->buf + line_shown.start),
                             static_cast<size_t>(line_shown.end - line_shown.start) *
                                 sizeof(wchar_t));
        rows[2].second = line->cur - line_shown.start;
    } else {
        rows[2].first = cmd_feedback();
        rows[2].second = -1;
    }
    return rows;
}

// Draws text from column x in w columns, as text_cells lays it out.
static void cells_draw(WINDOW* win, int y, int x, const std::string& text, int w, attr_t attr,
                       short pair)
{
    if (w <= 0)
        return;
    std::vector<cchar_t> cells;
    text_cells(text.c_str(), w, attr, pair, 0, &cells);
    mvwadd_wchnstr(win, y, x, cells.data(), static_cast<int>(cells.size()));
}

// The bottom pane under names utf8: the same rows as cmd_vis draws, cut and padded by columns, and
// each a row of cells, so that no byte of a name or a message reaches the terminal unchecked.
static void cmd_vis_cells(WINDOW* win, int w, int sel, const std::string& name,
                          const std::string& status)
{
    cells_draw(win, 0, 0, " " + name, w, static_cast<attr_t>(style_attrs[STYLE_NOW_PLAYING]),
               style_pair(STYLE_NOW_PLAYING));
    if (!status.empty())
        cells_draw(win, 1, 0, status, w, static_cast<attr_t>(style_attrs[STYLE_STATUS]),
                   style_pair(STYLE_STATUS)); // the bar spans the whole row
    if (!sel) {
        if (!cmd_feedback().empty())
            cells_draw(win, 2, 0, cmd_feedback(), w - 1,
                       static_cast<attr_t>(style_attrs[STYLE_MESSAGE]), style_pair(STYLE_MESSAGE));
        return;
    }
    mvwaddch(win, 2, 0, cmd_mode == IMODE_SEARCH ? '/' : ':');
    const struct inputln* line = cmdline_history()->cmd;
    struct inputln shown = *line;
    shown.buf += line_shown.start;
    cells_draw(win, 2, 1, cmdline_bytes(&shown, line_shown.end - line_shown.start), w - 1, 0, 0);

    int x = 1 + text_columns(cmdline_bytes(&shown, line->cur - line_shown.start).c_str());
    x = std::min(x, w - 1);
    std::string at = " ";
    if (line->cur < line->len) {
        char u[4];
        at.assign(u, utf8_encode(static_cast<char32_t>(line->buf[line->cur]), u));
    }
    // A double-width character with one column left shows as a blank.
    int aw = std::min(text_columns(at.c_str()), w - x);
    cells_draw(win, 2, x, at, aw, A_REVERSE, 0);
}

void cmd_vis(struct pane* pane, int sel)
{
    WINDOW* win = pane->win;
    int w = pane->w;

    std::vector<std::pair<std::string, int>> rows = cmd_rows(sel, w);
    struct pane_drawn* drawn = &pane->drawn;
    if (drawn->valid && drawn->sel == sel && drawn->rows == rows)
        return;
    drawn->valid = true;
    drawn->sel = sel;
    drawn->rows = std::move(rows);
    const std::string& name = drawn->rows[0].first;
    const std::string& status = drawn->rows[1].first;

    werase(win);
    if (names_mode == NAMES_UTF8) {
        cmd_vis_cells(win, w, sel, name, status);
        return;
    }
    wmove(win, 0, 0);
    style_on(win, STYLE_NOW_PLAYING);
    wprintw(win, " %-*.*s\n", w - 1, w - 1, name.c_str());
    style_off(win, STYLE_NOW_PLAYING);

    if (!status.empty()) {
        wmove(win, 1, 0);
        style_on(win, STYLE_STATUS);
        // The bar spans the whole row; the cursor then wraps to the next row, which is the pane's.
        wprintw(win, "%-*.*s", w, w, status.c_str());
        style_off(win, STYLE_STATUS);
    }

    if (!sel) {
        if (!cmd_feedback().empty()) {
            style_on(win, STYLE_MESSAGE);
            mvwprintw(win, 2, 0, "%.*s", w - 1, cmd_feedback().c_str());
            style_off(win, STYLE_MESSAGE);
        }
        return;
    }
    wmove(win, 2, 0);
    waddch(win, cmd_mode == IMODE_SEARCH ? '/' : ':');
    const struct inputln* line = cmdline_history()->cmd;
    int start = line_shown.start;
    wprintw(win, "%-*.*ls", w - 1, std::min(w - 1, line_shown.end - start), line->buf + start);

    int x = std::min(line->cur - start + 1, w - 1);
    wchar_t at = line->cur < line->len ? line->buf[line->cur] : L' ';
    wattr_on(win, A_REVERSE, nullptr);
    mvwaddch(win, 2, x, at >= 32 && at <= 126 ? static_cast<chtype>(at) : '?');
    wattr_off(win, A_REVERSE, nullptr);
}

} // namespace vorl
