// SPDX-License-Identifier: GPL-2.0-or-later
// cmdline: the command line, the bottom pane's input: its execute and search modes, the choice of
// each mode's history, the line's editing keys, Tab completion (command names, the commands'
// arguments through their rows' completers, the listed tracks' names), the search, and the report
// of the last line run, which the bottom pane shows. Runs lines only through cmd_exec; draws
// nothing (main_bot draws the pane).
#pragma once

#include <cwchar>
#include <string>

#include "history.h"
#include "main_pane.h"

namespace vorl {

enum { IMODE_EXECUTE = 0, IMODE_SEARCH = 1 };
extern int& cmd_mode; // the mode the command line is in (or was last in)
// The pane that was selected when the command line last opened.
extern struct pane*& cmd_opener;
// Opens the command line in mode (IMODE_*), closing the help screen first and remembering the
// pane that was selected.
void cmd_open(int mode);
// The pane selected as the command line closes: the one it was opened from under `return on`,
// else none.
struct pane* cmd_closed_selects(void);

typedef char* (*completion_generator)(const char* text, int reset);
// The generator of the mode the command line's last key was in.
extern completion_generator& completion;
// Puts the command line's state (mode, opener, report, Tab cycle, completion walks) back as at
// start; the histories are history's.
void cmdline_reset(void);
// The command names that begin with text, one a call from the first with reset; null once none
// is left. The caller frees each.
char* command_name_generator(const char* text, int reset);
// The same over the listed tracks' names, the list a search looks through.
char* track_name_generator(const char* text, int reset);

// The command line's keys: editing, history, Tab, Enter (runs the line or the search) and Escape.
// Non-zero when it took c.
int cmd_input(wint_t c);
// The history of the mode in force, whose current line is the one on screen.
struct history* cmdline_history(void);
// The line's first n characters as bytes. With names ascii only printable ASCII gets into a line
// from the keyboard; anything else stands as '?' so that it can never match or run by accident.
// With names utf8 the characters are the locale's, and the bytes their UTF-8, as names are.
std::string cmdline_bytes(const struct inputln* line, int n);
// Moves the track cursor to the next listed track after it, wrapping round, whose name holds
// text, and selects the track pane. Returns "Not found: TEXT" when none does, else empty.
std::string cmdline_search(const std::string& text);

// The report the feedback row shows until the next key.
const std::string& cmd_feedback(void);
void cmd_feedback_set(const std::string& text);
// Drops the report of the last command or search; the loop calls it for every key it dispatches.
void cmd_feedback_clear(void);

} // namespace vorl
