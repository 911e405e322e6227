// SPDX-License-Identifier: GPL-2.0-or-later
// The track pane: the listed tracks with a cursor; Enter plays.
#include "main_track.h"

#include <algorithm>
#include <vector>

#include "cmd.h"
#include "library.h"
#include "main_keys.h"
#include "main_list.h"
#include "player.h"
#include "settings.h"
#include "view.h"

namespace vorl {

struct list_cursor track_cursor;
// Every rebuild of the view keeps the cursor on its record, from the first.
static const bool track_cursor_followed = view_cursor_follow(VIEW_TRACKS, &track_cursor.index);

static std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string tracks_title(void)
{
    std::string inside;
    int k = list_len(&tags_sel);
    int e = list_len(&tags_excl);
    bool all = setting_value(SET_MATCH) == MATCH_ALL;
    if (k > 0 && (all || e > 0))
        inside = (all ? "all of " : "any of ") + counted(static_cast<size_t>(k), "tag", "tags");
    if (e > 0)
        inside += (inside.empty() ? "not " : ", not ") + std::to_string(e);
    if (!track_filter.empty())
        inside += (inside.empty() ? "filter: " : ", filter: ") + track_filter;
    return inside.empty() ? "Tracks" : "Tracks (" + inside + ")";
}

int track_command(int id)
{
    int count = static_cast<int>(tracks_shown.size());
    if (list_cursor_go(&track_cursor, id, count, pane_right.h - 1))
        return 1;
    if (id != CMD_PLAY)
        return 0;
    int at = list_cursor_at(&track_cursor, count);
    if (at < 0 || player == nullptr)
        return 1; // nothing to play
    player_play_track(tracks_shown[at]);
    return 1;
}

int track_input(wint_t c)
{
    return track_command(cmd_of_key(KEYS_TRACKS, c));
}

void track_vis(struct pane* pane, int sel)
{
    int rows = pane->h - 1;
    int count = static_cast<int>(tracks_shown.size());
    struct track* current = player != nullptr ? player->track : nullptr;

    list_cursor_show(&track_cursor, count, rows);

    std::vector<struct list_row> shown;
    int end = std::min(count, track_cursor.top + std::max(rows, 0));
    for (int i = track_cursor.top; i < end; i++) {
        struct track* track = tracks_shown[i];
        shown.push_back({track->name, list_row_style(sel, i == track_cursor.index,
                                                     track == current ? ROW_PLAYING : ROW_PLAIN)});
    }
    std::string title = tracks_title();
    list_draw(pane, title.c_str(), sel, 0, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
