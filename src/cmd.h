// SPDX-License-Identifier: GPL-2.0-or-later
// cmd: the table of commands, the one word reader of their arguments, and the one way a line
// runs: typed after ':', bound to a key, read from a start-up file, or sent from outside. Each
// command is one row of VORL_COMMANDS (its id, name, usage, help, argument counts, flags and
// completer), which the help screen, the manual's test, completion and `bind` read. A table: it
// draws nothing and holds no state of the program's. The handlers and completers it names are
// declared here and defined by the commands' files by subject (cmd_play, cmd_mark, cmd_edit,
// cmd_set, cmd_screen, cmd_playlist, cmd_outside), which stand above the panes they act on and
// call the panes' operations; the table holds their addresses. A key runs the command line its row in the keys
// table names.
#pragma once

#include <cstddef>
#include <cwchar>
#include <span>
#include <string>
#include <vector>

namespace vorl {

// What a command did: whether it succeeded, and what the feedback row shows for it (empty for
// nothing; a failure without a message shows as "Command failed: NAME").
struct cmd_result {
    bool ok;
    std::string msg;
};

// The words of a line as every command reads them, with where each stands. A word that opens
// with a double quote runs to the closing one (or the line's end), blanks included; inside it a
// backslash takes the next character as it is. A quote inside a word is a character.
struct cmd_words_read_t {
    std::vector<std::string> words;
    std::vector<size_t> starts; // the offset of each word's first character (its quote)
    std::vector<size_t> ends;   // the offset just after each word
    bool open;                  // the last word opened a quote the line does not close
};
struct cmd_words_read_t cmd_words_read(const std::string& line);
// The words of a line as cmd_words_read reads them; ends, when given, gets the offset just after
// each word.
std::vector<std::string> cmd_words(const std::string& line, std::vector<size_t>* ends = nullptr);
// The words of a line; *error is set (and nothing returned) for a quote left open:
// "Unclosed quote at column N".
std::vector<std::string> cmd_words_quoted(const std::string& line, std::string* error);
// Whether word needs quotes to be read back as one word: empty, or holding a blank, a double
// quote or a backslash.
bool cmd_word_needs_quotes(const std::string& word);
// word as a quoted word holds it, without the quotes: each double quote and backslash escaped.
std::string cmd_word_escaped(const std::string& word);
// word as cmd_words reads it back as one word: quoted when cmd_word_needs_quotes.
std::string cmd_quoted(const std::string& word);

// A command's arguments: the line after the command word, blanks trimmed, and its words.
struct cmd_args {
    std::string text;
    std::vector<std::string> words;
    std::vector<size_t> ends; // in text, just after each word
};
typedef struct cmd_result (*cmd_handler)(const struct cmd_args& args);
// The candidates for the argument after words (the command word first), in the order Tab offers
// them: names as the command reads them, which Tab quotes where the line needs it.
typedef std::vector<std::string> (*cmd_completer)(const std::vector<std::string>& words);

// Flags of a row.
enum {
    // The arguments are text, not words: a quote left open is the command's own to read (a filter
    // may hold a double quote, a query reports its own column).
    CMD_TEXT = 1,
    // Runs in the start-up file's first pass, before the collection is read.
    CMD_EARLY = 2,
};
enum { CMD_ANY = -1 }; // no upper bound on the words

// Every command, in the order completion offers them: X(ID, name, usage, help, least words, most
// words, flags, completer). The handler of name is usercmd_name; the ids are CMD_ID.
#define VORL_COMMANDS(X)                                                                           \
    X(SAVE, save, "save", "save the collection (tag edits are written as made: does nothing)", 0,  \
      CMD_ANY, 0, nullptr)                                                                         \
    X(SET, set, "set [NAME [VALUE]]", "show the settings, show or flip one, or give it a value",   \
      0, CMD_ANY, CMD_EARLY, cmd_complete_set)                                                           \
    X(HELP, help, "help", "show the keys, commands and settings", 0, 0, 0, nullptr)                \
    X(FILTER, filter, "filter [TEXT]",                                                             \
      "list only tracks whose name holds TEXT (any case); without TEXT, list all again", 0,       \
      CMD_ANY, CMD_TEXT, nullptr)                                                                  \
    X(RESCAN, rescan, "rescan", "read the collection again, keeping marks and cursor", 0, 0, 0,    \
      nullptr)                                                                                     \
    X(SEEK, seek, "seek TIME",                                                                     \
      "move in the song: +N or -N seconds, N% of it, M:SS or H:MM:SS from its start", 0, CMD_ANY, \
      CMD_TEXT, nullptr)                                                                           \
    X(TAG, tag, "tag [-p|-l] NAME...",                                                             \
      "link the cursor's song (-p the playing one, -l every listed one) into each tag NAME", 0,   \
      CMD_ANY, 0, cmd_complete_tags)                                                               \
    X(UNTAG, untag, "untag [-p|-l] NAME...",                                                       \
      "take the song out of each tag NAME; never its last copy", 0, CMD_ANY, 0, cmd_complete_tags) \
    X(MVTAG, mvtag, "mvtag [-p|-l] FROM TO", "move the song from tag FROM to tag TO", 0, CMD_ANY,  \
      0, cmd_complete_tags)                                                                        \
    X(UNDO, undo, "undo", "take back this run's last tag edit", 0, 0, 0, nullptr)                  \
    X(QUERY, query, "query [NAME [= EXPR]]",                                                       \
      "define a query of tags with and, or, not, ( ); alone, list the queries", 0, CMD_ANY,       \
      CMD_TEXT, nullptr)                                                                           \
    X(UNQUERY, unquery, "unquery NAME", "drop the query NAME", 1, CMD_ANY, CMD_TEXT,               \
      cmd_complete_queries)                                                                        \
    X(EXCLUDE, exclude, "exclude [TAG...]",                                                        \
      "exclude the tags named (\"quoted\" with blanks), or flip the tag under the cursor", 0,     \
      CMD_ANY, 0, cmd_complete_shown_tags)                                                         \
    X(PLAY, play, "play", "play the track under the track cursor", 0, 0, 0, nullptr)               \
    X(PLAYLIST, playlist, "playlist save NAME",                                                    \
      "save the listed tracks, in order, as the server's stored playlist NAME (replaced)", 2,     \
      CMD_ANY, 0, cmd_complete_playlist)                                                           \
    X(RATE, rate, "rate [-p] N",                                                                   \
      "rate the cursor's song (-p the playing one) N from 0 to 10, kept in the server's stickers", \
      1, 2, 0, nullptr)                                                                            \
    X(PUBLISH, publish, "publish [TAG...|--remove]",                                               \
      "each tag and query (or those named) as a server playlist publish_prefix+NAME; --remove "    \
      "takes back those it made",                                                                  \
      0, CMD_ANY, 0, cmd_complete_publish)                                                         \
    X(MARK, mark, "mark [TAG...]",                                                                 \
      "mark the tag under the cursor, or the named tags (quote names with blanks)", 0, CMD_ANY, 0, \
      cmd_complete_tag_names)                                                                      \
    X(UNMARK, unmark, "unmark [TAG...|all]",                                                       \
      "unmark the tag under the cursor, the named tags, or all", 0, CMD_ANY, 0,                    \
      cmd_complete_tag_names)                                                                      \
    X(TOGGLE, toggle, "toggle", "mark or unmark the tag under the cursor", 0, 0, 0, nullptr)       \
    X(PAUSE, pause, "pause", "pause or resume", 0, 0, 0, nullptr)                                  \
    X(NEXT, next, "next", "next song", 0, 0, 0, nullptr)                                           \
    X(PREV, prev, "prev", "previous song", 0, 0, 0, nullptr)                                       \
    X(RESTART, restart, "restart", "restart the song", 0, 0, 0, nullptr)                           \
    X(VOLUME, volume, "volume +N|-N|N", "turn the volume up or down by N, or set it", 0, CMD_ANY,  \
      CMD_TEXT, nullptr)                                                                           \
    X(SELECT, select, "select tags|tracks|none|other",                                             \
      "select the tag pane, the track pane, no pane, or the other list pane", 0, CMD_ANY,         \
      CMD_TEXT, cmd_complete_select)                                                               \
    X(UP, up, "up", "move the selected pane's cursor up", 0, 0, 0, nullptr)                        \
    X(DOWN, down, "down", "move the selected pane's cursor down", 0, 0, 0, nullptr)                \
    X(PAGEUP, pageup, "pageup", "move the selected pane's cursor a page up", 0, 0, 0, nullptr)     \
    X(PAGEDOWN, pagedown, "pagedown", "move the selected pane's cursor a page down", 0, 0, 0,      \
      nullptr)                                                                                     \
    X(TOP, top, "top", "move the selected pane's cursor to the first line", 0, 0, 0, nullptr)      \
    X(BOTTOM, bottom, "bottom", "move the selected pane's cursor to the last line", 0, 0, 0,       \
      nullptr)                                                                                     \
    X(CLOSE, close, "close", "close the help screen", 0, 0, 0, nullptr)                            \
    X(SEARCH, search, "search [TEXT]",                                                             \
      "move the track cursor to the next track whose name holds TEXT; alone, open a search", 0,   \
      CMD_ANY, CMD_TEXT, nullptr)                                                                  \
    X(QUIT, quit, "quit", "quit", 0, 0, 0, nullptr)                                                \
    X(BIND, bind, "bind [WHERE] KEY COMMAND...",                                                   \
      "make KEY run COMMAND everywhere, in tags, tracks or help; alone, list the bindings", 0,     \
      CMD_ANY, 0, cmd_complete_bind)                                                               \
    X(UNBIND, unbind, "unbind [WHERE] KEY", "make KEY do nothing there", 0, CMD_ANY, 0,            \
      cmd_complete_bind)                                                                           \
    X(COLOR, color, "color ELEMENT FG [BG] [ATTR...]",                                             \
      "give a part of the screen its colours and attributes", 2, CMD_ANY, 0, cmd_complete_color)  \
    X(STATUS, status, "status [--json]",                                                           \
      "the state, the song, its tags, the marks and the play-on settings, a line each", 0, 1, 0,  \
      nullptr)                                                                                     \
    X(WATCH, watch, "watch",                                                                       \
      "through vorl -c: a status line each time the song, the state or the marks change", 0, 0, \
      0, nullptr)                                                                                  \
    X(RUN, run, "run [-p|-l] COMMAND",                                                             \
      "run a shell command on the song's path (\"$@\"; -p playing, -l listed)", 1, CMD_ANY,       \
      CMD_TEXT, nullptr)

// The commands by id, in the table's order.
enum {
#define VORL_CMD_ID(id, ...) CMD_##id,
    VORL_COMMANDS(VORL_CMD_ID)
#undef VORL_CMD_ID
        CMD_COUNT
};

// A row of the table.
struct cmd {
    const char* name;
    cmd_handler func;
    const char* usage;      // the command with its arguments, as "Usage: " shows it
    const char* help;       // what it does, in one line
    int args_min, args_max; // how many words it takes (CMD_ANY: no bound); else its usage
    int flags;              // CMD_*
    cmd_completer complete; // null: it takes no arguments to complete
};
// The commands by id, in the order completion offers them.
extern const std::span<const struct cmd> cmds;
// The id of the command called name, or -1.
int cmd_find(const std::string& name);
// The failure that shows command id's usage: "Usage: " and the row's usage.
struct cmd_result cmd_usage(int id);

// Runs one line as typed after ':' (blanks around it and its words as cmd_words_read reads them)
// and returns its result: a blank line does nothing and succeeds; an unknown command word, a
// quote left open or a count of words outside the row's fails with its message and changes
// nothing; a failure without a message gets "Command failed: NAME". Every way in runs a line so.
struct cmd_result cmd_exec(const std::string& line);

// The id of the command the keys table gives key c at where (its line's command word), or -1 when
// the table gives it none there. The list panes and the help screen take their keys so: as the
// ids of the commands the table names, never as keys.
int cmd_of_key(int where, wint_t c);

// Non-zero once the program is to end (q, `quit`); the loop ends after the turn.
extern int quit;

// The handlers, defined by the commands' files by subject.
#define VORL_CMD_HANDLER(id, name, ...) struct cmd_result usercmd_##name(const struct cmd_args& args);
VORL_COMMANDS(VORL_CMD_HANDLER)
#undef VORL_CMD_HANDLER

// The completers the rows name, by what they offer.
std::vector<std::string> cmd_complete_set(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_tags(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_queries(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_shown_tags(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_tag_names(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_select(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_bind(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_color(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_playlist(const std::vector<std::string>& words);
std::vector<std::string> cmd_complete_publish(const std::vector<std::string>& words);
// What `set publish_prefix` refuses: control characters, more than 255 bytes ("" to take it).
std::string publish_prefix_check(const char* value);

} // namespace vorl
