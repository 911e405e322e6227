// SPDX-License-Identifier: GPL-2.0-or-later
// main_bot: the bottom pane's drawing: the now-playing line, the status line, and the command line
// (its part in sight, scrolled so that the cursor stays in it) or the report of the last line run.
// Reads the player, the settings and the command line; changes none of them.
#pragma once

#include <utility>

#include "main_pane.h"

namespace vorl {

// Draws the bottom pane into its window; sel: it is the selected pane, so the command line shows.
// Rows found as they were drawn last leave the window alone.
void cmd_vis(struct pane* pane, int sel);
// Where the progress bar's cells (inside its brackets) start on the status line of a pane w
// columns wide, and how many there are; {0, 0} while none is drawn.
std::pair<int, int> progress_bar_cells(int w);

} // namespace vorl
