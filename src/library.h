// SPDX-License-Identifier: GPL-2.0-or-later
// library: the collection as vorl holds it. Owns the data directory's name (`datadir`), the tag
// and track lists, the tag selection, and the loader that fills the lists from the data directory,
// at start-up and again on a rescan; it never writes (the collection writer, writer, does). Beside the lists, `lib`
// holds them as arrays for the view: each tag's range of tracks, each track's song (paths that are
// the same file, by device and inode, are one song), and the natural order by file name. The
// arrays are rebuilt whenever the lists are, and the loader is the only maker of both; a record the
// lists drop on a rescan stays allocated, so that whoever still points at it (the player) points at
// a whole record. Knows no screen and no server.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link.h"
#include "selection.h"
#include "tag.h"
#include "track.h"

namespace vorl {

// The data directory, from VORL_DATA; set before the library is read.
extern const char* datadir;
extern struct link tags;
extern struct link tracks;
// The number of tags in `tags`, set by the loader (and by whoever else builds the list).
extern int tag_count;
// Tags a rescan no longer found; kept, since the tracks that referred to them may still be held.
extern struct link tags_gone;

struct library_arrays {
    std::vector<struct tag*> tags;     // `tags` in list order
    std::vector<struct track*> tracks; // `tracks` in list order: tag by tag
    std::vector<int> track_song;       // the song of track i, 0..song_count-1; empty while
                                       // every track is a song of its own (library_track_song)
    int song_count = 0;
    std::unordered_map<const struct tag*, int> tag_at; // a tag's index in tags
    int tag_slots = 0;                                 // the number of tags
    // The tracks of tag g are those from tag_first[g] to tag_first[g + 1]: marking a tag costs
    // what the tag holds, not the library. tag_slots + 1 entries.
    std::vector<size_t> tag_first;
    // Natural order by file name, made on first need: tag indexes, and track indexes tag by tag
    // in the tags' natural order.
    bool by_name_made = false;
    std::vector<int> tags_by_name;
    std::vector<int> tracks_by_name;
    // Where each tag's tracks stand in tracks_by_name, by tag index: from and to.
    std::vector<std::pair<size_t, size_t>> tag_by_name;
    // A table from a track's record to its index, made on first need (library_track_at): open
    // addressing, index + 1 per slot, 0 for an empty one.
    std::vector<uint32_t> track_at;
    // Raised whenever tracks changes: whoever keeps something by track index follows it.
    unsigned long tracks_changes = 0;
};
extern struct library_arrays lib;

// The tag of lib's track i, found among the tags' ranges.
inline int library_track_tag(size_t i)
{
    auto after = std::upper_bound(lib.tag_first.begin(), lib.tag_first.end(), i);
    return static_cast<int>(after - lib.tag_first.begin()) - 1;
}

// The song of lib's track i.
inline int library_track_song(size_t i)
{
    return lib.track_song.empty() ? static_cast<int>(i) : lib.track_song[i];
}

// The index of track's record in lib.tracks, or -1 when the library holds no such record (one a
// rescan dropped). The first call after a reading makes the table, O(n); then O(1).
long library_track_at(const struct track* track);

// What each tag directory held at one moment, by record. A reading keeps the records of the tags
// and tracks it finds again, so comparing two shapes tells which directories changed without
// comparing a path: 8 bytes a track.
struct library_shape {
    std::unordered_map<const struct tag*, std::vector<const struct track*>> tracks; // sorted
};
// The library's shape now.
struct library_shape library_shape_now(void);
// The paths of the tag directories whose tracks differ between before and the library now: made,
// gone, or holding other files.
std::vector<std::string> library_changed_dirs(const struct library_shape& before);

// Loads every tag directory of datadir and its tracks. Asserts that each directory opens.
void data_load(void);
// Appends the tracks of tag's directory to `tracks` and to lib, in listing order, each path a song
// of its own; tag must be the library's last tag. Asserts that the directory opens.
void tracks_load(struct tag* tag);
// Empties lib, for lists about to be read (or released by whoever made them).
void library_clear(void);
// Makes lib's natural order unless it is made.
void library_by_name(void);
// Reads the collection again: tags and tracks whose paths are still there keep their records (and
// so the marks, the cursor and the player's track), new ones are made, and gone ones leave the
// lists. A tag directory that cannot be opened is left out and counted in *unreadable. Returns
// false, changing nothing, when the data directory itself cannot be read.
bool data_rescan(int* unreadable);
// A rescan that reads only the tag directories named (by fname) again, and the data directory's
// listing for tags made or gone; every other tag keeps its tracks and their identities as the
// last reading found them. The lists and lib come out as a whole rescan would make them of a tree
// that changed only in those directories. Reads everything again where that cannot hold (links
// on, or lib made otherwise than by a reading). As data_rescan otherwise.
bool data_reread(const std::vector<std::string>& touched, int* unreadable);
// A tag made of a playlist file (under `playlists on`, a .m3u or .m3u8 file directly in the data
// directory; its tracks are the collection's files it names, in its order, each once, under the
// path of the file's first track): how many of its entries named no file of the collection.
// -1 for a tag directory.
int library_playlist_missing(const struct tag* tag);
// The number of readings of the collection so far: what was taken for one reading (the songs'
// numbers) holds while it stays the same.
extern unsigned long library_readings;
// The song of each file given (device and inode), -1 for a file that is no track of the
// collection; one pass over the tracks' identities as the last reading found them.
std::vector<int> library_songs_of_files(const std::vector<std::pair<uint64_t, uint64_t>>& files);
// Whether the library has been loaded, so that a rescan has something to read again.
extern bool library_loaded;
// An entry under the writer's aside name in a tag directory: left by an untag that did not end
// (a killed run). Never a track.
struct library_aside {
    std::string path;       // "TAG/NAME" (or "TAG/NAME/FILE" for a private directory)
    bool only_copy = false; // what it holds has no other path
};
// Those the last reading met (a partial re-read meets those of the tags it reads).
extern std::vector<struct library_aside> library_asides;
// What start-up says of them, once: empty when there are none.
std::string library_asides_note(void);
// Natural order of two file names: runs of digits by their value and before any other byte,
// letters without ASCII case, other bytes by value, ties by the bytes. <0, 0 or >0.
int natural_cmp(const char* a, const char* b);
// The save points, of the whole library and of one tag: every tag edit is on disk when the
// writer answers for it, so nothing is left to save and they write nothing.
void data_save(void);
void tracks_save(struct tag* tag);

} // namespace vorl
