// SPDX-License-Identifier: GPL-2.0-or-later
// The table of keys: one row per key code and place, each naming the command line it runs.
#include "main_keys.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

#include <curses.h>

namespace vorl {

// Holds the built-in key table and the user's bindings over it, and turns key codes into names and
// back. The two layers stay apart: key_line reads the constant table alone and key_bound the
// overlay alone, so a caller that wants the action in force has to ask the overlay first and use
// the table only on null. key_bind fills the overlay, key_overrides copies it out for listing, and
// key_overrides_reset empties it. key_name and key_from_name share one list of names and one
// function key limit, so both directions agree on them.
static const struct key_binding key_table[] = {
    {CH_TAB, KEYS_GLOBAL, "switch between the tag and the track pane", "select other"},
    {KEY_LEFT, KEYS_GLOBAL, "select the tag pane", "select tags"},
    {KEY_RIGHT, KEYS_GLOBAL, "select the track pane", "select tracks"},
    {CH_ESCAPE, KEYS_GLOBAL, "select no pane", "select none"},
    {':', KEYS_GLOBAL, "open the command line for a command", nullptr},
    {'/', KEYS_GLOBAL, "open the command line for a search", "search"},
    {'+', KEYS_GLOBAL, "volume up by 5", "volume +5"},
    {'-', KEYS_GLOBAL, "volume down by 5", "volume -5"},
    {'<', KEYS_GLOBAL, "previous song", "prev"},
    {'p', KEYS_GLOBAL, "previous song", "prev"},
    {'>', KEYS_GLOBAL, "next song", "next"},
    {'n', KEYS_GLOBAL, "next song", "next"},
    {'b', KEYS_GLOBAL, "restart the song", "restart"},
    {',', KEYS_GLOBAL, "seek back 10 seconds", "seek -10"},
    {'.', KEYS_GLOBAL, "seek forward 10 seconds", "seek +10"},
    {'t', KEYS_GLOBAL, "pause / resume", "pause"},
    {'?', KEYS_GLOBAL, "show this help", "help"},
    {KEY_F(1), KEYS_GLOBAL, "show this help", "help"},
    {'q', KEYS_GLOBAL, "quit", "quit"},

    {KEY_UP, KEYS_TAGS, "move the cursor", "up"},
    {KEY_DOWN, KEYS_TAGS, "move the cursor", "down"},
    {KEY_PPAGE, KEYS_TAGS, "move the cursor", "pageup"},
    {KEY_NPAGE, KEYS_TAGS, "move the cursor", "pagedown"},
    {KEY_HOME, KEYS_TAGS, "move the cursor", "top"},
    {KEY_END, KEYS_TAGS, "move the cursor", "bottom"},
    {CH_SPACE, KEYS_TAGS, "mark / unmark the tag; marked tags narrow the track list", "toggle"},
    {CH_EXCLUDE, KEYS_TAGS, "exclude the tag / make it neither; its songs are never listed",
     "exclude"},

    {KEY_UP, KEYS_TRACKS, "move the cursor", "up"},
    {KEY_DOWN, KEYS_TRACKS, "move the cursor", "down"},
    {KEY_PPAGE, KEYS_TRACKS, "move the cursor", "pageup"},
    {KEY_NPAGE, KEYS_TRACKS, "move the cursor", "pagedown"},
    {KEY_HOME, KEYS_TRACKS, "move the cursor", "top"},
    {KEY_END, KEYS_TRACKS, "move the cursor", "bottom"},
    {CH_ENTER, KEYS_TRACKS, "play the track", "play"},

    {CH_ENTER, KEYS_CMDLINE, "run the command, or search for the text", nullptr},
    {CH_ESCAPE, KEYS_CMDLINE, "back to the typed line, or close", nullptr},
    {KEY_UP, KEYS_CMDLINE, "older, newer lines of the history that hold the typed text", nullptr},
    {KEY_DOWN, KEYS_CMDLINE, "older, newer lines of the history that hold the typed text", nullptr},
    {KEY_LEFT, KEYS_CMDLINE, "move the cursor", nullptr},
    {KEY_RIGHT, KEYS_CMDLINE, "move the cursor", nullptr},
    {KEY_BACKSPACE, KEYS_CMDLINE, "delete the character before the cursor", nullptr},
    {CH_DEL, KEYS_CMDLINE, "delete the character before the cursor", nullptr},
    {CH_CTRL_H, KEYS_CMDLINE, "delete the character before the cursor", nullptr},
    {CH_CTRL_W, KEYS_CMDLINE, "delete everything before the cursor", nullptr},
    {CH_TAB, KEYS_CMDLINE, "complete a command, setting, value, tag or track name; again: next",
     nullptr},

    {KEY_UP, KEYS_HELP, "scroll", "up"},
    {KEY_DOWN, KEYS_HELP, "scroll", "down"},
    {KEY_PPAGE, KEYS_HELP, "scroll", "pageup"},
    {KEY_NPAGE, KEYS_HELP, "scroll", "pagedown"},
    {KEY_HOME, KEYS_HELP, "scroll", "top"},
    {KEY_END, KEYS_HELP, "scroll", "bottom"},
    {CH_ESCAPE, KEYS_HELP, "close the help", "close"},
    {'q', KEYS_HELP, "close the help", "close"},
    {'?', KEYS_HELP, "close the help", "close"},
};

// Rows of one place must stay together in the table: help_lines adds a place's user bindings and
// starts a new heading whenever the place changes from one row to the next, so a split place would
// show both twice.
const std::span<const struct key_binding> key_bindings(key_table);

const char* key_line(int where, wint_t code)
{
    // Code and place must both match, since one code can have several rows: CH_ESCAPE selects no
    // pane globally but closes the help under KEYS_HELP.
    for (const struct key_binding& k : key_table) {
        if (k.code == code && k.where == where)
            return k.command;
    }
    return nullptr;
}

namespace {

// The keys with a name of their own, as the help and the manual call them.
constexpr struct {
    wint_t code;
    const char* name;
} named_keys[] = {
    {CH_TAB, "Tab"},         {CH_ENTER, "Enter"},         {CH_ESCAPE, "Escape"},
    {CH_SPACE, "Space"},     {CH_DEL, "DEL"},             {KEY_BACKSPACE, "Backspace"},
    {KEY_UP, "Up"},          {KEY_DOWN, "Down"},          {KEY_LEFT, "Left"},
    {KEY_RIGHT, "Right"},    {KEY_PPAGE, "PageUp"},       {KEY_NPAGE, "PageDown"},
    {KEY_HOME, "Home"},      {KEY_END, "End"},            {KEY_IC, "Insert"},
    {KEY_DC, "Delete"},
};
// Bounds both naming and parsing, so F12 is accepted and F13 is not.
constexpr int function_keys = 12;

// The user's bindings: (place, key) to the command line, empty for unbound.
std::map<std::pair<int, wint_t>, std::string> overlay;

} // namespace

std::string key_name(wint_t code)
{
    // Named keys go first because some are control codes too: 9 has to come out as Tab, not as
    // Ctrl-I from the range below.
    for (const auto& k : named_keys) {
        if (k.code == code)
            return k.name;
    }
    for (int f = 1; f <= function_keys; f++) {
        if (code == static_cast<wint_t>(KEY_F(f)))
            return "F" + std::to_string(f);
    }
    // Code 23 gives 'A' + 22, so Ctrl-W.
    if (code >= 1 && code <= 26)
        return std::string("Ctrl-") + static_cast<char>('A' + code - 1);
    return std::string(1, static_cast<char>(code));
}

// Names are case-sensitive except for the letter after ^ or Ctrl-. On false, *code is left as it
// was.
bool key_from_name(const std::string& name, wint_t* code)
{
    for (const auto& k : named_keys) {
        if (name == k.name) {
            *code = k.code;
            return true;
        }
    }
    // Leaves out the blank, which goes by Space, and bytes outside ASCII, whether char is signed
    // or not.
    if (name.size() == 1 && name[0] > ' ' && name[0] < 127) {
        *code = static_cast<unsigned char>(name[0]);
        return true;
    }
    // A lone ^ was already taken above as a printable key; here it needs a letter after it.
    std::string letter;
    if (name.size() == 2 && name[0] == '^')
        letter = name.substr(1);
    else if (name.size() == 6 && name.compare(0, 5, "Ctrl-") == 0)
        letter = name.substr(5);
    // "^w" and "Ctrl-W" both give 'W' - 'A' + 1 = 23. Ctrl-I gives 9, the same code as Tab.
    if (letter.size() == 1 && std::isalpha(static_cast<unsigned char>(letter[0]))) {
        *code = static_cast<wint_t>(std::toupper(static_cast<unsigned char>(letter[0])) - 'A' + 1);
        return true;
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' &&
        name[1] <= '9') {
        int f = std::atoi(name.c_str() + 1);
        // atoi stops at the first non-digit, so "F1x" reads as 1; comparing with the rebuilt name
        // rejects it.
        if (f >= 1 && f <= function_keys && name == "F" + std::to_string(f)) {
            *code = static_cast<wint_t>(KEY_F(f));
            return true;
        }
    }
    return false;
}

const char* key_signal(wint_t code)
{
    switch (code) {
    case 'C' - 'A' + 1:
        return "ends vorl";
    case 'Z' - 'A' + 1:
        return "suspends vorl";
    case 0x1c: // Ctrl-backslash
        return "ends vorl";
    default:
        return nullptr;
    }
}

const char* keys_where_name(int where)
{
    switch (where) {
    case KEYS_TAGS:
        return "Tag pane";
    case KEYS_TRACKS:
        return "Track pane";
    case KEYS_CMDLINE:
        return "Command line";
    case KEYS_HELP:
        return "Help screen";
    default:
        return "Everywhere";
    }
}

int keys_where_find(const std::string& word)
{
    // KEYS_CMDLINE is left out, so no word leads to it; keys_where_word would call it
    // "everywhere".
    for (int where : {KEYS_GLOBAL, KEYS_TAGS, KEYS_TRACKS, KEYS_HELP}) {
        if (word == keys_where_word(where))
            return where;
    }
    return -1;
}

const char* keys_where_word(int where)
{
    switch (where) {
    case KEYS_TAGS:
        return "tags";
    case KEYS_TRACKS:
        return "tracks";
    case KEYS_HELP:
        return "help";
    default:
        return "everywhere";
    }
}

void key_bind(int where, wint_t code, const std::string& command)
{
    // Replaces an earlier binding of the same key and place. An empty command is stored, not
    // erased, because the entry itself is what hides the table's row.
    overlay[{where, code}] = command;
}

// The pointer leads into the overlay: binding other keys leaves it valid, rebinding this one
// changes the text behind it, and key_overrides_reset invalidates it.
const std::string* key_bound(int where, wint_t code)
{
    if (overlay.empty())
        return nullptr;
    auto b = overlay.find({where, code});
    return b != overlay.end() ? &b->second : nullptr;
}

std::vector<struct key_override> key_overrides(void)
{
    // Copies, so the result outlives later changes to the overlay; the map's pair keys give the
    // order by place, then code.
    std::vector<struct key_override> all;
    for (const auto& [at, command] : overlay)
        all.push_back({at.first, at.second, command});
    return all;
}

void key_overrides_reset(void)
{
    overlay.clear();
}

} // namespace vorl
