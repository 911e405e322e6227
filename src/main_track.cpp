// The track pane: the listed tracks (all, or those of the marked tags) with a cursor; Enter plays.
#include "main_track.h"

#include <algorithm>
#include <functional>

#include "main_data.h"
#include "main_keys.h"
#include "main_list.h"
#include "player.h"

namespace vorl {

int track_index;
int track_scroll;
std::vector<struct track*> tracks_shown;
unsigned long tracks_shown_rebuilds;

static int track_in_any(struct track* track, const std::vector<struct tag*>& marked)
{
    for (struct link* l = track->tags.next; l != nullptr; l = l->next) {
        if (std::binary_search(marked.begin(), marked.end(), entry_of<tag_ref>(l)->tag,
                               std::less<>{}))
            return 1;
    }
    return 0;
}

void tracks_shown_update(void)
{
    int count = static_cast<int>(tracks_shown.size());
    struct track* at =
        track_index >= 0 && track_index < count ? tracks_shown[track_index] : nullptr;

    // Sorted, so that each track's test costs a few comparisons however many tags are marked.
    std::vector<struct tag*> marked;
    for (struct link* l = tags_sel.next; l != nullptr; l = l->next)
        marked.push_back(entry_of<tag_ref>(l)->tag);
    std::sort(marked.begin(), marked.end(), std::less<>{});

    tracks_shown.clear();
    tracks_shown_rebuilds++;
    int found = -1;
    for (struct link* l = tracks.next; l != nullptr; l = l->next) {
        struct track* track = entry_of<struct track>(l);
        if (!marked.empty() && !track_in_any(track, marked))
            continue;
        if (track == at)
            found = static_cast<int>(tracks_shown.size());
        tracks_shown.push_back(track);
    }
    count = static_cast<int>(tracks_shown.size());
    track_index = found >= 0 ? found : std::clamp(track_index, 0, std::max(count - 1, 0));
}

int track_input(wint_t c)
{
    int count = static_cast<int>(tracks_shown.size());
    int moved = list_cursor_move(c, track_index, count, pane_right.h - 1);
    if (moved >= 0) {
        track_index = moved;
        return 1;
    }
    if (c != CH_ENTER)
        return 0;
    if (track_index < 0 || track_index >= count || player == nullptr)
        return 1; // nothing to play
    player_play_track(tracks_shown[track_index]);
    return 1;
}

void track_vis(struct pane* pane, int sel)
{
    int rows = pane->h - 1;
    int count = static_cast<int>(tracks_shown.size());
    struct track* current = player != nullptr ? player->track : nullptr;

    // The scroll follows track_index alone, so whoever moves the cursor need not scroll.
    track_scroll = list_scroll_keep(track_scroll, track_index, count, rows);

    std::vector<struct list_row> shown;
    int end = std::min(count, track_scroll + std::max(rows, 0));
    for (int i = track_scroll; i < end; i++) {
        struct track* track = tracks_shown[i];
        shown.push_back({track->name, list_row_style(sel, i == track_index, track == current)});
    }
    list_draw(pane, "Tracks", sel, 0, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
