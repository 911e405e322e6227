// SPDX-License-Identifier: GPL-2.0-or-later
// view: the listed tracks and tags, rebuilt whole from the library and the view's inputs (the
// marked and the excluded tags, `match`, the filter text and the order) in one pass over the
// tracks the marks name: every path of the library while no tag is marked, otherwise each song
// under the marked tags (any or all of them) once, at the first of its paths that qualifies; less
// every song under an excluded tag, whatever the marks say; narrowed by the filter, in disk or
// natural order. A saved query's row stands among the listed tags, first, and is marked and
// excluded as a tag is: while one is marked, the pass goes over every tag's run, and a song a
// marked query holds is listed at its first path. With counts asked for, the same rebuild counts
// each listed tag's listed songs. A `struct view` holds the result, where each listed track stands
// in the library, and the scratch a rebuild reuses, so that a rebuild allocates nothing once it has
// grown. The program's own view is view_shown; the cursors over it are the panes'. Never touches
// the screen, the server or the disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library.h"
#include "query.h"
#include "tag.h"
#include "track.h"
#include "viewfields.h"

namespace vorl {

// The listed tracks. While every track of the library is listed, in the library's order, the list
// is the library's own array (at a million tracks, eight megabytes not copied, and nothing to
// build when the last mark goes); otherwise it is a vector of its own. Reading it is reading a
// vector; whoever changes it goes through the calls below.
class track_list {
  public:
    track_list() = default;
    track_list(const track_list& other) : own_(other.own_), whole_(other.whole_) {}
    track_list& operator=(const track_list& other)
    {
        own_ = other.own_;
        whole_ = other.whole_;
        return *this;
    }
    track_list& operator=(const std::vector<struct track*>& list)
    {
        own_ = list;
        whole_ = nullptr;
        return *this;
    }
    const std::vector<struct track*>& all() const
    {
        return whole_ != nullptr ? *whole_ : own_;
    }
    operator const std::vector<struct track*>&() const
    {
        return all();
    }
    size_t size() const
    {
        return all().size();
    }
    bool empty() const
    {
        return all().empty();
    }
    struct track* operator[](size_t i) const
    {
        return all()[i];
    }
    struct track* const* data() const
    {
        return all().data();
    }
    std::vector<struct track*>::const_iterator begin() const
    {
        return all().begin();
    }
    std::vector<struct track*>::const_iterator end() const
    {
        return all().end();
    }
    bool operator==(const std::vector<struct track*>& other) const
    {
        return all() == other;
    }
    // Whether the list is whole, the library's array, which then must not change under it.
    bool shared() const
    {
        return whole_ != nullptr;
    }
    // The list becomes *whole itself.
    void share(const std::vector<struct track*>* whole)
    {
        std::vector<struct track*>().swap(own_);
        whole_ = whole;
    }
    // The list's own vector, holding what the list holds, for changing it.
    std::vector<struct track*>& own()
    {
        if (whole_ != nullptr) {
            own_.assign(whole_->begin(), whole_->end());
            whole_ = nullptr;
        }
        return own_;
    }
    void clear()
    {
        whole_ = nullptr;
        own_.clear();
    }
    void push_back(struct track* track)
    {
        own().push_back(track);
    }
    void reserve(size_t n)
    {
        own().reserve(n);
    }
    void resize(size_t n)
    {
        own().resize(n);
    }

  private:
    std::vector<struct track*> own_;
    const std::vector<struct track*>* whole_ = nullptr;
};


// What a rebuild lists.
struct view_query {
    const struct link* marks = nullptr; // the marked tags: a list of tag_ref, or null for none
    const struct link* excluded = nullptr; // the excluded tags, the same way: never listed
    bool match_all = false;             // a song must be under every marked tag, not under any
    std::string filter;                 // only tracks whose name holds it; empty for none
    bool by_name = false;               // natural order by file name, else the library's
    const struct track* follow = nullptr; // a track whose new position the rebuild gives
    bool counts = false;                  // count each listed tag's listed songs
};

struct view {
    track_list tracks;             // the listed tracks
    std::vector<struct tag*> tags; // the listed tags
    unsigned long generation = 0;  // raised by every rebuild: whoever follows the list sees it
    long followed = -1;            // the position of the query's follow, -1: not listed
    // With counts asked for: by position in tags, how many of the listed songs the tag holds;
    // otherwise empty.
    std::vector<int> counts;
    // Where tracks[p] stands in lib.tracks: lib_of[p], or p itself when lib_of is null.
    const int* lib_of = nullptr;
    bool lib_of_ascending = true; // lib_of holds the library's order (disk order)
    std::vector<int> lib_own;     // lib_of's storage when it is the view's own
    // Made on the first look-up after a rebuild in natural order: by lib index, the position in
    // tracks or -1; and the listed lib indexes in ascending order.
    unsigned long places_made = ~0ul;
    std::vector<int> place;
    std::vector<int> listed_in_lib;
    // Scratch, kept from one rebuild to the next.
    std::vector<char> marked;      // by tag index: whether the tag is marked
    std::vector<uint32_t> song_at; // by song: 0 between rebuilds; what a rebuild knows of it
    std::vector<std::pair<size_t, size_t>> runs; // the marked tags' tracks: from and to
    std::vector<uint64_t> name_bits;             // the filter's matches, a bit a track
    std::vector<char> excl;                      // by tag index: whether the tag is excluded
    std::vector<uint64_t> out_bits;              // by song: under an excluded tag
    std::vector<uint64_t> listed_bits;           // by song: listed, while counting
    std::vector<const struct query*> marked_queries; // the marked queries
    std::vector<uint64_t> query_bits;            // a query's or a tag's songs
    std::vector<uint64_t> want_bits, via_bits, seen_bits; // while queries are marked
    std::vector<uint32_t> counted_for;           // by song: the tag + 1 that counted it last
};

// Rebuilds v's tracks and tags from lib and q: a pass over every track while no tag is marked,
// otherwise over the marked tags' tracks alone; with counts, one more pass over every tag's
// range. Raises v->generation.
void view_rebuild(struct view* v, const struct view_query* q);
// Narrows and orders v's rebuilt tracks by their details as r says (nothing when r changes
// nothing), keeping v's followed track.
void view_refine_in(struct view* v, const struct view_refine_query& r);
// The position in v->tracks of lib's track i, or -1 when it is not listed. O(log n), or O(1)
// after the first look-up in natural order.
long view_place(struct view* v, size_t i);
// The position of the first listed track after lib's track i in the library's order, or -1.
long view_place_after(struct view* v, size_t i);
// The position of the listed track t, or -1.
long view_find(struct view* v, const struct track* t);

// The program's view: the lists the panes show.
extern struct view view_shown;
extern track_list& tracks_shown;             // view_shown.tracks
extern std::vector<struct tag*>& tags_shown; // view_shown.tags
extern unsigned long& tracks_shown_rebuilds; // view_shown.generation
// The cursors over view_shown's lists belong to the panes that draw them; the view is handed the
// position each stands at, so that every rebuild keeps it on its record. VIEW_TAGS, VIEW_TRACKS.
enum { VIEW_TAGS = 0, VIEW_TRACKS = 1 };
// From now on, rebuilds keep *index (the cursor's position in list's entries) on its record;
// returns true. Until a pane hands its cursor over, the view keeps a position of its own.
bool view_cursor_follow(int list, int* index);
// The position of the cursor over list, as the view was handed it.
int view_cursor(int list);
// Puts the cursor over list at position i.
void view_cursor_set(int list, int i);
// Rebuilds view_shown from lib, the selection, the queries, `match` and `sort`; keeps each cursor
// on the same record if it is still listed, else within the list. The loop rebuilds through
// view_refresh; a caller that changed the library or a setting the view reads calls this.
void tracks_shown_update(void);
// While held, tracks_shown_update leaves the counts out: the start-up file holds them, since each
// of its lines may rebuild the lists, and counting every query on every line made start-up
// quadratic. The release rebuilds once, with the counts when they are on.
void view_counts_hold(bool held);
// Rebuilds view_shown as tracks_shown_update does when the selection's or the queries' generation
// moved since the last rebuild; else does nothing. Once a loop turn, after a key and after a line.
void view_refresh(void);
// The listed tag called name (its directory's name, or the name the pane shows), or null.
struct tag* view_tag_named(const std::string& name);
// Whether a track shows the folded filter needle (n characters) in the columns in force; set by
// the panes when the columns show details (the filter then matches them, not the name alone).
extern bool (*view_filter_shows)(const struct track* track, const wchar_t* needle, size_t n);
// What those columns make of a record's own texts (VIEW_SHOWS_...), asked once a record; set with
// view_filter_shows, or null.
extern int (*view_filter_record)(const struct track_details* d, const wchar_t* needle, size_t n);
// What view_filter_shows says of a track not read yet (VIEW_UNREAD_...); set with it.
extern int view_filter_unread;
// Rebuilds the lists after a change of a setting that orders or narrows them.
void view_apply(void);
// Reads the collection again if it has been read (a change of `links`): an answering action of
// the settings. A data directory that cannot be read is the failure, naming why.
std::string links_apply(bool* ok);
// Reads the collection again and rebuilds the lists; the report to show, and *ok whether it read.
std::string view_rescan(bool* ok);
// Reads the touched tag directories (by name) again after an edit, and rebuilds the lists as
// view_rescan does; false when the data directory cannot be read.
bool view_reread(const std::vector<std::string>& touched);

} // namespace vorl
