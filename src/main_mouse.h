// SPDX-License-Identifier: GPL-2.0-or-later
// main_mouse: the mouse, while the setting `mouse` is on. A click on a list row selects that pane and
// moves its cursor there; a double click then acts as Enter (tracks) or Space (tags) does; the
// wheel moves the cursor of the pane under the pointer by three rows. Off, the terminal keeps its
// own selection of text.
//
// The terminal's reports are read here, not by curses: curses waits for a report's last bytes
// without any bound, so a report cut short held the whole program inside the key read. Curses only
// recognises a report's first bytes (the two codes below); the rest is read with a bound, and a
// report that does not come whole in time is dropped as an escape sequence that timed out is. The
// clicks are made of presses and releases here too: the click and double-click state is the one
// record that mouse_apply resets.
#pragma once

#include <cwchar>

namespace vorl {

// The start of a report in the key stream: `ESC [ M` (three bytes follow) and `ESC [ <` (numbers
// and a final M or m follow). Beyond every code curses has, and no character (a surrogate, which
// a key read never gives as text); curses keeps key codes in 16 bits.
enum { KEY_MOUSE_X10 = 0xdff0, KEY_MOUSE_SGR = 0xdff1 };

// One report: a cell (0-based), the button (1 to 3, 4 and 5 the wheel, 0 a release whose button
// the report does not name) and whether it was pressed or released.
struct mouse_report {
    int x, y;
    int button;
    bool pressed;
};

// Asks the terminal for mouse reports, or stops them, as the setting says now; forgets a press
// half made.
void mouse_apply(void);
// Reads the rest of the report that prefix began, a byte at a time from next (-1 when no byte came
// in time, which ends the report). 1 with *r filled when the report was whole and well-formed; 0
// otherwise, after reading no further than the first byte that cannot belong to it.
int mouse_report_read(wint_t prefix, int (*next)(void*), void* ctx, struct mouse_report* r);
// Acts on a report: a press or release of button 1 makes clicks, the wheel moves; 1 when it did
// anything.
int mouse_report_act(const struct mouse_report* r);
// Reads the rest of the report that prefix began from the terminal (each byte waited for at most a
// key wait, the whole at most two), and acts on it; 1 when it did anything.
int mouse_input(wint_t prefix);

} // namespace vorl
