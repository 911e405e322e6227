// main: the tag pane. The tag list with a cursor; Space marks and unmarks tags into tags_sel,
// which narrows the track pane.
#pragma once

#include <cwchar>

#include "main_pane.h"

namespace vorl {

extern int tag_index;
extern int tag_scroll; // the tag on the first list row; tag_vis keeps the cursor in view
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

} // namespace vorl
