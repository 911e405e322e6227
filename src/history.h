// SPDX-License-Identifier: GPL-2.0-or-later
// history: an editable wide-character line (inputln) and a bounded history of such lines.
// inputln: 0 <= cur <= len <= cap - 1, buf[len] == 0, cap starts at 128 and only doubles.
// history: at most HISTORY_MAX lines listed, newest first; once anything was submitted the query
// line is the first element; cmd is always the query line or a listed line; the history owns every
// line it lists and its query line. Knows nothing of the screen, the library or the server.
#pragma once

#include <cwchar>

#include "link.h"

namespace vorl {

enum { INPUTLN_INITIAL_CAP = 128, HISTORY_MAX = 100 };

struct inputln {
    wchar_t* buf; // owned; zero-terminated
    int len;
    int cap;
    int cur;
    struct link link;
};

struct history {
    struct link list;
    struct inputln* cmd;   // the line shown and edited
    struct inputln* query; // the fresh line; its text filters browsing
};

extern struct history command_history;
extern struct history search_history;
extern struct history* history; // the active history

// A new, empty, unlisted line. Asserts its allocations.
struct inputln* inputln_init(void);
// Releases buf and the record; does not unlink.
void inputln_free(struct inputln* ln);
// Cursor one left, not below 0.
void inputln_left(struct inputln* cmd);
// Cursor one right, not beyond len.
void inputln_right(struct inputln* cmd);
// Inserts c at the cursor, growing the buffer when full. Asserts the growth.
void inputln_addch(struct inputln* line, wchar_t c);
// Deletes up to n characters before the cursor.
void inputln_del(struct inputln* line, int n);

// An empty history with a new, unlisted query line that is also cmd. Asserts the allocation.
void history_init(struct history* h);
// Lists cmd as the newest line (a recalled line moves to the front; the query line's text is then
// dropped) and starts a new, listed query line. Asserts the allocation.
void history_submit(struct history* h);
// Releases every line once; h is unusable until history_init.
void history_free(struct history* h);
// cmd becomes the nearest newer line containing the query text, or the query line.
void history_prev(struct history* h);
// cmd becomes the nearest older line containing the query text; stays when there is none.
void history_next(struct history* h);
// The nearest newer listed line matching search (null or empty matches all), or null.
struct inputln* history_list_prev(struct inputln* cur, const wchar_t* search);
// The nearest older listed line matching search (null or empty matches all), or cur.
struct inputln* history_list_next(struct inputln* cur, const wchar_t* search);
// Lists line as the newest, first releasing the oldest line when HISTORY_MAX are listed.
void history_add(struct history* h, struct inputln* line);
// Unlinks line from its list; a line never listed is left untouched.
void history_pop(struct inputln* line);

} // namespace vorl
