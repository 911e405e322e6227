// SPDX-License-Identifier: GPL-2.0-or-later
// The track pane: the listed tracks with a cursor; Enter plays.
#include "main_track.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "cmd.h"
#include "details.h"
#include "library.h"
#include "main_columns.h"
#include "main_keys.h"
#include "main_list.h"
#include "player.h"
#include "settings.h"
#include "view.h"

namespace vorl {

// Draws the listed tracks, moves the cursor over them and plays the one under it. A key becomes a
// command id in track_input and is acted on in track_command; track_vis later draws from the same
// track_cursor and tracks_shown. Drawing also starts the details when the columns want them and
// asks for those of the rows in and near sight. The total in the title is kept between frames in
// statics of tracks_total.
struct list_cursor track_cursor;
// Every rebuild of the view keeps the cursor on its record, from the first.
static const bool track_cursor_followed = view_cursor_follow(VIEW_TRACKS, &track_cursor.index);

static std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Marked tags are mentioned only when all must match or a tag is excluded; each later part brings
// its own comma if something precedes it. Match all, two marked, one excluded and the filter
// "live" give "Tracks (all of 2 tags, not 1, filter: live)".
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
    std::string title = inside.empty() ? "Tracks" : "Tracks (" + inside + ")";
    if (columns_detailed())
        title += ": " + tracks_total();
    return title;
}

static std::string thousands(size_t n)
{
    std::string s = std::to_string(n);
    // From the right, so that a comma put in shifts none of the places still to come: 1234567
    // takes one at 4, then at 1, giving 1,234,567.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<size_t>(i), ",");
    return s;
}

std::string tracks_total(void)
{
    // Summed again only when the list or the details moved; while the fill runs, each turn
    // brings details, and a sum over a million tracks would cost every frame its speed: then at
    // most once a second.
    static unsigned long list_was = ~0ul, details_was = ~0ul;
    static unsigned long long ms;
    static time_t summed_at;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A change held back here is not lost: details_was keeps its old value until the next sum, so
    // a later call still sees it.
    bool details_moved = details_was != details_generation &&
                         (details_filled() || !details_started() || now.tv_sec != summed_at);
    if (list_was != tracks_shown_rebuilds || details_moved) {
        summed_at = now.tv_sec;
        list_was = tracks_shown_rebuilds;
        details_was = details_generation;
        ms = 0;
        for (struct track* t : tracks_shown) {
            // A track without details is counted in the number but adds no time, so the length can
            // grow as details arrive.
            if (t->details != nullptr)
                ms += t->details->tags.length_ms;
        }
    }
    unsigned long long secs = ms / 1000;
    char len[32];
    // 3725000 ms are 3725 seconds, shown as 1:02:05; the hours run on past 24.
    snprintf(len, sizeof len, "%llu:%02llu:%02llu", secs / 3600, secs / 60 % 60, secs % 60);
    return thousands(tracks_shown.size()) + ", " + len;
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
    // The result is left unread: play_ahead_turn collects a refusal through player_take_refused
    // and, with `continue` on, plays on from that track.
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

    // Must come before end is computed: the loops below all count from top, which this call
    // settles.
    list_cursor_show(&track_cursor, count, rows);

    int end = std::min(count, track_cursor.top + std::max(rows, 0));
    bool plain = columns_shown.size() == 1 && columns_shown[0].field == COL_NAME;
    if (details_wanted()) {
        if (!details_started())
            details_start(tagcache_dir());
        // The rows in sight first, then the cursor's neighbourhood.
        std::vector<struct track*> ask;
        for (int i = track_cursor.top; i < end; i++)
            ask.push_back(tracks_shown[static_cast<size_t>(i)]);
        // Two panes' worth of rows each way: with 20 rows, top 90 and the cursor at 100, rows 90
        // to 109 are asked for first, then 60 to 89 and 110 to 139.
        int near = std::max(rows, 1) * 2;
        for (int i = std::max(track_cursor.index - near, 0);
             i < std::min(count, track_cursor.index + near); i++) {
            if (i < track_cursor.top || i >= end)
                ask.push_back(tracks_shown[static_cast<size_t>(i)]);
        }
        details_want(ask.data(), ask.size());
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(std::max(end - track_cursor.top, 0)));
    for (int i = track_cursor.top; i < end; i++)
        texts.push_back(plain ? std::string()
                              : columns_row(tracks_shown[static_cast<size_t>(i)], pane->w - 1));
    std::vector<struct list_row> shown;
    for (int i = track_cursor.top; i < end; i++) {
        struct track* track = tracks_shown[i];
        const char* text =
            plain ? track->name : texts[static_cast<size_t>(i - track_cursor.top)].c_str();
        shown.push_back({text, list_row_style(sel, i == track_cursor.index,
                                              track == current ? ROW_PLAYING : ROW_PLAIN)});
    }
    std::string title = tracks_title();
    if (!plain) {
        // The headers stand over their columns; the title keeps the row's right end.
        std::string header = columns_header(pane->w - 1);
        int tw = text_columns(title.c_str());
        // The 2 is the gap before the title: a pane 80 wide and a title of 6 columns leave 71 for
        // the headers. With no room left, the gap goes too.
        int hw = pane->w - 1 - tw - 2;
        title = text_fit(header, std::max(hw, 0), false, false) + (hw > 0 ? "  " : "") + title;
    }
    list_draw(pane, title.c_str(), sel, 0, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
