// SPDX-License-Identifier: GPL-2.0-or-later
// main_cmd: the bottom pane and the commands. The now-playing line, the status line, and the
// command line with its execute and search modes, each with its own history and completion
// generator. Reads the view and the player; the library only through the view and rescan.
#pragma once

#include <cstddef>
#include <cwchar>
#include <span>
#include <string>
#include <vector>

#include "main_pane.h"

namespace vorl {

enum { IMODE_EXECUTE = 0, IMODE_SEARCH = 1 };
extern int cmd_mode;
// Non-zero once the program is to end (q, `quit`); the loop ends after the turn.
extern int quit;
// The pane that was selected when the command line last opened.
extern struct pane* cmd_opener;
// Opens the command line in mode (IMODE_*), closing the help screen first and remembering the
// pane that was selected.
void cmd_open(int mode);
// The pane selected as the command line closes: the one it was opened from under `return on`,
// else none.
struct pane* cmd_closed_selects(void);

// What a command did: whether it succeeded, and what the feedback row shows for it (empty for
// nothing; a failure without a message shows as "Command failed: NAME").
struct cmd_result {
    bool ok;
    std::string msg;
};
// Runs a command with its arguments (the line after the command word, blanks trimmed) and returns
// its result.
typedef struct cmd_result (*cmd_handler)(const char* args);
typedef char* (*completion_generator)(const char* text, int reset);
// The candidates for the argument after words (the command word first), in the order Tab offers
// them: names as the command reads them, which Tab quotes where the line needs it.
typedef std::vector<std::string> (*cmd_completer)(const std::vector<std::string>& words);

struct cmd {
    const char* name;
    cmd_handler func;
    const char* usage;      // the command with its arguments, as "Usage: " shows it
    const char* help;       // what it does, in one line
    cmd_completer complete; // null: it takes no arguments to complete
};
// The commands, in the order completion offers them.
extern const std::span<const struct cmd> cmds;
extern completion_generator completion;

// The blank-separated words of a line. A word that opens with a double quote runs to the closing
// one, blanks included, a backslash in it taking the next character as it is. ends, when given,
// gets the offset just after each word.
std::vector<std::string> cmd_words(const std::string& line, std::vector<size_t>* ends = nullptr);
// word as cmd_words reads it back as one word: quoted when it is empty or holds a blank, a double
// quote or a backslash.
std::string cmd_quoted(const std::string& word);
// Runs one line as typed after ':'. Returns 1 when it succeeded (a blank line does nothing and
// succeeds); *report is what the feedback row shows for it, empty for nothing.
int cmd_run(const std::string& line, std::string* report);
// Runs one line as typed after ':' and returns its result, the failure's wording filled in.
struct cmd_result cmd_exec(const std::string& line);
// The report the feedback row shows until the next key: the bottom pane's own state.
void cmd_feedback_set(const std::string& text);
struct cmd_result usercmd_set(const char* args);
struct cmd_result usercmd_help(const char* args);
// Sets the filter to args (blanks trimmed), or clears it when args is empty.
struct cmd_result usercmd_filter(const char* args);
// Reads the collection again and reports "Rescanned: T tags, N tracks".
struct cmd_result usercmd_rescan(const char* args);
// Seeks the current song as args says (player_seek_to); its usage for a TIME of no known form.
struct cmd_result usercmd_seek(const char* args);

// `status` (key: value lines) and `status --json`; `watch`, which only the control socket serves;
// `run [-p|-l] COMMAND`, COMMAND over the songs' paths in the terminal.
struct cmd_result usercmd_status(const char* args);
struct cmd_result usercmd_watch(const char* args);
struct cmd_result usercmd_run(const char* args);

// The tag edits: tag, untag, mvtag and undo.
struct cmd_result usercmd_tag(const char* args);
struct cmd_result usercmd_untag(const char* args);
struct cmd_result usercmd_mvtag(const char* args);
struct cmd_result usercmd_undo(const char* args);

// The words of a line as cmd_words reads them; *error is set (and nothing returned) for a quote
// left open.
std::vector<std::string> cmd_words_quoted(const std::string& line, std::string* error);
// With tag names, excludes each (all or none: "Unknown tag: X"); alone, flips the tag under the
// cursor between excluded and neither, as the tag pane's key does.
struct cmd_result usercmd_exclude(const char* args);

// `query NAME = EXPR` defines a query; `query NAME` shows it; alone, lists them all.
struct cmd_result usercmd_query(const char* args);
// Drops a query, and its mark or exclusion.
struct cmd_result usercmd_unquery(const char* args);

int cmd_input(wint_t c);
void cmd_vis(struct pane* pane, int sel);
char* command_name_generator(const char* text, int reset);
char* track_name_generator(const char* text, int reset);
struct cmd_result usercmd_save(const char* args);
// Drops the report of the last command or search; the loop calls it for every key it dispatches.
void cmd_feedback_clear(void);

} // namespace vorl
