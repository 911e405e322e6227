// SPDX-License-Identifier: GPL-2.0-or-later
// The view: the listed tracks and tags, rebuilt from the library's arrays in a pass over the
// tracks they may hold.
#include "view.h"
#include "viewfields.h"

#include <algorithm>
#include <utility>

#include "names.h"
#include "query.h"
#include "selection.h"
#include "settings.h"

namespace vorl {

struct view view_shown;
track_list& tracks_shown = view_shown.tracks;
std::vector<struct tag*>& tags_shown = view_shown.tags;
unsigned long& tracks_shown_rebuilds = view_shown.generation;
// Where the cursors stand: the panes' own positions once handed over.
static int own_cursors[2];
static int* cursors[2] = {&own_cursors[VIEW_TAGS], &own_cursors[VIEW_TRACKS]};

bool view_cursor_follow(int list, int* index)
{
    cursors[list] = index;
    return true;
}

int view_cursor(int list)
{
    return *cursors[list];
}

void view_cursor_set(int list, int i)
{
    *cursors[list] = i;
}
bool (*view_filter_shows)(const struct track* track, const wchar_t* needle, size_t n);
int (*view_filter_record)(const struct track_details* d, const wchar_t* needle, size_t n);
int view_filter_unread = VIEW_UNREAD_ASK;

// The tags of a list of tag_ref as a flag per tag of lib, and the queries among them; returns how
// many tags it flags (each once).
static int flags_of(const struct link* list, std::vector<char>* flags,
                    std::vector<const struct query*>* in_list)
{
    flags->assign(static_cast<size_t>(lib.tag_slots), 0);
    int k = 0;
    for (const struct link* l = list != nullptr ? list->next : nullptr; l != nullptr; l = l->next) {
        struct tag* tag = entry_of<tag_ref>(const_cast<struct link*>(l))->tag;
        auto found = lib.tag_at.find(tag);
        if (found != lib.tag_at.end() && !(*flags)[static_cast<size_t>(found->second)]) {
            (*flags)[static_cast<size_t>(found->second)] = 1;
            k++;
        }
        const struct query* q = found == lib.tag_at.end() ? query_of_row(tag) : nullptr;
        if (q != nullptr)
            in_list->push_back(q);
    }
    return k;
}

// The marked tags as a flag per tag of lib; returns how many.
static int marks_of(struct view* v, const struct link* marks)
{
    v->marked_queries.clear();
    return flags_of(marks, &v->marked, &v->marked_queries);
}

// The excluded tags as a flag per tag of lib, and their songs (and the excluded queries') as
// bits; returns how many tags and queries are excluded.
static int excluded_of(struct view* v, const struct link* excluded)
{
    std::vector<const struct query*> excluded_queries;
    int e = flags_of(excluded, &v->excl, &excluded_queries);
    e += static_cast<int>(excluded_queries.size());
    if (e == 0)
        return 0;
    v->out_bits.assign((static_cast<size_t>(lib.song_count) + 63) / 64, 0);
    for (size_t g = 0; g < v->excl.size(); g++) {
        if (!v->excl[g])
            continue;
        for (size_t i = lib.tag_first[g]; i < lib.tag_first[g + 1]; i++) {
            size_t s = static_cast<size_t>(library_track_song(i));
            v->out_bits[s / 64] |= uint64_t(1) << (s % 64);
        }
    }
    for (const struct query* q : excluded_queries) {
        query_songs(q, &v->query_bits);
        for (size_t w = 0; w < v->out_bits.size(); w++)
            v->out_bits[w] |= v->query_bits[w];
    }
    return e;
}

// Each listed tag's count of listed songs, from the tags' ranges: a song with two paths under one
// tag counts once there. whole: every song is listed.
static void counts_make(struct view* v, bool whole)
{
    size_t slots = static_cast<size_t>(lib.tag_slots);
    std::vector<int> by_index(slots, 0);
    bool shared_songs = !lib.track_song.empty();
    if (!whole) {
        v->listed_bits.assign((static_cast<size_t>(lib.song_count) + 63) / 64, 0);
        size_t n = v->tracks.size();
        for (size_t p = 0; p < n; p++) {
            size_t i = v->lib_of != nullptr ? static_cast<size_t>(v->lib_of[p]) : p;
            size_t s = static_cast<size_t>(library_track_song(i));
            v->listed_bits[s / 64] |= uint64_t(1) << (s % 64);
        }
    }
    if (shared_songs)
        v->counted_for.assign(static_cast<size_t>(lib.song_count), 0);
    const uint64_t* listed = whole ? nullptr : v->listed_bits.data();
    for (size_t g = 0; g < slots; g++) {
        size_t from = lib.tag_first[g], to = lib.tag_first[g + 1];
        if (!shared_songs && whole) {
            by_index[g] = static_cast<int>(to - from);
            continue;
        }
        int c = 0;
        auto mark = static_cast<uint32_t>(g + 1);
        for (size_t i = from; i < to; i++) {
            size_t s = static_cast<size_t>(library_track_song(i));
            if (listed != nullptr && !(listed[s / 64] >> (s % 64) & 1))
                continue;
            if (shared_songs) {
                if (v->counted_for[s] == mark)
                    continue;
                v->counted_for[s] = mark;
            }
            c++;
        }
        by_index[g] = c;
    }
    v->counts.resize(v->tags.size());
    struct query_memo memo; // a query many others name is evaluated once
    for (size_t p = 0; p < v->tags.size(); p++) {
        auto found = lib.tag_at.find(v->tags[p]);
        if (found != lib.tag_at.end()) {
            v->counts[p] = by_index[static_cast<size_t>(found->second)];
            continue;
        }
        // A query's row: its songs that are listed.
        const struct query* q = query_of_row(v->tags[p]);
        int c = 0;
        if (q != nullptr) {
            query_songs(q, &v->query_bits, &memo);
            for (size_t w = 0; w < v->query_bits.size(); w++)
                c += __builtin_popcountll(v->query_bits[w] & (listed != nullptr ? listed[w] : ~0ull));
        }
        v->counts[p] = c;
    }
}

static void bit_set(std::vector<uint64_t>& bits, size_t s)
{
    bits[s / 64] |= uint64_t(1) << (s % 64);
}
static bool bit_of(const std::vector<uint64_t>& bits, size_t s)
{
    return bits[s / 64] >> (s % 64) & 1;
}

// The list while queries are marked, from sets of songs: those under any (or all) of the marked
// tags and queries, less the excluded ones; each song once, at the first path that is under a
// marked tag or whose song a marked query holds, walking every tag's run in the order in force.
static void queries_walk(struct view* v, bool all, bool by_name, const uint64_t* out,
                         const struct track* follow, const struct name_needle& needle,
                         bool unfiltered)
{
    size_t words = (static_cast<size_t>(lib.song_count) + 63) / 64;
    std::vector<uint64_t>& want = v->want_bits;
    std::vector<uint64_t>& via = v->via_bits;
    want.assign(words, all ? ~uint64_t(0) : 0);
    via.assign(words, 0);
    auto combine = [&](const std::vector<uint64_t>& set) {
        for (size_t w = 0; w < words; w++)
            want[w] = all ? want[w] & set[w] : want[w] | set[w];
    };
    for (size_t g = 0; g < v->marked.size(); g++) {
        if (!v->marked[g])
            continue;
        v->query_bits.assign(words, 0);
        for (size_t i = lib.tag_first[g]; i < lib.tag_first[g + 1]; i++)
            bit_set(v->query_bits, static_cast<size_t>(library_track_song(i)));
        combine(v->query_bits);
    }
    for (const struct query* mq : v->marked_queries) {
        query_songs(mq, &v->query_bits);
        combine(v->query_bits);
        for (size_t w = 0; w < words; w++)
            via[w] |= v->query_bits[w];
    }
    if (out != nullptr) {
        for (size_t w = 0; w < words; w++)
            want[w] &= ~out[w];
    }
    v->seen_bits.assign(words, 0);
    struct track* const* records = lib.tracks.data();
    auto run = [&](size_t g, size_t from, size_t to, const int* order) {
        bool tag_marked = v->marked[g] != 0;
        for (size_t p = from; p < to; p++) {
            size_t i = order != nullptr ? static_cast<size_t>(order[p]) : p;
            size_t s = static_cast<size_t>(library_track_song(i));
            if (!bit_of(want, s) || bit_of(v->seen_bits, s) || !(tag_marked || bit_of(via, s)))
                continue;
            struct track* track = records[i];
            if (!unfiltered && !name_needle_in_arena(&needle, track->name))
                continue;
            bit_set(v->seen_bits, s);
            if (track == follow)
                v->followed = static_cast<long>(v->tracks.size());
            v->tracks.push_back(track);
            v->lib_own.push_back(static_cast<int>(i));
        }
    };
    if (by_name) {
        for (int g : lib.tags_by_name) {
            auto [from, to] = lib.tag_by_name[static_cast<size_t>(g)];
            run(static_cast<size_t>(g), from, to, lib.tracks_by_name.data());
        }
    } else {
        for (size_t g = 0; g < static_cast<size_t>(lib.tag_slots); g++)
            run(g, lib.tag_first[g], lib.tag_first[g + 1], nullptr);
    }
}

// The runs of the marked tags' tracks, one a tag, in the order a walk meets them: positions in
// tracks_by_name when by_name, else indexes of lib.
static void marked_runs(struct view* v, bool by_name)
{
    v->runs.clear();
    for (size_t g = 0; g < v->marked.size(); g++) {
        if (!v->marked[g])
            continue;
        v->runs.push_back(by_name ? lib.tag_by_name[g]
                                  : std::pair<size_t, size_t>{lib.tag_first[g],
                                                              lib.tag_first[g + 1]});
    }
    if (by_name)
        std::sort(v->runs.begin(), v->runs.end());
}

void view_rebuild(struct view* v, const struct view_query* q)
{
    bool by_name = q->by_name;
    if (by_name)
        library_by_name();
    v->tags.clear();
    for (const auto& query : queries)
        v->tags.push_back(&query->row);
    if (by_name) {
        for (int g : lib.tags_by_name)
            v->tags.push_back(lib.tags[static_cast<size_t>(g)]);
    } else {
        v->tags.insert(v->tags.end(), lib.tags.begin(), lib.tags.end());
    }

    int k = marks_of(v, q->marks);
    int e = excluded_of(v, q->excluded);
    const uint64_t* out = e > 0 ? v->out_bits.data() : nullptr;
    bool by_queries = !v->marked_queries.empty();
    bool all = q->match_all && k > 1;
    size_t n = lib.tracks.size();
    // While tags are marked the walk goes through their runs of tracks alone, so that it costs
    // what the marked tags hold.
    const int* order = by_name ? lib.tracks_by_name.data() : nullptr;
    if (k > 0 && !by_queries) {
        marked_runs(v, by_name);
        if (v->song_at.size() < static_cast<size_t>(lib.song_count))
            v->song_at.resize(static_cast<size_t>(lib.song_count), 0);
    }
    auto index = [order](size_t p) { return order != nullptr ? static_cast<size_t>(order[p]) : p; };
    auto song_of = [&](size_t p) { return static_cast<size_t>(library_track_song(index(p))); };
    std::vector<uint32_t>& song_at = v->song_at;

    // With match all, song_at counts the marked tags a song is under, tag by tag: the j-th tag
    // raises only the songs the tags before it all hold, so a song with several paths under one
    // tag counts that tag once, and those under every one end at k.
    if (all) {
        uint32_t j = 0;
        for (auto [from, to] : v->runs) {
            for (size_t p = from; p < to; p++) {
                uint32_t& c = song_at[song_of(p)];
                if (c == j)
                    c = j + 1;
            }
            j++;
        }
    }
    // While tags are marked each song is listed once, at the first of its paths that qualifies:
    // its song_at is then set beyond what qualifies.
    uint32_t qualifies = all ? static_cast<uint32_t>(k) : 0;
    const std::string& filter = q->filter;
    struct name_needle needle;
    name_needle_set(&needle, filter);

    v->generation++;
    v->followed = -1;
    const struct track* follow = q->follow;
    v->lib_of = nullptr;
    v->lib_of_ascending = !by_name;
    v->lib_own.clear();
    struct track* const* records = lib.tracks.data();
    // i: an index of lib; held: the name is known to hold the filter.
    auto visit = [&](size_t i, bool held) {
        struct track* track = records[i];
        if (out != nullptr) {
            size_t s = static_cast<size_t>(library_track_song(i));
            if (out[s / 64] >> (s % 64) & 1)
                return;
        }
        uint32_t* song = nullptr;
        if (k > 0) {
            if (!v->marked[static_cast<size_t>(library_track_tag(i))])
                return;
            song = &song_at[static_cast<size_t>(library_track_song(i))];
            if (*song != qualifies)
                return;
        }
        if (!filter.empty() && !held && !name_needle_in_arena(&needle, track->name))
            return;
        if (song != nullptr)
            *song = qualifies + 1;
        if (track == follow)
            v->followed = static_cast<long>(v->tracks.size());
        v->tracks.push_back(track);
        v->lib_own.push_back(static_cast<int>(i));
    };
    // With a filter the walk reads each record's name: the records are asked for ahead.
    auto walk = [&](size_t from, size_t to) {
        for (size_t p = from; p < to; p++) {
            if (!filter.empty())
                name_prefetch_in(records, order, p, to);
            visit(index(p), false);
        }
    };
    if (by_queries) {
        v->tracks.clear();
        queries_walk(v, q->match_all, by_name, out, follow, needle, filter.empty());
        v->lib_of = v->lib_own.data();
    } else if (k == 0 && filter.empty() && e == 0) {
        // Every track, in the order in force: in disk order the list is lib's own.
        if (order == nullptr) {
            v->tracks.share(&lib.tracks);
            auto it = follow != nullptr ? std::find(lib.tracks.begin(), lib.tracks.end(), follow)
                                        : lib.tracks.end();
            if (it != lib.tracks.end())
                v->followed = it - lib.tracks.begin();
        } else {
            std::vector<struct track*>& shown = v->tracks.own();
            shown.resize(n);
            for (size_t p = 0; p < n; p++) {
                shown[p] = records[order[p]];
                if (shown[p] == follow)
                    v->followed = static_cast<long>(p);
            }
            v->lib_of = order;
        }
    } else {
        v->tracks.clear();
        if (k == 0 && filter.empty()) {
            // Every path whose song is under no excluded tag: a tight pass, a million paths long.
            std::vector<struct track*>& shown = v->tracks.own();
            shown.resize(n);
            v->lib_own.resize(n);
            size_t m = 0;
            for (size_t p = 0; p < n; p++) {
                size_t i = index(p);
                size_t s = static_cast<size_t>(library_track_song(i));
                if (out[s / 64] >> (s % 64) & 1)
                    continue;
                shown[m] = records[i];
                if (shown[m] == follow)
                    v->followed = static_cast<long>(m);
                v->lib_own[m] = static_cast<int>(i);
                m++;
            }
            shown.resize(m);
            v->lib_own.resize(m);
        } else if (k == 0) {
            v->tracks.reserve(n);
            // Every track whose name holds the filter: the names are looked at first, in parts.
            names_match(records, order, n, &needle, &v->name_bits);
            for (size_t w = 0; w < v->name_bits.size(); w++) {
                for (uint64_t bits = v->name_bits[w]; bits != 0; bits &= bits - 1)
                    visit(index(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))), true);
            }
        } else {
            for (auto [from, to] : v->runs)
                walk(from, to);
        }
        v->lib_of = v->lib_own.data();
    }
    if (q->counts)
        counts_make(v, k == 0 && !by_queries && filter.empty() && e == 0);
    else
        v->counts.clear();
    // song_at is left as it was found, all zero, at the cost of one more walk of the runs.
    for (auto [from, to] : v->runs) {
        for (size_t p = from; p < to; p++)
            song_at[song_of(p)] = 0;
    }
    v->runs.clear();
}

// The places of the listed tracks by lib index, for a list in natural order.
static void places_make(struct view* v)
{
    if (v->places_made == v->generation)
        return;
    v->place.assign(lib.tracks.size(), -1);
    for (size_t p = 0; p < v->tracks.size(); p++)
        v->place[static_cast<size_t>(v->lib_of[p])] = static_cast<int>(p);
    v->listed_in_lib.clear();
    for (size_t i = 0; i < v->place.size(); i++) {
        if (v->place[i] >= 0)
            v->listed_in_lib.push_back(static_cast<int>(i));
    }
    v->places_made = v->generation;
}

long view_place(struct view* v, size_t i)
{
    if (i >= lib.tracks.size())
        return -1;
    if (v->lib_of == nullptr)
        return static_cast<long>(i);
    if (v->lib_of_ascending) {
        const int* end = v->lib_of + v->tracks.size();
        const int* at = std::lower_bound(v->lib_of, end, static_cast<int>(i));
        return at != end && *at == static_cast<int>(i) ? at - v->lib_of : -1;
    }
    places_make(v);
    return v->place[i];
}

long view_place_after(struct view* v, size_t i)
{
    size_t n = v->tracks.size();
    if (v->lib_of == nullptr)
        return i + 1 < n ? static_cast<long>(i + 1) : -1;
    if (v->lib_of_ascending) {
        const int* end = v->lib_of + n;
        const int* at = std::upper_bound(v->lib_of, end, static_cast<int>(i));
        return at != end ? at - v->lib_of : -1;
    }
    places_make(v);
    auto at = std::upper_bound(v->listed_in_lib.begin(), v->listed_in_lib.end(),
                               static_cast<int>(i));
    return at != v->listed_in_lib.end() ? v->place[static_cast<size_t>(*at)] : -1;
}

long view_find(struct view* v, const struct track* t)
{
    long i = t != nullptr ? library_track_at(t) : -1;
    if (i < 0)
        return -1;
    return view_place(v, static_cast<size_t>(i));
}

static bool counts_held, counts_owed;

static struct view_query query_in_force(void)
{
    struct view_query q;
    q.marks = &tags_sel;
    q.excluded = &tags_excl;
    q.match_all = setting_value(SET_MATCH) == MATCH_ALL;
    q.filter = track_filter;
    q.by_name = setting_value(SET_SORT) == SORT_NAME;
    q.counts = setting_value(SET_COUNTS) != 0;
    if (q.counts && counts_held) {
        q.counts = false;
        counts_owed = true;
    }
    return q;
}

void view_counts_hold(bool held)
{
    counts_held = held;
    if (!held && std::exchange(counts_owed, false))
        tracks_shown_update();
}

// The cursor after its list changed: found, the position of the record it was on, or within the
// list when that is not listed.
static int cursor_keep(int index, long found, int count)
{
    return found >= 0 ? static_cast<int>(found) : std::clamp(index, 0, std::max(count - 1, 0));
}

// The generations of the selection and the queries the lists were last built from.
static unsigned long built_selection = ~0ul, built_queries = ~0ul;

void view_refresh(void)
{
    if (built_selection != selection_generation || built_queries != queries_generation)
        tracks_shown_update();
}

void view_refine_in(struct view* v, const struct view_refine_query& r)
{
    if (!view_refine_needed(r))
        return;
    // Kept between calls: after the swaps they hold the previous arrays, whose room the next
    // refinement reuses.
    static std::vector<struct track*> refined;
    static std::vector<int> lib_of;
    v->followed = view_refine(v->tracks.all(), v->lib_of, r, &refined, &lib_of);
    v->lib_of_ascending = std::is_sorted(lib_of.begin(), lib_of.end());
    v->tracks.clear(); // no copy of the library's array it may have shared
    v->tracks.own().swap(refined);
    v->lib_own.swap(lib_of);
    v->lib_of = v->lib_own.data();
    v->generation++;
    v->places_made = ~0ul;
}

void tracks_shown_update(void)
{
    built_selection = selection_generation;
    built_queries = queries_generation;
    int& tag_index = *cursors[VIEW_TAGS];
    int& track_index = *cursors[VIEW_TRACKS];
    int tags_count = static_cast<int>(tags_shown.size());
    struct tag* tag_at = tag_index >= 0 && tag_index < tags_count ? tags_shown[tag_index] : nullptr;
    int count = static_cast<int>(tracks_shown.size());
    struct track* at =
        track_index >= 0 && track_index < count ? tracks_shown[track_index] : nullptr;
    struct view_query q = query_in_force();
    q.follow = at;
    // Details refine the rebuilt list: the filter on the shown columns, each song once, the
    // order by a detail (over the natural order, whose ties it keeps).
    struct view_refine_query r;
    r.by_detail = setting_value(SET_SORT);
    r.dedupe = setting_value(SET_DEDUPE) != 0;
    r.shows = view_filter_shows;
    r.record_shows = view_filter_shows != nullptr ? view_filter_record : nullptr;
    r.unread = view_filter_shows != nullptr ? view_filter_unread : VIEW_UNREAD_ASK;
    r.follow = at;
    if (r.shows != nullptr) {
        r.filter = q.filter;
        q.filter.clear();
    }
    if (r.by_detail >= SORT_ARTIST)
        q.by_name = true;
    view_rebuild(&view_shown, &q);
    view_refine_in(&view_shown, r);
    auto tag_found = std::find(tags_shown.begin(), tags_shown.end(), tag_at);
    tag_index = cursor_keep(
        tag_index,
        tag_at != nullptr && tag_found != tags_shown.end() ? tag_found - tags_shown.begin() : -1,
        static_cast<int>(tags_shown.size()));
    track_index =
        cursor_keep(track_index, view_shown.followed, static_cast<int>(tracks_shown.size()));
}

struct tag* view_tag_named(const std::string& name)
{
    for (struct tag* t : tags_shown) {
        if (name == t->fname)
            return t;
    }
    for (struct tag* t : tags_shown) {
        if (name == t->name)
            return t;
    }
    return nullptr;
}

void view_apply(void)
{
    tracks_shown_update();
}

std::string links_apply(bool* ok)
{
    if (!library_loaded)
        return ""; // the start-up file: the library is read with the setting in force
    std::string said = view_rescan(ok);
    if (*ok)
        return "";
    // What was listed stays, read as the setting said before: the setting stays with it.
    return said + ": links stays " + (setting_value(SET_LINKS) ? "off" : "on");
}

static std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string view_rescan(bool* ok)
{
    int unreadable = 0;
    // The listed tracks may be the library's own array, which the reading remakes: they become a
    // copy first, so that the cursor can stay on its track.
    tracks_shown.own();
    *ok = datadir != nullptr && data_rescan(&unreadable);
    if (!*ok)
        return std::string("Rescan failed: cannot read ") + (datadir != nullptr ? datadir : "");
    view_apply();
    std::string report = "Rescanned: " + counted(lib.tags.size(), "tag", "tags") + ", " +
                         counted(lib.tracks.size(), "track", "tracks");
    if (unreadable > 0)
        report += ", " + counted(static_cast<size_t>(unreadable), "directory unreadable",
                                 "directories unreadable");
    std::vector<uint64_t> songs;
    struct query_memo memo;
    for (const auto& query : queries) {
        std::string gone = query_songs(query.get(), &songs, &memo);
        if (!gone.empty())
            report += "; query " + query->name + " lists nothing: " + gone + " is gone";
    }
    return report;
}

bool view_reread(const std::vector<std::string>& touched)
{
    int unreadable = 0;
    tracks_shown.own();
    bool ok = datadir != nullptr && data_reread(touched, &unreadable);
    if (ok)
        view_apply();
    return ok;
}

} // namespace vorl
