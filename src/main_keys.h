// main_keys: the key codes the handlers take that curses has no name for, and the table of every key
// each part of the screen takes, which the help screen and the manual follow. Keys with a curses
// name (KEY_UP, KEY_RESIZE, ...) are used by that name; printable keys by their character.
// A table: includes no other module, and the panes and the help screen read it.
#pragma once

#include <cwchar>
#include <span>
#include <string>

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
    CH_EXCLUDE = 'x', // the tag pane's key that excludes a tag
};

// Where a key acts: the global keys act where the selected pane declines them.
enum { KEYS_GLOBAL = 0, KEYS_TAGS = 1, KEYS_TRACKS = 2, KEYS_CMDLINE = 3, KEYS_HELP = 4 };

struct key_binding {
    wint_t code;
    int where;        // KEYS_*
    const char* help; // what it does, in one line; rows in a row with the same help share a line
};

extern const std::span<const struct key_binding> key_bindings;

// What a key is called on screen and in the manual: "Up", "Ctrl-W", "Space", "q".
std::string key_name(wint_t code);
// What keys of a part are called: "Parts of the screen" headings.
const char* keys_where_name(int where);

} // namespace vorl
