// SPDX-License-Identifier: GPL-2.0-or-later
// main_track: the track pane, input and drawing only. It shows tracks_shown (the view) with the
// cursor track_index; Enter plays the track under the cursor. The title says which rule and
// filter narrow the list. Reads the view and the player; never rebuilds the list itself except
// through the view, and never reaches the server but through the player.
#pragma once

#include <cwchar>
#include <string>

#include "main_pane.h"

namespace vorl {

extern int track_scroll; // the index in tracks_shown on the first list row; derived by track_vis
// The track pane's title: "Tracks", with the rule in force and the filter in parentheses.
std::string tracks_title(void);
// "1,234, 81:02:11": how many tracks are listed and their total length as far as it is known.
std::string tracks_total(void);
int track_input(wint_t c);
void track_vis(struct pane* pane, int sel);

} // namespace vorl
