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
// its last component and name follows. A large collection is a hundred thousand tracks, and one
// allocation instead of three makes loading faster and the library smaller.
struct track* track_init_from(void* (*alloc)(size_t), const char* dirpath, const char* fname)
{
    struct track* track = static_cast<struct track*>(alloc(sizeof *track));
    ASSERT(track != NULL);
    size_t dlen = strlen(dirpath);
    size_t flen = strlen(fname);
    // A directory entry's display name fits here; a longer one is sized for in place.
    char name[3 * (NAME_MAX + 1) + 1];
    size_t room = display_name_room(flen);
    bool fits = room <= sizeof name;
    size_t nlen = fits ? display_name_into(name, fname) : room - 1;
    track->fpath = static_cast<char*>(alloc(dlen + 1 + flen + 1 + nlen + 1));
    ASSERT(track->fpath != NULL);
    memcpy(track->fpath, dirpath, dlen);
    track->fpath[dlen] = '/';
    memcpy(track->fpath + dlen + 1, fname, flen + 1);
    track->fname = track->fpath + dlen + 1;
    track->name = track->fname + flen + 1;
    if (fits)
        memcpy(track->name, name, nlen + 1);
    else
        display_name_into(track->name, fname);
    track->artist = nullptr;
    track->duration = 0;
    track->link.prev = track->link.next = nullptr;
    track->tags.prev = track->tags.next = nullptr;
    return track;
}

void track_free(struct track* track)
{
    // fname and name live in fpath's allocation.
    if (!arena_holds(track->fpath))
        free(track->fpath);
}

} // namespace vorl
