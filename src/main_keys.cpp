// The table of keys: one row per key code and place. The handlers keep their switches; a test
// holds each switch and this table together.
#include "main_keys.h"

#include <curses.h>

namespace vorl {

static const struct key_binding key_table[] = {
    {CH_TAB, KEYS_GLOBAL, "switch between the tag and the track pane"},
    {KEY_LEFT, KEYS_GLOBAL, "select the tag pane"},
    {KEY_RIGHT, KEYS_GLOBAL, "select the track pane"},
    {CH_ESCAPE, KEYS_GLOBAL, "select no pane"},
    {':', KEYS_GLOBAL, "open the command line for a command"},
    {'/', KEYS_GLOBAL, "open the command line for a search"},
    {'+', KEYS_GLOBAL, "volume up by 5"},
    {'-', KEYS_GLOBAL, "volume down by 5"},
    {'<', KEYS_GLOBAL, "previous song"},
    {'p', KEYS_GLOBAL, "previous song"},
    {'>', KEYS_GLOBAL, "next song"},
    {'n', KEYS_GLOBAL, "next song"},
    {'b', KEYS_GLOBAL, "restart the song"},
    {',', KEYS_GLOBAL, "seek back 10 seconds"},
    {'.', KEYS_GLOBAL, "seek forward 10 seconds"},
    {'t', KEYS_GLOBAL, "pause / resume"},
    {'?', KEYS_GLOBAL, "show this help"},
    {KEY_F(1), KEYS_GLOBAL, "show this help"},
    {'q', KEYS_GLOBAL, "quit"},

    {KEY_UP, KEYS_TAGS, "move the cursor"},
    {KEY_DOWN, KEYS_TAGS, "move the cursor"},
    {KEY_PPAGE, KEYS_TAGS, "move the cursor"},
    {KEY_NPAGE, KEYS_TAGS, "move the cursor"},
    {KEY_HOME, KEYS_TAGS, "move the cursor"},
    {KEY_END, KEYS_TAGS, "move the cursor"},
    {CH_SPACE, KEYS_TAGS, "mark / unmark the tag; marked tags narrow the track list"},
    {CH_EXCLUDE, KEYS_TAGS, "exclude the tag / make it neither; its songs are never listed"},

    {KEY_UP, KEYS_TRACKS, "move the cursor"},
    {KEY_DOWN, KEYS_TRACKS, "move the cursor"},
    {KEY_PPAGE, KEYS_TRACKS, "move the cursor"},
    {KEY_NPAGE, KEYS_TRACKS, "move the cursor"},
    {KEY_HOME, KEYS_TRACKS, "move the cursor"},
    {KEY_END, KEYS_TRACKS, "move the cursor"},
    {CH_ENTER, KEYS_TRACKS, "play the track"},

    {CH_ENTER, KEYS_CMDLINE, "run the command, or search for the text"},
    {CH_ESCAPE, KEYS_CMDLINE, "back to the typed line, or close"},
    {KEY_UP, KEYS_CMDLINE, "older, newer lines of the history that hold the typed text"},
    {KEY_DOWN, KEYS_CMDLINE, "older, newer lines of the history that hold the typed text"},
    {KEY_LEFT, KEYS_CMDLINE, "move the cursor"},
    {KEY_RIGHT, KEYS_CMDLINE, "move the cursor"},
    {KEY_BACKSPACE, KEYS_CMDLINE, "delete the character before the cursor"},
    {CH_DEL, KEYS_CMDLINE, "delete the character before the cursor"},
    {CH_CTRL_H, KEYS_CMDLINE, "delete the character before the cursor"},
    {CH_CTRL_W, KEYS_CMDLINE, "delete everything before the cursor"},
    {CH_TAB, KEYS_CMDLINE, "complete a command, setting, value or track name; again: next"},

    {KEY_UP, KEYS_HELP, "scroll"},
    {KEY_DOWN, KEYS_HELP, "scroll"},
    {KEY_PPAGE, KEYS_HELP, "scroll"},
    {KEY_NPAGE, KEYS_HELP, "scroll"},
    {KEY_HOME, KEYS_HELP, "scroll"},
    {KEY_END, KEYS_HELP, "scroll"},
    {CH_ESCAPE, KEYS_HELP, "close the help"},
    {'q', KEYS_HELP, "close the help"},
    {'?', KEYS_HELP, "close the help"},
};

const std::span<const struct key_binding> key_bindings(key_table);

std::string key_name(wint_t code)
{
    switch (code) {
    case CH_TAB:
        return "Tab";
    case CH_ENTER:
        return "Enter";
    case CH_ESCAPE:
        return "Escape";
    case CH_SPACE:
        return "Space";
    case CH_CTRL_W:
        return "Ctrl-W";
    case CH_CTRL_H:
        return "Ctrl-H";
    case CH_DEL:
        return "DEL";
    case KEY_BACKSPACE:
        return "Backspace";
    case KEY_UP:
        return "Up";
    case KEY_DOWN:
        return "Down";
    case KEY_LEFT:
        return "Left";
    case KEY_RIGHT:
        return "Right";
    case KEY_PPAGE:
        return "PageUp";
    case KEY_NPAGE:
        return "PageDown";
    case KEY_HOME:
        return "Home";
    case KEY_END:
        return "End";
    case KEY_F(1):
        return "F1";
    default:
        return std::string(1, static_cast<char>(code));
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

} // namespace vorl
