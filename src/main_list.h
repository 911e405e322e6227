// SPDX-License-Identifier: GPL-2.0-or-later
// main_list: what the tag and track panes share. Cursor and scroll arithmetic without curses, and the
// drawing of a list whose rows are kept in the pane's drawn state, so that a cursor step draws
// two rows, not the pane. Rows are cut and aligned by display columns: with names ascii a byte is
// a column; with names utf8 a character takes its width. Knows no list's records: it draws the
// rows it is given.
#pragma once

#include <cwchar>
#include <vector>

#include "main_pane.h"

namespace vorl {

// The cursor index after the motion command id (CMD_UP, CMD_DOWN, CMD_PAGEUP, CMD_PAGEDOWN,
// CMD_TOP, CMD_BOTTOM) in a list of count entries, page entries per page; -1 when id is no
// motion. Always 0 on an empty list.
int list_cursor_move(int id, int index, int count, int page);
// The first entry to show on rows rows of a list of count entries: top moved by the least amount
// that shows cursor, and never past the point where the list's end would leave rows blank.
int list_scroll_keep(int top, int cursor, int count, int rows);

// A list pane's cursor and scroll: the entry under the cursor and the entry on the first row. The
// pane that draws the list owns its record; whoever moves the cursor need not scroll, since the
// drawing keeps the cursor in sight.
struct list_cursor {
    int index = 0;
    int top = 0;
};
// Moves c as motion id says (list_cursor_move) in a list of count entries, page entries per page;
// false, and c left alone, when id is no motion.
bool list_cursor_go(struct list_cursor* c, int id, int count, int page);
// Moves c by step entries (up when negative), within a list of count entries.
void list_cursor_step(struct list_cursor* c, int step, int count);
// Moves c's top by the least amount that shows its cursor on rows rows (list_scroll_keep).
void list_cursor_show(struct list_cursor* c, int count, int rows);
// c's entry in a list of count entries, or -1 when it stands on none.
int list_cursor_at(const struct list_cursor* c, int count);
// The entry under row row of the pane (1 for the first list row) in a list of count entries, or -1
// for the title row and rows below the list.
int list_cursor_row(const struct list_cursor* c, int row, int count);
// What sets a list row apart besides the cursor: nothing, a mark, or the playing track.
enum { ROW_PLAIN = 0, ROW_MARKED = 1, ROW_PLAYING = 2 };
// The style of a list row: the cursor shows only in the selected pane, marked (ROW_*) rows
// always; STYLE_DEFAULT means the row is drawn with no style.
int list_row_style(int sel, int at_cursor, int marked);
// One row of a list pane: its text and its style, and a text kept at its right edge (null for
// none), drawn dim when right_dim.
struct list_row {
    const char* text;
    int style;
    const char* right = nullptr;
    bool right_dim = false;
};
// The cells that show the UTF-8 text (names utf8) in exactly w columns, with attributes attr and
// colour pair pair: one cchar_t per character, as mvwadd_wchnstr takes them, a double-width one
// covering two columns. The text is cut at w columns; a double-width character whose second half
// would not fit shows as a blank; combining marks stay with the letter before them; blanks pad it,
// before the text when align_right. A character the terminal could act on shows as U+FFFD.
void text_cells(const char* text, int w, attr_t attr, short pair, int align_right,
                std::vector<cchar_t>* out);
// The columns text_cells gives the whole text.
int text_columns(const char* text);
// Draws the title and rows[0..n) on the pane's rows 1.., text cut to the pane's width and padded
// to it (right-aligned when align_right), a row's right part in the last columns after a blank
// (left out where the pane is too narrow for it), and blank rows below; leaves alone the rows that the
// pane's drawn state says the window shows already.
void list_draw(struct pane* pane, const char* title, int sel, int align_right,
               const struct list_row* rows, int n);

} // namespace vorl
