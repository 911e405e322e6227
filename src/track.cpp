// SPDX-License-Identifier: GPL-2.0-or-later
#include "track.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace vorl {

struct track* track_init(const char* dirpath, const char* fname)
{
    return track_init_from(malloc, dirpath, fname);
}

// A track's three strings share one allocation, "dirpath/fname\0name\0": fpath starts it, fname is
// its last component and name follows, unless it is fname itself, as most names are. A million
// tracks is a large collection, and one allocation instead of three, with no copy of a name that
// needs none, keeps loading fast and the library small.
size_t track_strings_size(size_t dlen, size_t flen, size_t nlen)
{
    return dlen + 1 + flen + 1 + (nlen > 0 ? nlen + 1 : 0);
}

void track_place(struct track* track, char* strings, const char* dirpath, size_t dlen,
                 const char* fname, size_t flen, const char* name, size_t nlen)
{
    memcpy(strings, dirpath, dlen);
    strings[dlen] = '/';
    memcpy(strings + dlen + 1, fname, flen);
    strings[dlen + 1 + flen] = '\0';
    track->fpath = strings;
    track->fname = strings + dlen + 1;
    if (name != nullptr) {
        track->name = track->fname + flen + 1;
        memcpy(track->name, name, nlen);
        track->name[nlen] = '\0';
    } else {
        track->name = track->fname;
    }
    track->artist = nullptr;
    track->duration = 0;
    track->details = nullptr;
    track->link.prev = track->link.next = nullptr;
    track->tags.prev = track->tags.next = nullptr;
}

struct track* track_init_from(void* (*alloc)(size_t), const char* dirpath, const char* fname)
{
    struct track* track = static_cast<struct track*>(alloc(sizeof *track));
    ASSERT(track != NULL);
    size_t dlen = strlen(dirpath);
    size_t flen = strlen(fname);
    // A directory entry's display name fits here; a longer one is made on the heap.
    char buf[3 * (NAME_MAX + 1) + 1];
    size_t room = display_name_room(flen);
    char* name = room <= sizeof buf ? buf : static_cast<char*>(malloc(room));
    ASSERT(name != NULL);
    size_t nlen = display_name_into(name, fname);
    bool same = nlen == flen && memcmp(name, fname, flen) == 0;
    char* strings = static_cast<char*>(alloc(track_strings_size(dlen, flen, same ? 0 : nlen)));
    ASSERT(strings != NULL);
    track_place(track, strings, dirpath, dlen, fname, flen, same ? nullptr : name, nlen);
    if (name != buf)
        free(name);
    return track;
}

void track_free(struct track* track)
{
    // fname and name live in fpath's allocation.
    if (!arena_holds(track->fpath))
        free(track->fpath);
}

} // namespace vorl
