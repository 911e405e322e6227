// The track pane: the listed tracks (all, or the songs of the marked tags) with a cursor; Enter
// plays. The list is rebuilt from the library's arrays, in a pass over the tracks it may hold.
#include "main_track.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
track_list tracks_shown;
unsigned long tracks_shown_rebuilds;
std::string track_filter;

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void name_needle_set(struct name_needle* needle, const std::string& text)
{
    needle->lower.clear();
    needle->folded.clear();
    needle->in_none = false;
    if (names_mode == NAMES_UTF8) {
        needle->folded.assign(text.size(), L'\0');
        needle->folded.resize(
            text_fold_into(text.c_str(), needle->folded.data(), needle->folded.size()));
        return;
    }
    needle->lower = text;
    for (char& c : needle->lower)
        c = ascii_lower(c);
    needle->in_none = needle->lower.find('\0') != std::string::npos;
}

// The first byte from p on that is a or b, or beyond ASCII when high, or the name's terminating
// zero.
#if defined(__SSE2__)
// Sixteen bytes at a time, read from 16-byte boundaries: such a read never crosses into another
// page, so reading past the terminating zero within its sixteen is safe, though beyond the
// string (which the address sanitizer would report).
__attribute__((no_sanitize("address"))) static const char* byte_find(const char* p, char a, char b,
                                                                     bool high)
{
    size_t off = reinterpret_cast<uintptr_t>(p) & 15;
    const __m128i* at = reinterpret_cast<const __m128i*>(p - off);
    __m128i va = _mm_set1_epi8(a);
    __m128i vb = _mm_set1_epi8(b);
    __m128i zero = _mm_setzero_si128();
    auto hits = [&](__m128i v) {
        __m128i eq = _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb));
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(eq, _mm_cmpeq_epi8(v, zero))));
        return high ? mask | static_cast<unsigned>(_mm_movemask_epi8(v)) : mask;
    };
    unsigned mask = hits(_mm_load_si128(at)) >> off;
    if (mask != 0)
        return p + __builtin_ctz(mask);
    for (;;) {
        at++;
        mask = hits(_mm_load_si128(at));
        if (mask != 0)
            return reinterpret_cast<const char*>(at) + __builtin_ctz(mask);
    }
}
#else
static const char* byte_find(const char* p, char a, char b, bool high)
{
    while (*p != '\0' && *p != a && *p != b && !(high && static_cast<unsigned char>(*p) >= 0x80))
        p++;
    return p;
}
#endif

bool name_needle_in(const struct name_needle* needle, const char* name)
{
    if (names_mode == NAMES_UTF8) {
        const std::wstring& folded = needle->folded;
        if (folded.empty())
            return true;
        // The text can begin only at a byte that folds to its first character or at one beyond
        // ASCII (a character of several bytes may fold to an ASCII letter). Such a byte is where a
        // character begins, since the bytes before it are ASCII: the match is looked for from it.
        wchar_t c = folded[0];
        char first = c >= 0 && c < 0x80 ? static_cast<char>(c) : '\0';
        char first_upper =
            first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
        const char* p = byte_find(name, first, first_upper, true);
        return *p != '\0' && text_has_folded(p, folded.data(), folded.size());
    }
    const std::string& lower = needle->lower;
    size_t m = lower.size();
    if (m == 0)
        return true;
    if (needle->in_none)
        return false;
    // Most bytes of a name are not the text's first letter in either case: those cost one look.
    char first = lower[0];
    char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (const char* p = byte_find(name, first, first_upper, false); *p != '\0';
         p = byte_find(p + 1, first, first_upper, false)) {
        // The name's terminating zero differs from every byte of the text and ends the loop.
        size_t j = 1;
        while (j < m && ascii_lower(p[j]) == lower[j])
            j++;
        if (j == m)
            return true;
    }
    return false;
}

bool name_contains(const char* name, const std::string& text)
{
    struct name_needle needle;
    name_needle_set(&needle, text);
    return name_needle_in(&needle, name);
}

namespace {

// Below this many names a walk takes a millisecond or two, and threads would not pay for
// themselves.
constexpr size_t part_min = size_t{1} << 17;
constexpr size_t parts_max = 4;

// Runs run over parts of [from, to) that together cover it, each cut at a multiple of align
// (a power of two), several at once (run_parallel).
void parts_run(size_t from, size_t to, size_t align, const std::function<void(size_t, size_t)>& run)
{
    size_t n = to - from;
    size_t count = std::min({n / part_min, parts_max, parallel_workers()});
    if (count <= 1) {
        run(from, to);
        return;
    }
    run_parallel(count, count, [&](size_t k) {
        size_t a = k == 0 ? from : (from + k * n / count) & ~(align - 1);
        size_t b = k + 1 == count ? to : (from + (k + 1) * n / count) & ~(align - 1);
        run(a, b);
    });
}

// Asks the memory for the records ahead of position p of a walk up to to, as name_prefetch does.
inline void record_prefetch(struct track* const* list, const int* order, size_t p, size_t to)
{
    constexpr size_t ahead = 16;
    auto index = [order](size_t q) { return order != nullptr ? static_cast<size_t>(order[q]) : q; };
    if (p + 2 * ahead < to)
        __builtin_prefetch(list[index(p + 2 * ahead)]);
    if (p + ahead < to)
        __builtin_prefetch(list[index(p + ahead)]->name);
}

} // namespace

size_t names_find(struct track* const* list, const int* order, size_t from, size_t to,
                  const struct name_needle* needle)
{
    // The first match found so far; a part stops once it is before the part's end.
    std::atomic<size_t> first(to);
    parts_run(from, to, 1, [&](size_t a, size_t b) {
        for (size_t p = a; p < b; p++) {
            if ((p & 1023) == 0 && first.load(std::memory_order_relaxed) < b)
                return;
            record_prefetch(list, order, p, b);
            size_t i = order != nullptr ? static_cast<size_t>(order[p]) : p;
            if (name_needle_in(needle, list[i]->name)) {
                size_t seen = first.load();
                while (p < seen && !first.compare_exchange_weak(seen, p)) {
                }
                return;
            }
        }
    });
    return first.load();
}

void names_match(struct track* const* list, const int* order, size_t n,
                 const struct name_needle* needle, std::vector<uint64_t>* bits)
{
    bits->assign((n + 63) / 64, 0);
    uint64_t* words = bits->data();
    // Parts cut at multiples of 64, so that each writes words of its own.
    parts_run(0, n, 64, [&](size_t a, size_t b) {
        for (size_t p = a; p < b; p++) {
            record_prefetch(list, order, p, b);
            size_t i = order != nullptr ? static_cast<size_t>(order[p]) : p;
            if (name_needle_in(needle, list[i]->name))
                words[p / 64] |= uint64_t{1} << (p % 64);
        }
    });
}

namespace {

// Kept from one rebuild to the next, so that a rebuild allocates nothing once they have grown.
std::vector<char> marked;      // by tag index: whether the tag is marked
std::vector<uint32_t> song_at; // by song: 0 between rebuilds; what a rebuild knows of the song
std::vector<std::pair<size_t, size_t>> runs; // the marked tags' tracks: from and to
std::vector<uint64_t> name_bits;             // the filter's matches, a bit a track

} // namespace

// The marked tags as a flag per tag of lib; returns how many.
static int marks_of(void)
{
    marked.assign(static_cast<size_t>(lib.tag_slots), 0);
    int k = 0;
    for (struct link* l = tags_sel.next; l != nullptr; l = l->next) {
        auto found = lib.tag_at.find(entry_of<tag_ref>(l)->tag);
        if (found != lib.tag_at.end() && !marked[static_cast<size_t>(found->second)]) {
            marked[static_cast<size_t>(found->second)] = 1;
            k++;
        }
    }
    return k;
}

// The runs of the marked tags' tracks, one a tag, in the order a walk meets them: positions in
// tracks_by_name when by_name, else indexes of lib (which must be grouped).
static void marked_runs(bool by_name)
{
    runs.clear();
    for (size_t g = 0; g < marked.size(); g++) {
        if (!marked[g])
            continue;
        runs.push_back(by_name ? lib.tag_by_name[g]
                               : std::pair<size_t, size_t>{lib.tag_first[g], lib.tag_first[g + 1]});
    }
    if (by_name)
        std::sort(runs.begin(), runs.end());
}

void tracks_shown_update(void)
{
    // The tag pane's order comes from the same inputs; a few thousand tags at most.
    tags_shown_update();
    int count = static_cast<int>(tracks_shown.size());
    struct track* at =
        track_index >= 0 && track_index < count ? tracks_shown[track_index] : nullptr;

    int k = marks_of();
    bool all = setting_value(SET_MATCH) == MATCH_ALL && k > 1;
    bool by_name = setting_value(SET_SORT) == SORT_NAME;
    size_t n = lib.tracks.size();
    // While tags are marked the walk goes through their runs of tracks alone, so that it costs
    // what the marked tags hold. Lists built by hand may have a tag's tracks apart: their runs
    // come from the natural order, which keeps each tag's together, and the walk in list order
    // then looks at every track.
    bool runs_by_name = by_name || !lib.grouped;
    if (by_name || (k > 0 && runs_by_name))
        library_by_name();
    const int* order = by_name ? lib.tracks_by_name.data() : nullptr;
    const int* runs_order = runs_by_name ? lib.tracks_by_name.data() : nullptr;
    if (k > 0) {
        marked_runs(runs_by_name);
        if (song_at.size() < static_cast<size_t>(lib.song_count))
            song_at.resize(static_cast<size_t>(lib.song_count), 0);
    }
    auto song_of = [&](size_t p) {
        return static_cast<size_t>(
            library_track_song(runs_order ? static_cast<size_t>(runs_order[p]) : p));
    };

    // With match all, song_at counts the marked tags a song is under, tag by tag: the j-th tag
    // raises only the songs the tags before it all hold, so a song with several paths under one
    // tag counts that tag once, and those under every one end at k.
    if (all) {
        uint32_t j = 0;
        for (auto [from, to] : runs) {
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
    const std::string& filter = track_filter;
    struct name_needle needle;
    name_needle_set(&needle, filter);

    tracks_shown.clear();
    if (k == 0 && !filter.empty())
        tracks_shown.reserve(n);
    tracks_shown_rebuilds++;
    int found = -1;
    struct track* const* records = lib.tracks.data();
    // held: the name is known to hold the filter.
    auto visit = [&](size_t i, bool held) {
        struct track* track = records[i];
        uint32_t* song = nullptr;
        if (k > 0) {
            if (!marked[static_cast<size_t>(library_track_tag(i))])
                return;
            song = &song_at[static_cast<size_t>(library_track_song(i))];
            if (*song != qualifies)
                return;
        } else if (library_track_again(i)) {
            return;
        }
        if (!filter.empty() && !held && !name_needle_in(&needle, track->name))
            return;
        if (song != nullptr)
            *song = qualifies + 1;
        if (track == at)
            found = static_cast<int>(tracks_shown.size());
        tracks_shown.push_back(track);
    };
    // With a filter the walk reads each record's name: the records are asked for ahead, as
    // name_prefetch does.
    auto walk = [&](size_t from, size_t to) {
        constexpr size_t ahead = 16;
        auto index = [order](size_t p) {
            return order != nullptr ? static_cast<size_t>(order[p]) : p;
        };
        for (size_t p = from; p < to; p++) {
            if (!filter.empty()) {
                if (p + 2 * ahead < to)
                    __builtin_prefetch(records[index(p + 2 * ahead)]);
                if (p + ahead < to)
                    __builtin_prefetch(records[index(p + ahead)]->name);
            }
            visit(index(p), false);
        }
    };
    if (k == 0 && filter.empty()) {
        // Every track but the further tags' entries, in the order in force: the list after the
        // last mark goes, kept to a copy. The loader's lists have no further entries, and in disk
        // order the list is lib's own.
        if (order == nullptr && lib.track_again.empty()) {
            tracks_shown.share(&lib.tracks);
            auto it = at != nullptr ? std::find(tracks_shown.begin(), tracks_shown.end(), at)
                                    : tracks_shown.end();
            if (it != tracks_shown.end())
                found = static_cast<int>(it - tracks_shown.begin());
        } else {
            std::vector<struct track*>& shown = tracks_shown.own();
            shown.resize(n);
            size_t listed = 0;
            for (size_t p = 0; p < n; p++) {
                size_t i = order != nullptr ? static_cast<size_t>(order[p]) : p;
                bool again = library_track_again(i);
                shown[listed] = records[i];
                if (records[i] == at && !again)
                    found = static_cast<int>(listed);
                listed += !again;
            }
            shown.resize(listed);
        }
    } else if (k == 0) {
        // Every track whose name holds the filter: the names are looked at first, in parts.
        names_match(records, order, n, &needle, &name_bits);
        for (size_t w = 0; w < name_bits.size(); w++) {
            for (uint64_t bits = name_bits[w]; bits != 0; bits &= bits - 1) {
                size_t p = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                visit(order != nullptr ? static_cast<size_t>(order[p]) : p, true);
            }
        }
    } else if (!by_name && !lib.grouped) {
        walk(0, n);
    } else {
        for (auto [from, to] : runs)
            walk(from, to);
    }
    // song_at is left as it was found, all zero, at the cost of one more walk of the runs.
    for (auto [from, to] : runs) {
        for (size_t p = from; p < to; p++)
            song_at[song_of(p)] = 0;
    }
    runs.clear();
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
