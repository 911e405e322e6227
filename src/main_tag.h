// SPDX-License-Identifier: GPL-2.0-or-later
// main_tag: the tag pane, input and drawing only. It shows tags_shown (the view) with the cursor
// tag_index; Space marks and unmarks tags into tags_sel, x excludes them into tags_excl and back,
// and the view is rebuilt. A tag is marked, excluded or neither: marking one that is excluded
// takes the exclusion away, and the other way round.
#pragma once

#include <cwchar>

#include "main_pane.h"
#include "tag.h"

namespace vorl {

extern int tag_scroll; // the tag on the first list row; tag_vis keeps the cursor in view
// Marks tag, or unmarks it when marked; an excluded tag becomes marked. Rebuilds nothing.
void tag_mark_toggle(struct tag* tag);
// Excludes tag, or makes it neither when excluded; a marked tag becomes excluded. Rebuilds nothing.
void tag_exclude_toggle(struct tag* tag);
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

} // namespace vorl
