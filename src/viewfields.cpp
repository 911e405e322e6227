// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewfields.h"

#include <algorithm>
#include <cstring>

#include "details.h"
#include "library.h"
#include "names.h"
#include "rating.h"
#include "settings.h"
#include "util.h"

namespace vorl {

namespace {

// Natural order of two texts, an empty one last.
int text_cmp(const char* a, const char* b)
{
    if (a[0] == '\0' || b[0] == '\0')
        return (a[0] == '\0') - (b[0] == '\0');
    return natural_cmp(a, b);
}

const char* text_of(const struct track* t, int i)
{
    return t->details != nullptr ? t->details->tags.text[i] : "";
}

// The order by detail: the field itself, then album, disc, track and the file name.
int detail_cmp(const struct track* a, const struct track* b, int by)
{
    const struct track_details* da = a->details;
    const struct track_details* db = b->details;
    if ((da == nullptr) != (db == nullptr))
        return da == nullptr ? 1 : -1; // not read yet: last
    int c = 0;
    switch (by) {
    case SORT_ARTIST:
        c = text_cmp(text_of(a, TC_ARTIST), text_of(b, TC_ARTIST));
        break;
    case SORT_ALBUM:
        break; // album comes next anyway
    case SORT_TITLE:
        c = text_cmp(text_of(a, TC_TITLE)[0] ? text_of(a, TC_TITLE) : a->fname,
                     text_of(b, TC_TITLE)[0] ? text_of(b, TC_TITLE) : b->fname);
        break;
    case SORT_YEAR:
        if (da != nullptr && da->year != db->year)
            c = da->year == 0 ? 1 : db->year == 0 ? -1 : da->year < db->year ? -1 : 1;
        break;
    case SORT_LENGTH:
        if (da != nullptr && da->tags.length_ms != db->tags.length_ms)
            c = da->tags.length_ms < db->tags.length_ms ? -1 : 1;
        break;
    }
    if (c != 0)
        return c;
    if (da != nullptr) {
        c = text_cmp(text_of(a, TC_ALBUM), text_of(b, TC_ALBUM));
        if (c != 0)
            return c;
        if (da->tags.disc != db->tags.disc)
            return da->tags.disc < db->tags.disc ? -1 : 1;
        if (da->tags.track != db->tags.track)
            return da->tags.track < db->tags.track ? -1 : 1;
    }
    return natural_cmp(a->fname, b->fname);
}

// Each library track's record, densely by index: going through every track's record for each
// rebuild costs a cache miss a track, most of a sort or filter of a large list. Made again when
// the library changed, or when details arrived and are taken in (view_refine_take_details).
struct records {
    unsigned long made = 0; // raised each time they are made
    unsigned long generation = ~0ul;
    unsigned long tracks_changes = ~0ul;
    std::vector<uint32_t> serial_of; // by index: its record's serial; 0 for none or the stand-in
    std::vector<const struct track_details*> by_serial; // one record for each serial
    std::vector<const struct track*> first; // by serial: the first library track with it
};

bool details_take = true;

struct records& records_made(void)
{
    static struct records r;
    bool same_library = r.tracks_changes == lib.tracks_changes &&
                        r.serial_of.size() == lib.tracks.size();
    if (same_library &&
        (r.generation == details_generation || (!details_take && !details_filled())))
        return r;
    details_take = false;
    r.made++;
    r.generation = details_generation;
    r.tracks_changes = lib.tracks_changes;
    r.serial_of.resize(lib.tracks.size());
    r.by_serial.assign(details_serials(), nullptr);
    r.first.assign(details_serials(), nullptr);
    for (size_t i = 0; i < lib.tracks.size(); i++) {
        const struct track* t = lib.tracks[i];
        const struct track_details* d = t->details;
        uint32_t s = d != nullptr && d->serial < r.first.size() ? d->serial : 0;
        r.serial_of[i] = s;
        if (d != nullptr && d->serial < r.first.size() && r.first[d->serial] == nullptr) {
            r.first[d->serial] = t;
            r.by_serial[d->serial] = d;
        }
    }
    return r;
}

// The order of the records by detail, as ranks by serial; made again only when the records were
// or the field changed, so that sorting a filled list again is a counting sort.
struct ranks {
    int by = -1;
    unsigned long made = 0;
    std::vector<uint32_t> of; // by serial; the last rank for a track without details
    uint32_t count = 0;
};

void ranks_make(struct ranks* r, int by, const struct records& recs)
{
    if (r->by == by && r->made == recs.made)
        return;
    r->by = by;
    r->made = recs.made;
    // One track standing for each record, in the library's order.
    std::vector<const struct track*> reps;
    for (const struct track* t : recs.first) {
        if (t != nullptr)
            reps.push_back(t);
    }
    std::stable_sort(reps.begin(), reps.end(), [by](const struct track* a, const struct track* b) {
        return detail_cmp(a, b, by) < 0;
    });
    r->of.assign(recs.first.size(), 0);
    uint32_t rank = 0;
    for (size_t k = 0; k < reps.size(); k++) {
        // The tracks of one record share its rank: their names' order, as listed, decides.
        if (k > 0 && detail_cmp(reps[k - 1], reps[k], by) != 0)
            rank++;
        r->of[reps[k]->details->serial] = rank;
    }
    r->count = rank + 2;
}

bool ascii_only(const std::string& s)
{
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0x80) != 0)
            return false;
    }
    return true;
}

// Orders at stably by key (keys[k] for at[k], smallest first): a counting sort for keys of
// 16 bits, two of them for wider ones.
void order_by_key(std::vector<int>* at, std::vector<uint32_t>* keys)
{
    uint32_t most = 0;
    for (uint32_t k : *keys)
        most = std::max(most, k);
    static std::vector<int> sorted;
    static std::vector<uint32_t> keys_sorted;
    static std::vector<size_t> starts;
    for (int shift = 0; shift == 0 || (shift < 32 && (most >> shift) != 0); shift += 16) {
        uint32_t span = std::min<uint32_t>(most >> shift, 0xffff) + 1;
        starts.assign(span + 1, 0);
        for (uint32_t k : *keys)
            starts[((k >> shift) & 0xffff) + 1]++;
        for (size_t b = 1; b < starts.size(); b++)
            starts[b] += starts[b - 1];
        sorted.resize(at->size());
        keys_sorted.resize(at->size());
        for (size_t k = 0; k < at->size(); k++) {
            size_t to = starts[((*keys)[k] >> shift) & 0xffff]++;
            sorted[to] = (*at)[k];
            keys_sorted[to] = (*keys)[k];
        }
        at->swap(sorted);
        keys->swap(keys_sorted);
    }
}

// The key that orders by the songs' ratings or play counts: highest first, none last.
void keys_by_song_value(const std::vector<int>& at, int by, const int* lib_of,
                        std::vector<uint32_t>* keys)
{
    auto song_at = [lib_of](int p) {
        return library_track_song(static_cast<size_t>(lib_of != nullptr ? lib_of[p] : p));
    };
    keys->resize(at.size());
    if (by == SORT_RATING) {
        for (size_t k = 0; k < at.size(); k++) {
            int r = rating_of_song(song_at(at[k]));
            (*keys)[k] = r >= 0 ? static_cast<uint32_t>(rating_max - r) : rating_max + 1;
        }
        return;
    }
    uint32_t most = 0;
    for (size_t k = 0; k < at.size(); k++) {
        long n = playcount_of_song(song_at(at[k]));
        // Kept as the count plus one (0: none) until the highest is known.
        (*keys)[k] = n >= 0 ? static_cast<uint32_t>(std::min<long>(n, 0x7fffffff)) + 1 : 0;
        most = std::max(most, (*keys)[k]);
    }
    for (uint32_t& key : *keys)
        key = key != 0 ? most - key : most;
}

} // namespace

void view_refine_take_details(void)
{
    details_take = true;
}

bool view_refine_needed(const struct view_refine_query& q)
{
    return q.by_detail >= SORT_ARTIST || (q.shows != nullptr && !q.filter.empty()) || q.dedupe;
}

long view_refine(const std::vector<struct track*>& in, const int* lib_of,
                 const struct view_refine_query& q, std::vector<struct track*>* out,
                 std::vector<int>* out_lib)
{
    size_t n = in.size();
    static std::vector<int> at; // positions of in that stay, in their new order; kept as scratch
    at.clear();
    at.reserve(n);
    std::vector<wchar_t> needle(q.filter.size() + 1);
    bool narrow = q.shows != nullptr && !q.filter.empty();
    size_t nlen = narrow ? text_fold_into(q.filter.c_str(), needle.data(), needle.size()) : 0;
    auto lib_index = [lib_of](int p) { return lib_of != nullptr ? lib_of[p] : p; };
    const struct records* recs =
        narrow || q.by_detail >= SORT_ARTIST ? &records_made() : nullptr;
    // The record of in[p], by its serial (0: none, or ask the track itself).
    auto serial_at = [&](size_t p) -> uint32_t {
        size_t i = static_cast<size_t>(lib_index(static_cast<int>(p)));
        return i < recs->serial_of.size() ? recs->serial_of[i] : 0;
    };
    if (narrow) {
        // Asked afresh each rebuild: the columns the answers come from may have changed. By
        // serial, for every record made: a track read since the records were made has its own.
        static std::vector<uint8_t> said;
        said.assign(details_serials(), 0);
        // Tracks not read yet, most of a list early in the fill, are matched by name all at once.
        // Under ascii names the scan lowers ASCII only, as the fold does for an ASCII filter.
        int unread = q.unread;
        if (unread == VIEW_UNREAD_NAME && names_mode != NAMES_UTF8 && !ascii_only(q.filter))
            unread = VIEW_UNREAD_ASK;
        static std::vector<uint64_t> name_bits;
        bool names_matched = false;
        for (size_t p = 0; p < n; p++) {
            uint32_t s = q.record_shows != nullptr ? serial_at(p) : 0;
            const struct track_details* d = s != 0 ? recs->by_serial[s] : nullptr;
            if (s == 0 && q.record_shows != nullptr) {
                // Not in the records: the track says what it has. The list is in the order in
                // force, the tracks are not: each is asked for ahead.
                if (p + 16 < n)
                    __builtin_prefetch(in[p + 16]);
                d = in[p]->details;
                if (d == nullptr && unread != VIEW_UNREAD_ASK) {
                    if (unread == VIEW_UNREAD_NOT)
                        continue;
                    if (!names_matched) {
                        struct name_needle name_needle;
                        name_needle_set(&name_needle, q.filter);
                        names_match(in.data(), nullptr, n, &name_needle, &name_bits);
                        names_matched = true;
                    }
                    if ((name_bits[p / 64] >> (p % 64) & 1) != 0)
                        at.push_back(static_cast<int>(p));
                    continue;
                }
                if (d != nullptr && d->serial != 0 && d->serial < said.size())
                    s = d->serial;
            }
            if (s != 0) {
                uint8_t& a = said[s];
                if (a == 0)
                    a = static_cast<uint8_t>(1 + q.record_shows(d, needle.data(), nlen));
                if (a == 1 + VIEW_SHOWS_NOT)
                    continue;
                if (a == 1 + VIEW_SHOWS_YES) {
                    at.push_back(static_cast<int>(p));
                    continue;
                }
            }
            if (!q.shows(in[p], needle.data(), nlen))
                continue;
            at.push_back(static_cast<int>(p));
        }
    } else {
        at.resize(n);
        for (size_t p = 0; p < n; p++)
            at[p] = static_cast<int>(p);
    }
    if (q.by_detail >= SORT_ARTIST) {
        // A counting sort by rank: stable, so ties keep the natural order of the names. The
        // scratch stays from one rebuild to the next.
        static struct ranks r;
        static std::vector<uint32_t> rank_of_at, starts;
        static std::vector<int> sorted;
        ranks_make(&r, q.by_detail, *recs);
        uint32_t none = r.count - 1;
        rank_of_at.resize(at.size());
        starts.assign(r.count + 1, 0);
        for (size_t k = 0; k < at.size(); k++) {
            uint32_t s = serial_at(static_cast<size_t>(at[k]));
            uint32_t rank = s != 0 && s < r.of.size() ? r.of[s] : none;
            rank_of_at[k] = rank;
            starts[rank + 1]++;
        }
        for (size_t k = 1; k < starts.size(); k++)
            starts[k] += starts[k - 1];
        sorted.resize(at.size());
        for (size_t k = 0; k < at.size(); k++)
            sorted[starts[rank_of_at[k]]++] = at[k];
        at.swap(sorted);
        // By the song's own value over that order, which then breaks its ties.
        if (q.by_detail == SORT_RATING || q.by_detail == SORT_PLAYCOUNT) {
            static std::vector<uint32_t> keys;
            keys_by_song_value(at, q.by_detail, lib_of, &keys);
            order_by_key(&at, &keys);
        }
    }
    if (q.dedupe && !lib.track_song.empty()) {
        // After the order: each song at its first path in the order in force.
        std::vector<uint64_t> seen(static_cast<size_t>(lib.song_count) / 64 + 1, 0);
        size_t w = 0;
        for (int p : at) {
            size_t s = static_cast<size_t>(library_track_song(static_cast<size_t>(lib_index(p))));
            if ((seen[s / 64] >> (s % 64) & 1) != 0)
                continue;
            seen[s / 64] |= uint64_t(1) << (s % 64);
            at[w++] = p;
        }
        at.resize(w);
    }
    out->resize(at.size());
    out_lib->resize(at.size());
    long followed = -1;
    for (size_t k = 0; k < at.size(); k++) {
        (*out)[k] = in[static_cast<size_t>(at[k])];
        (*out_lib)[k] = lib_index(at[k]);
        if ((*out)[k] == q.follow && followed < 0)
            followed = static_cast<long>(k);
    }
    return followed;
}

} // namespace vorl
