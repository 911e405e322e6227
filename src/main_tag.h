// SPDX-License-Identifier: GPL-2.0-or-later
// main_tag: the tag pane, input and drawing only. It shows tags_shown (the view) with the cursor
// tag_index; Space marks and unmarks the tag under it, x excludes it and back, through the
// selection's operations (which keep a tag marked, excluded or neither); the view rebuilds on
// the loop's turn.
#pragma once

#include <cwchar>

#include "main_pane.h"
#include "tag.h"

namespace vorl {

extern int tag_scroll; // the tag on the first list row; tag_vis keeps the cursor in view
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

} // namespace vorl
