// SPDX-License-Identifier: GPL-2.0-or-later
// viewfields: what the view does with the tracks' details once a rebuild has listed them: the
// filter on the shown columns (in place of the name), each song once (`dedupe`), and the order by
// a detail. Takes the rebuilt list with where each track stands in the library and gives the
// refined one; the view puts it in place. Never touches the screen; reads the details the
// metadata layer set and nothing else of it.
#pragma once

#include <string>

#include <vector>

#include "track.h"

namespace vorl {

// What record_shows says of a record: its texts show the filter, they do not and no path of it
// can, or they do not and each path's own (its name, its tags) decides.
enum { VIEW_SHOWS_PATH, VIEW_SHOWS_NOT, VIEW_SHOWS_YES };

// What shows says of a track not read yet: ask it, its name decides (as name_contains has it),
// or it never shows the filter.
enum { VIEW_UNREAD_ASK, VIEW_UNREAD_NAME, VIEW_UNREAD_NOT };

struct view_refine_query {
    // SORT_ARTIST...: order by that detail, ties by album, disc, track, name; by rating or play
    // count highest first, none last.
    int by_detail = 0;
    // Whether track shows the (folded) filter in a shown column; null: the name filter stood.
    bool (*shows)(const struct track* track, const wchar_t* needle, size_t n) = nullptr;
    // What the filter makes of a record's own texts, the same for every path of its file
    // (VIEW_SHOWS_...); null: shows is asked of every track.
    int (*record_shows)(const struct track_details* d, const wchar_t* needle, size_t n) = nullptr;
    // What shows says of a track not read yet (VIEW_UNREAD_...): by its name, all such tracks
    // are looked at in one scan of the names.
    int unread = VIEW_UNREAD_ASK;
    std::string filter; // for shows
    bool dedupe = false; // a song once, at its first listed path
    const struct track* follow = nullptr;
};

// Lets the next refine take in the details that arrived since the last: while the library is
// not filled, refines order by the details known when this was last called (a track read since
// comes last) and ask each track read since of itself, so that a key never pays for a pass over
// the library; once filled, every refine takes them in.
void view_refine_take_details(void);
// Whether q changes anything of a rebuilt view.
bool view_refine_needed(const struct view_refine_query& q);
// Narrows and orders tracks (where tracks[p] is lib's lib_of[p], or p when lib_of is null) as q
// says, into *out and *out_lib; returns q.follow's new position, -1 when it is not listed.
long view_refine(const std::vector<struct track*>& tracks, const int* lib_of,
                 const struct view_refine_query& q, std::vector<struct track*>* out,
                 std::vector<int>* out_lib);

} // namespace vorl
