// SPDX-License-Identifier: GPL-2.0-or-later
// track: one record per track file, and track_ref, an element of the player's own queue.
// A track owns its strings; its `tags` list holds the tags it belongs to (one after loading).
// Knows no list but its own `tags`; never reads the disk (the library makes the records).
#pragma once

#include "link.h"

#include <cstddef>

namespace vorl {

struct track_details;

struct track {
    char* name;   // display name made from fname (display_name_into); owned; fname itself when
                  // the two are the same
    char* artist; // null; nothing sets it yet
    float duration;
    const struct track_details* details; // what the file's tags say; null until read (details)
    struct link tags; // head of tag_ref elements
    char* fname;      // file name as read; owned
    char* fpath;      // "dirpath/fname", the path sent to the server; owned
    struct link link;
};

struct track_ref {
    struct track* track; // not owned
    struct link link;
};

// A new track for the file fname in directory dirpath, in no list yet. Asserts its allocations.
struct track* track_init(const char* dirpath, const char* fname);
// track_init with the record and its strings taken from alloc instead of malloc; the loader gives
// the arena, where its tracks live until the process ends.
struct track* track_init_from(void* (*alloc)(size_t), const char* dirpath, const char* fname);
// The bytes track_place writes for a track of the file fname (flen bytes) in a directory path of
// dlen bytes, whose display name, made beforehand, is nlen bytes long (0: the name is fname).
size_t track_strings_size(size_t dlen, size_t flen, size_t nlen);
// Makes *track the track of fname in dirpath, its strings written to strings, which holds
// track_strings_size bytes: "dirpath/fname\0", then name and its 0 unless name is null (the
// display name is fname itself). In no list yet.
void track_place(struct track* track, char* strings, const char* dirpath, size_t dlen,
                 const char* fname, size_t flen, const char* name, size_t nlen);
// Releases fname, fpath and name; leaves the record, its list membership and its tags in place.
// The strings of a track made in the arena stay: they go only with the arena.
void track_free(struct track* track);

} // namespace vorl
