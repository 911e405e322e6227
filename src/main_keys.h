// main: the key codes the handlers take that curses has no name for. Keys with a curses name
// (KEY_UP, KEY_RESIZE, ...) are used by that name; printable keys by their character.
#pragma once

namespace vorl {

enum {
    CH_NONE = 0, // a key wait that ended without a key; every handler declines it
    CH_CTRL_H = 8,
    CH_TAB = 9,
    CH_ENTER = 10,
    CH_CTRL_W = 23,
    CH_ESCAPE = 27,
    CH_SPACE = 32,
    CH_DEL = 127,
};

} // namespace vorl
