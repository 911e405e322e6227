// The track pane: the listed tracks (all, or the songs of the marked tags) with a cursor; Enter
// plays. The list is rebuilt in one pass over the library's arrays.
#include "main_track.h"

#include <algorithm>
#include <cstring>

#include "main.h"
#include "main_data.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_tag.h"
#include "player.h"
#include "settings.h"
#include "util.h"

namespace vorl {

int track_index;
int track_scroll;
std::vector<struct track*> tracks_shown;
unsigned long tracks_shown_rebuilds;
std::string track_filter;

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool name_contains(const char* name, const std::string& text)
{
    if (names_mode == NAMES_UTF8) {
        std::wstring folded(text.size(), L'\0');
        folded.resize(text_fold_into(text.c_str(), folded.data(), folded.size()));
        return text_has_folded(name, folded.data(), folded.size());
    }
    size_t n = strlen(name);
    if (text.size() > n)
        return false;
    for (size_t i = 0; i + text.size() <= n; i++) {
        size_t j = 0;
        while (j < text.size() && ascii_lower(name[i + j]) == ascii_lower(text[j]))
            j++;
        if (j == text.size())
            return true;
    }
    return false;
}

// The marked tags as a flag per tag of lib; returns how many.
static int marks_of(std::vector<char>* marked)
{
    marked->assign(static_cast<size_t>(lib.tag_slots), 0);
    int k = 0;
    for (struct link* l = tags_sel.next; l != nullptr; l = l->next) {
        auto found = lib.tag_at.find(entry_of<tag_ref>(l)->tag);
        if (found != lib.tag_at.end() && !(*marked)[static_cast<size_t>(found->second)]) {
            (*marked)[static_cast<size_t>(found->second)] = 1;
            k++;
        }
    }
    return k;
}

void tracks_shown_update(void)
{
    // The tag pane's order comes from the same inputs; a few thousand tags at most.
    tags_shown_update();
    int count = static_cast<int>(tracks_shown.size());
    struct track* at =
        track_index >= 0 && track_index < count ? tracks_shown[track_index] : nullptr;

    std::vector<char> marked;
    int k = marks_of(&marked);
    bool all = setting_value(SET_MATCH) == MATCH_ALL && k > 1;
    size_t n = lib.tracks.size();
    size_t songs = static_cast<size_t>(lib.song_count);

    // With match all: how many marked tags each song is under. A tag's tracks stand together in
    // the library, so a song with several paths under one tag counts that tag once.
    std::vector<int> under;
    if (all) {
        under.assign(songs, 0);
        std::vector<int> last(songs, -1);
        for (size_t i = 0; i < n; i++) {
            int g = library_track_tag(i);
            if (!marked[static_cast<size_t>(g)])
                continue;
            size_t s = static_cast<size_t>(library_track_song(i));
            if (last[s] != g) {
                last[s] = g;
                under[s]++;
            }
        }
    }
    // While tags are marked each song is listed once, at the first of its paths that qualifies.
    std::vector<char> listed(k > 0 ? songs : 0, 0);
    const std::string& filter = track_filter;

    tracks_shown.clear();
    tracks_shown_rebuilds++;
    int found = -1;
    auto visit = [&](size_t i) {
        struct track* track = lib.tracks[i];
        size_t s = 0;
        if (k > 0) {
            if (!marked[static_cast<size_t>(library_track_tag(i))])
                return;
            s = static_cast<size_t>(library_track_song(i));
            if (listed[s] || (all && under[s] != k))
                return;
        } else if (lib.track_again[i]) {
            return;
        }
        if (!filter.empty() && !name_contains(track->name, filter))
            return;
        if (k > 0)
            listed[s] = 1;
        if (track == at)
            found = static_cast<int>(tracks_shown.size());
        tracks_shown.push_back(track);
    };
    if (setting_value(SET_SORT) == SORT_NAME) {
        library_by_name();
        for (int i : lib.tracks_by_name)
            visit(static_cast<size_t>(i));
    } else {
        for (size_t i = 0; i < n; i++)
            visit(i);
    }
    count = static_cast<int>(tracks_shown.size());
    track_index = found >= 0 ? found : std::clamp(track_index, 0, std::max(count - 1, 0));
}

void view_apply(void)
{
    tracks_shown_update();
}

void links_apply(void)
{
    if (!library_loaded)
        return; // the start-up file: the library is read with the setting in force
    bool ok;
    view_rescan(&ok);
}

static std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string view_rescan(bool* ok)
{
    int unreadable = 0;
    *ok = datadir != nullptr && data_rescan(&unreadable);
    if (!*ok)
        return std::string("Rescan failed: cannot read ") + (datadir != nullptr ? datadir : "");
    view_apply();
    std::string report = "Rescanned: " + counted(lib.tags.size(), "tag", "tags") + ", " +
                         counted(lib.tracks.size(), "track", "tracks");
    if (unreadable > 0)
        report += ", " + counted(static_cast<size_t>(unreadable), "directory unreadable",
                                 "directories unreadable");
    return report;
}

std::string tracks_title(void)
{
    std::string inside;
    int k = list_len(&tags_sel);
    if (setting_value(SET_MATCH) == MATCH_ALL && k > 0)
        inside = "all of " + counted(static_cast<size_t>(k), "tag", "tags");
    if (!track_filter.empty())
        inside += (inside.empty() ? "filter: " : ", filter: ") + track_filter;
    return inside.empty() ? "Tracks" : "Tracks (" + inside + ")";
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
    std::string title = tracks_title();
    list_draw(pane, title.c_str(), sel, 0, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
