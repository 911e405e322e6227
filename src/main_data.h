// main: the library as the interface holds it. The tag and track lists and the loader that fills
// them from the data directory, at start-up and again on a rescan; the collection is never written.
// Beside the lists, `lib` holds them as arrays for the view: each track's tag and song (paths that
// are the same file, by device and inode, are one song), and the natural order by file name. The
// arrays are rebuilt whenever the lists are; a record the lists drop on a rescan stays allocated,
// so that whoever still points at it (the player) points at a whole record.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link.h"
#include "tag.h"
#include "track.h"

namespace vorl {

extern struct link tags;
extern struct link tracks;
extern struct link tags_sel;
// The number of tags in `tags`, set by the loader (and by whoever else builds the list).
extern int tag_count;
// Tags a rescan no longer found; kept, since the tracks that referred to them may still be held.
extern struct link tags_gone;

struct library_arrays {
    std::vector<struct tag*> tags;     // `tags` in list order
    std::vector<struct track*> tracks; // `tracks` in list order: tag by tag
    std::vector<int> track_tag;        // the index in tags of the directory holding track i;
                                       // empty for the loader's lists (library_track_tag)
    std::vector<int> track_song;       // the song of track i, 0..song_count-1; empty while
                                       // every track is a song of its own (library_track_song)
    std::vector<bool> track_again;     // 1: a further tag of the track before it (lists built by
                                       // hand), not listed while no tag is marked; empty when
                                       // no track has one (library_track_again)
    int song_count = 0;
    std::unordered_map<const struct tag*, int> tag_at; // a tag's index in tags
    int tag_slots = 0; // tag indexes in use: those of tags, and of tags tracks refer to beyond it
    // When grouped (always so for the loader's lists), the tracks of tag g are those from
    // tag_first[g] to tag_first[g + 1]: marking a tag costs what the tag holds, not the library.
    bool grouped = false;
    std::vector<size_t> tag_first; // tag_slots + 1 entries when grouped, else empty
    // Natural order by file name, made on first need: tag indexes, and track indexes tag by tag
    // in the tags' natural order.
    bool by_name_made = false;
    std::vector<int> tags_by_name;
    std::vector<int> tracks_by_name;
    // Where each tag's tracks stand in tracks_by_name, by tag index: from and to.
    std::vector<std::pair<size_t, size_t>> tag_by_name;
};
extern struct library_arrays lib;

// The tag of lib's track i: found among the ranges when the array is not kept.
inline int library_track_tag(size_t i)
{
    if (!lib.track_tag.empty())
        return lib.track_tag[i];
    auto after = std::upper_bound(lib.tag_first.begin(), lib.tag_first.end(), i);
    return static_cast<int>(after - lib.tag_first.begin()) - 1;
}

// Whether lib's track i is a further tag's entry of the track before it.
inline bool library_track_again(size_t i)
{
    return !lib.track_again.empty() && lib.track_again[i];
}

// The song of lib's track i.
inline int library_track_song(size_t i)
{
    return lib.track_song.empty() ? static_cast<int>(i) : lib.track_song[i];
}

// Loads every tag directory of datadir and its tracks. Asserts that each directory opens.
void data_load(void);
// Appends the tracks of tag's directory to `tracks`, in listing order.
void tracks_load(struct tag* tag);
// Rebuilds `lib` from the lists as they are, every path a song of its own; for lists built
// otherwise than by the loader.
void library_index(void);
// Makes lib's natural order unless it is made.
void library_by_name(void);
// Reads the collection again: tags and tracks whose paths are still there keep their records (and
// so the marks, the cursor and the player's track), new ones are made, and gone ones leave the
// lists. A tag directory that cannot be opened is left out and counted in *unreadable. Returns
// false, changing nothing, when the data directory itself cannot be read.
bool data_rescan(int* unreadable);
// Whether the library has been loaded, so that a rescan has something to read again.
extern bool library_loaded;
// Natural order of two file names: runs of digits by their value and before any other byte,
// letters without ASCII case, other bytes by value, ties by the bytes. <0, 0 or >0.
int natural_cmp(const char* a, const char* b);
// The save point: the collection is never written, so it writes nothing.
void data_save(void);
void tracks_save(struct tag* tag);

} // namespace vorl
