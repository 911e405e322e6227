// main_tag: the tag pane, input and drawing only. It shows tags_shown (the view) with the cursor
// tag_index; Space marks and unmarks tags into tags_sel, and the view is rebuilt.
#pragma once

#include <cwchar>

#include "main_pane.h"

namespace vorl {

extern int tag_scroll; // the tag on the first list row; tag_vis keeps the cursor in view
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

} // namespace vorl
