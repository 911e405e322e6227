// Placeholder: the track pane arrives with its own change.
#include "main.h"

namespace vorl {

int track_index;
std::vector<struct track*> tracks_shown;

void tracks_shown_update(void) {}
int track_input(wint_t) { return 0; }
void track_vis(struct pane* pane, int sel)
{
    werase(pane->win);
    pane_title(pane, "Tracks", sel);
}

} // namespace vorl
