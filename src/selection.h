// SPDX-License-Identifier: GPL-2.0-or-later
// selection: the view's inputs that the listener chooses: the marked tags (queries among them,
// in marking order), the excluded tags, and the filter, with the operations that change them.
// Its rule: a tag is marked or excluded, never both; each operation keeps it, so no caller can
// break it. Each operation that changes anything raises the generation once, and the view
// rebuilds when it finds the generation moved. The panes, the commands, the start-up file and the
// state files change the selection only through these operations; fixtures may reset it.
// `match` stays a setting, which the view reads beside the selection. Knows tags as records only.
#pragma once

#include <string>

#include "link.h"
#include "tag.h"

namespace vorl {

// The marked tags, a list of tag_ref in marking order. Read it; change it through the operations.
extern struct link tags_sel;
// The excluded tags: songs under any of them are never listed.
extern struct link tags_excl;
// The filter: only tracks whose name holds it are listed; empty for none.
extern std::string track_filter;
// Raised once by every operation that changed the selection.
extern unsigned long selection_generation;

// Marks tag (taking it out of the excluded tags); nothing when it is marked already.
void selection_mark(struct tag* tag);
// Unmarks tag; nothing when it is not marked.
void selection_unmark(struct tag* tag);
// Marks tag, or unmarks it when marked (the tag pane's Space).
void selection_mark_toggle(struct tag* tag);
// Excludes tag (taking it out of the marked tags); nothing when it is excluded already.
void selection_exclude(struct tag* tag);
// Excludes tag, or makes it neither when excluded (the tag pane's x).
void selection_exclude_toggle(struct tag* tag);
// Unmarks every tag; nothing when none is marked.
void selection_unmark_all(void);
// Takes tag out of the marks and the exclusions (a query dropped, a tag gone from the disk).
void selection_forget(struct tag* tag);
// Sets the filter (empty: none); nothing when it is the filter already.
void selection_filter_set(const std::string& text);
// Whether tag is marked, or excluded.
bool selection_marked(struct tag* tag);
bool selection_excluded(struct tag* tag);

} // namespace vorl
