// SPDX-License-Identifier: GPL-2.0-or-later
// main_help: the help screen's input and drawing, in the pane laid over the two list panes
// (pane_help; whether it is open is the layout's, main_pane). It lists every key, command and
// setting (with its current value) from their tables; `set` alone shows the settings alone.
#pragma once

#include <cwchar>
#include <string>
#include <vector>

#include "main_pane.h"

namespace vorl {

extern struct pane& pane_help; // pane_layout.help
extern int& help_scroll;       // the help line on the first row

// Opens the help screen over the list panes, remembering the selection to go back to.
void help_open(void);
// Closes it and selects the pane that was selected when it opened.
void help_close(void);
// Whether the help screen is open.
int help_shown(void);
// The help screen's lines, built from the key, command and setting tables.
std::vector<std::string> help_lines(void);
// Does command id on the help screen: a motion scrolls, `close` closes it. Returns non-zero when
// id is one of these.
int help_command(int id);
// The lines of the topic the help screen shows: help_lines, or under HELP_SETTINGS the settings'
// rows alone.
std::vector<std::string> help_lines_shown(void);
// The help screen's keys: the command each has in the help rows of the keys table.
int help_input(wint_t c);
void help_vis(struct pane* pane, int sel);

} // namespace vorl
