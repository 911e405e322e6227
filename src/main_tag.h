// SPDX-License-Identifier: GPL-2.0-or-later
// main_tag: the tag pane, input and drawing only. It shows tags_shown (the view) with the cursor
// tag_cursor; `toggle` marks and unmarks the tag under it, `exclude` excludes it and back, through
// the selection's operations (which keep a tag marked, excluded or neither); the view rebuilds on
// the loop's turn. It takes command ids; its keys are the keys table's.
#pragma once

#include <cwchar>

#include "main_list.h"
#include "main_pane.h"
#include "tag.h"

namespace vorl {

// The cursor over tags_shown and the tag on the first list row; tag_vis keeps the cursor in view,
// each rebuild of the view keeps it on its tag.
extern struct list_cursor tag_cursor;
// Does command id in the tag pane: a cursor motion, `toggle` or `exclude` (of the tag under the
// cursor; nothing without one). Returns non-zero when id is one of these.
int tag_command(int id);
// The pane's keys: the command each has in the tag pane's rows of the keys table.
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

} // namespace vorl
