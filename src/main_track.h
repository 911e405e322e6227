// main: the track pane. track_index is the cursor's position among the listed tracks: every track
// while no tag is marked, otherwise the tracks of the marked tags in library order (tracks_shown).
// Enter plays the track under the cursor.
#pragma once

#include <cwchar>
#include <vector>

#include "main_pane.h"
#include "track.h"

namespace vorl {

extern int track_index;
extern int track_scroll; // the index in tracks_shown on the first list row; derived by track_vis
extern std::vector<struct track*> tracks_shown;
extern unsigned long tracks_shown_rebuilds; // counts the rebuilds: whoever follows the list sees it change
// Rebuilds tracks_shown from tracks and tags_sel; keeps the cursor on the same track if listed.
void tracks_shown_update(void);
int track_input(wint_t c);
void track_vis(struct pane* pane, int sel);

} // namespace vorl
