// main: the tag pane. The tags in the order `sort` gives (tags_shown) with a cursor; Space marks
// and unmarks tags into tags_sel, which narrows the track pane.
#pragma once

#include <cwchar>
#include <vector>

#include "main_pane.h"
#include "tag.h"

namespace vorl {

extern int tag_index;
extern int tag_scroll; // the tag on the first list row; tag_vis keeps the cursor in view
extern std::vector<struct tag*> tags_shown;
// Rebuilds tags_shown from lib in the order `sort` gives; keeps the cursor on the same tag.
void tags_shown_update(void);
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

} // namespace vorl
