// SPDX-License-Identifier: GPL-2.0-or-later
// settings: the table of settings and their current values, without curses. Each setting is on/off
// or one of a list of values, has a default that keeps vorl's plain behaviour, and a line of help.
// A value is held as its index in the row's values (on/off: 0 off, 1 on). The ids and the rows
// come from one list, so they cannot part. A setting whose change must act on the program (the
// mouse switches the terminal's reporting, sort and match rebuild the listed tracks, links reads
// the collection again) gets that action registered by the layer that owns the behaviour; the
// action runs after the value changed. This module includes nothing above the foundations.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vorl {

// SETTING_TEXT holds a text that a check registered from above accepts (its values: null).
enum { SETTING_ONOFF = 0, SETTING_CHOICE = 1, SETTING_TEXT = 2 };

// Every setting, in the table's order: X(ID, name, kind, values, default, help). values names a
// null-terminated array of settings.cpp (on/off: nullptr). The ids are SET_ID, SET_COUNT the
// number of rows.
#define VORL_SETTINGS(X)                                                                           \
    X(MOUSE, "mouse", SETTING_ONOFF, nullptr, "off",                                               \
      "clicks select, double clicks play or mark, the wheel scrolls")                              \
    X(CONTINUE, "continue", SETTING_ONOFF, nullptr, "off",                                         \
      "play on through the listed tracks: the next one is queued ahead, without a gap")            \
    X(SHUFFLE, "shuffle", SETTING_ONOFF, nullptr, "off",                                           \
      "play on in random order, each listed track once a round (turns continue on)")               \
    X(REPEAT, "repeat", SETTING_ONOFF, nullptr, "off",                                             \
      "after the last listed track start again at the first (turns continue on)")                  \
    X(NAMES, "names", SETTING_CHOICE, names_values, "ascii",                                       \
      "show names as ASCII letters only, or as written (utf8; auto: utf8 in a UTF-8 locale, else " \
      "ascii; from the start-up file)")                                                            \
    X(MATCH, "match", SETTING_CHOICE, match_values, "any",                                         \
      "marked tags list the songs under any of them, or under all")                                \
    X(LINKS, "links", SETTING_ONOFF, nullptr, "off",                                               \
      "symbolic links to files are tracks, to directories tags; changing it rescans")              \
    X(SORT, "sort", SETTING_CHOICE, sort_values, "disk",                                           \
      "tags and tracks in listing order, by name in natural order, or tracks by a detail (ties "  \
      "by album, disc, track, name; rating and playcount highest first, none last)")                                                           \
    X(RECONNECT, "reconnect", SETTING_ONOFF, nullptr, "off",                                       \
      "when the server goes away, stay up and connect again (after 1 s, then every 5 s)")         \
    X(QUEUE, "queue", SETTING_CHOICE, queue_values, "own",                                         \
      "own: empty the server's queue at start and quit; shared: leave other clients' songs")         \
    X(COUNTS, "counts", SETTING_ONOFF, nullptr, "off",                                             \
      "each tag shows how many of the listed songs it holds; 0 is dim")                           \
    X(RETURN, "return", SETTING_ONOFF, nullptr, "off",                                             \
      "a command line that closes selects again the pane selected before it opened")             \
    X(HISTORY, "history", SETTING_CHOICE, history_values, "session",                               \
      "the command and search histories last the session, or are kept between runs (keep)")       \
    X(REMEMBER, "remember", SETTING_ONOFF, nullptr, "off",                                         \
      "marked tags, match, the filter and the cursors are kept for the next start")               \
    X(PLAYLISTS, "playlists", SETTING_ONOFF, nullptr, "off",                                       \
      "each .m3u/.m3u8 file in the data directory is a tag of the songs it names; changing it "    \
      "rescans")                                                                                   \
    X(RATINGS, "ratings", SETTING_ONOFF, nullptr, "off",                                           \
      "read the songs' ratings from the server's stickers, for rating>=N, rated and unrated "      \
      "in queries")                                                                                \
    X(PUBLISH_PREFIX, "publish_prefix", SETTING_TEXT, nullptr, "vorl: ",                           \
      "what the names of the playlists `publish` makes on the server begin with")  \
    X(COLUMNS, "columns", SETTING_TEXT, nullptr, "name",                                           \
      "the track pane's columns, comma-separated: name, title, artist, albumartist, album, "      \
      "track, disc, year, genre, length, tags, rating, playcount; each may end in :N or :N%")    \
    X(PROGRESS, "progress", SETTING_ONOFF, nullptr, "off",                                         \
      "the status line shows the playing song's elapsed part as a bar; a click there seeks")      \
    X(DEDUPE, "dedupe", SETTING_ONOFF, nullptr, "off",                                             \
      "a song under several listed tags is listed once, at its first path in the order in force")  \
    X(CMDLINE, "cmdline", SETTING_CHOICE, cmdline_values, "cut",                                   \
      "a command line wider than the screen is cut at its edge, or scrolls with the cursor")     \
    X(ON_SONG, "on_song", SETTING_TEXT, nullptr, "",                                               \
      "a shell command run in the background when the song changes, its details in VORL_*")       \
    X(ON_STATE, "on_state", SETTING_TEXT, nullptr, "",                                             \
      "a shell command run in the background on play, pause and stop, its details in VORL_*")     \
    X(REMOTE, "remote", SETTING_ONOFF, nullptr, "off",                                             \
      "listen on the control socket, so that vorl -c reaches this vorl (your user only)")

// The settings by id, in the table's order.
enum {
#define VORL_SETTING_ID(id, ...) SET_##id,
    VORL_SETTINGS(VORL_SETTING_ID)
#undef VORL_SETTING_ID
        SET_COUNT
};
// The values of the choices, as indexes.
enum { MATCH_ANY = 0, MATCH_ALL = 1 };
enum { NAMES_SET_ASCII = 0, NAMES_SET_UTF8 = 1, NAMES_SET_AUTO = 2 };
enum {
    SORT_DISK = 0,
    SORT_NAME = 1,
    SORT_ARTIST,
    SORT_ALBUM,
    SORT_TITLE,
    SORT_YEAR,
    SORT_LENGTH,
    SORT_RATING,
    SORT_PLAYCOUNT
};
enum { QUEUE_OWN = 0, QUEUE_SHARED = 1 };
enum { HISTORY_SESSION = 0, HISTORY_KEEP = 1 };
enum { CMDLINE_CUT = 0, CMDLINE_SCROLL = 1 };

struct setting {
    const char* name;
    int kind;                  // SETTING_*
    const char* const* values; // the values a choice takes, null-terminated; on/off: null
    const char* def;           // the default's name
    const char* help;          // what it does, in one line
};

extern const std::span<const struct setting> settings;

// The current value of setting id as the index of its value (on/off: 1 when on).
int setting_value(int id);
// The current value's name: "on", "off", one of the row's values, or a text setting's text as a
// command line reads it back (in double quotes when it is empty or holds a blank, '"' or '\\').
const char* setting_value_name(int id);
// A text setting's text as it is.
const std::string& setting_text(int id);
// The id of the setting called name, or -1.
int setting_find(const char* name);
// Every value setting id takes, in order ("on", "off" for on/off).
std::vector<std::string> setting_values(int id);
// Makes apply the action of setting id, run after its value changed by setting_set (null: none).
// Settings' own rules (continue with shuffle and repeat) stay and run first.
void setting_action_set(int id, void (*apply)(void));
// Makes check decide what text setting id takes: it returns the message for a refused value
// (naming what it refuses), empty to take it. Without one every text is taken.
void setting_check_set(int id, std::string (*check)(const char* value));
// Makes say the answering action of setting id, run after the others when its value changed: a
// text it gives follows the answer ("NAME=VALUE: text"); when it sets *ok false the value goes
// back, running nothing, and its text alone is the answer, an error. For an action that can fail
// or that acts only later.
void setting_answer_set(int id, std::string (*say)(bool* ok));
// Sets every setting to its default, without running actions; none is fixed any more.
void settings_reset(void);
// Gives setting id the value with index value, without running its action: for actions that keep
// settings in step with each other.
void setting_put(int id, int value);
// From now on setting id keeps the value in force: setting another value only answers
// "NAME=VALUE takes effect at the next start". For what is chosen before the screen starts.
void setting_fix(int id);

// The `set` command's three forms. value null: shows `name=value`, flipping an on/off setting
// first. Otherwise sets it (on/off take on/off, yes/no, true/false, 1/0). Returns the message to
// show, `name=value` on success; *ok says which. Nothing changes on an error.
std::string setting_set(const char* name, const char* value, bool* ok);

} // namespace vorl
