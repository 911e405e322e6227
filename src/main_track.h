// SPDX-License-Identifier: GPL-2.0-or-later
// main_track: the track pane, input and drawing only. It shows tracks_shown (the view) with the
// cursor track_cursor; `play` plays the track under the cursor. It takes command ids; its keys
// are the keys table's. The title says which rule and
// filter narrow the list. Reads the view and the player; never rebuilds the list itself except
// through the view, and never reaches the server but through the player.
#pragma once

#include <cwchar>
#include <string>

#include "main_list.h"
#include "main_pane.h"

namespace vorl {

// The cursor over tracks_shown and the track on the first list row; track_vis keeps the cursor
// in view, each rebuild of the view keeps it on its track.
extern struct list_cursor track_cursor;
// The track pane's title: "Tracks", with the rule in force and the filter in parentheses.
std::string tracks_title(void);
// "1,234, 81:02:11": how many tracks are listed and their total length as far as it is known.
std::string tracks_total(void);
// Does command id in the track pane: a cursor motion, or `play` (the track under the cursor;
// nothing without one or a player). Returns non-zero when id is one of these.
int track_command(int id);
// The pane's keys: the command each has in the track pane's rows of the keys table.
int track_input(wint_t c);
void track_vis(struct pane* pane, int sel);

} // namespace vorl
