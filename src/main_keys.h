// SPDX-License-Identifier: GPL-2.0-or-later
// main_keys: the key codes the handlers take that curses has no name for, and the table of every
// key each part of the screen takes, which the help screen and the manual follow. A row names the
// command line the key runs, as a binding does; the panes take the command's id, not the key. Keys
// with a curses name (KEY_UP, KEY_RESIZE, ...) are used by that name; printable keys by their
// character. Beside the table, the bindings overlay: the keys a user bound or unbound (`bind`,
// `unbind`), each at one place, over the table's own actions; the command line's keys are never in
// it. A table: includes no other module, and the panes and the help screen read it.
#pragma once

#include <cwchar>
#include <span>
#include <string>
#include <vector>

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
    int where;           // KEYS_*
    const char* help;    // what it does, in one line; rows in a row with the same help share a line
    const char* command; // the command line with the same effect
};

extern const std::span<const struct key_binding> key_bindings;
// The command line the table gives key code at where (the user's bindings aside), or null when
// its row there names none (':', the command line's keys) or there is no row.
const char* key_line(int where, wint_t code);

// What a key is called on screen and in the manual: "Up", "Ctrl-W", "Space", "q".
std::string key_name(wint_t code);
// What keys of a part are called: "Parts of the screen" headings.
const char* keys_where_name(int where);
// The key called name as key_name calls it, also "^X" for Ctrl-X and F1 to F12; false when
// no key is called so.
bool key_from_name(const std::string& name, wint_t* code);
// What the terminal does with code instead of sending it ("ends vorl" for Ctrl-C), or null for
// a key that reaches vorl: such keys cannot be bound.
const char* key_signal(wint_t code);
// The place a binding names: everywhere, tags, tracks or help as KEYS_*; -1 for any other word.
int keys_where_find(const std::string& word);
// What `bind` calls a place: "everywhere", "tags", "tracks", "help".
const char* keys_where_word(int where);

// ---- the bindings overlay ----
// Binds code at where (never KEYS_CMDLINE) to the command line command; empty: the key does
// nothing there.
void key_bind(int where, wint_t code, const std::string& command);
// The command line the user bound code to at where, empty for unbound; null when the table's
// own action stands.
const std::string* key_bound(int where, wint_t code);
// Every binding of the overlay, as the place, the key and its command, by place then key.
struct key_override {
    int where;
    wint_t code;
    std::string command;
};
std::vector<struct key_override> key_overrides(void);
// Drops every binding: the table's actions stand again.
void key_overrides_reset(void);

} // namespace vorl
