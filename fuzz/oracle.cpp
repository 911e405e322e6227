// SPDX-License-Identifier: GPL-2.0-or-later
#include "oracle.h"

#include <algorithm>

namespace vorl::fuzz {

// Holds fixed lists of names and tests words against them by exact, case-sensitive comparison. The
// settings are built anew for each call because the start value of names depends on the session;
// the other lists are static arrays published through spans. listed does the lookup for any such
// list, and key_named uses it before trying the key forms that follow a pattern. Nothing here
// changes after start-up, so calls can come in any order.
std::vector<documented_setting> settings_documented(bool utf8)
{
    // The order of the choices matters: set_report joins them as they stand, so a bad names value
    // reads "(ascii, utf8 or auto)".
    return {{"mouse", {}, "off"},
            {"continue", {}, "off"},
            {"shuffle", {}, "off"},
            {"repeat", {}, "off"},
            {"names", {"ascii", "utf8", "auto"}, utf8 ? "utf8" : "ascii"},
            {"match", {"any", "all"}, "any"},
            {"links", {}, "off"},
            {"sort", {"disk", "name", "artist", "album", "title", "year", "length", "rating", "playcount"}, "disk"},
            {"reconnect", {}, "off"},
            {"queue", {"own", "shared"}, "own"},
            {"counts", {}, "off"},
            {"return", {}, "off"},
            {"history", {"session", "keep"}, "session"},
            {"remember", {}, "off"},
            {"playlists", {}, "off"},
            {"ratings", {}, "off"},
            {"publish_prefix", {}, "vorl: ", true},
            {"columns", {}, "name", true},
            {"progress", {}, "off"},
            {"dedupe", {}, "off"},
            {"cmdline", {"cut", "scroll"}, "cut"},
            {"on_song", {}, "", true},
            {"on_state", {}, "", true},
            {"remote", {}, "off"}};
}

static const char* const commands[] = {
    "save",    "set",    "help",   "filter",  "rescan",  "seek",     "tag",      "untag",
    "mvtag",   "undo",   "query",  "unquery", "exclude", "play",     "playlist", "rate",
    "publish", "mark",   "unmark", "toggle",  "pause",   "next",     "prev",     "restart",
    "volume",  "select", "up",     "down",    "pageup",  "pagedown", "top",      "bottom",
    "close",   "search", "quit",   "bind",    "unbind",  "color",   "status",   "watch",
    "run"};
const std::span<const char* const> commands_documented(commands);

// command_outcome answers any argument to one of these with "Usage: " and the word, so a command
// that accepts arguments belongs in with_args instead.
static const char* const bare[] = {"play",    "toggle", "pause", "next",   "prev",
                                   "restart", "up",     "down",  "pageup", "pagedown",
                                   "top",     "bottom", "close", "quit"};
const std::span<const char* const> key_commands_bare(bare);
static const char* const with_args[] = {"mark", "unmark", "volume", "select", "search"};
const std::span<const char* const> key_commands_args(with_args);

static const char* const named[] = {"Tab",  "Enter", "Escape", "Space", "DEL",    "Backspace",
                                    "Up",   "Down",  "Left",   "Right", "PageUp", "PageDown",
                                    "Home", "End",   "Insert", "Delete"};
const std::span<const char* const> keys_named(named);

static const char* const elements[] = {
    "title",   "title_selected", "cursor",    "cursor_marked",  "cursor_playing",
    "marked",  "playing",        "separator", "now_playing",    "status",
    "message", "help",           "excluded",  "cursor_excluded"};
const std::span<const char* const> colour_elements(elements);

bool listed(std::span<const char* const> list, const std::string& word)
{
    // word is a std::string, so == compares characters, not pointers; an empty list gives false.
    return std::any_of(list.begin(), list.end(), [&](const char* n) { return word == n; });
}

bool key_named(const std::string& name)
{
    if (listed(keys_named, name))
        return true;
    // Space fails here and is known only as "Space". A character of several UTF-8 bytes has a size
    // above 1 and never gets this far.
    if (name.size() == 1)
        return name[0] > ' ' && name[0] < 127;
    // Explicit ASCII ranges keep the answer the same whichever LC_CTYPE locale names_use has set.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() == 2 && name[0] == '^')
        return letter(name[1]);
    // Five characters of prefix and one letter: the size test makes name[5] valid and turns away a
    // bare "Ctrl-".
    if (name.size() == 6 && name.compare(0, 5, "Ctrl-") == 0)
        return letter(name[5]);
    // Whole names are compared, so "F1" and "F12" match while "F01" and "F13" do not.
    for (int f = 1; f <= 12; f++) {
        if (name == "F" + std::to_string(f))
            return true;
    }
    return false;
}

} // namespace vorl::fuzz
