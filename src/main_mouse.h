// main_mouse: the mouse, while the setting `mouse` is on. A click on a list row selects that pane and
// moves its cursor there; a double click then acts as Enter (tracks) or Space (tags) does; the
// wheel moves the cursor of the pane under the pointer by three rows. Off, the terminal keeps its
// own selection of text.
#pragma once

namespace vorl {

// Asks the terminal for mouse reports, or stops them, as the setting says now.
void mouse_apply(void);
// Acts on the mouse report that KEY_MOUSE announced; 1 when it did anything.
int mouse_input(void);

} // namespace vorl
