#include "track.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace vorl {

// A track's three strings share one allocation, "dirpath/fname\0name\0": fpath starts it, fname is
// its last component and name follows. Loading a large collection is mostly allocating, and one
// block instead of three makes start-up markedly faster and the library smaller.
struct track* track_init(const char* dirpath, const char* fname)
{
    struct track* track = static_cast<struct track*>(malloc(sizeof *track));
    ASSERT(track != NULL);
    size_t dlen = strlen(dirpath);
    size_t flen = strlen(fname);
    // A directory entry's name fits here; a longer one is sized for in place.
    char name[NAME_MAX + 2];
    size_t nlen = flen < sizeof name ? sanitize_into(name, fname) : flen;
    char* block = static_cast<char*>(malloc(dlen + 1 + flen + 1 + nlen + 1));
    ASSERT(block != NULL);
    memcpy(block, dirpath, dlen);
    block[dlen] = '/';
    memcpy(block + dlen + 1, fname, flen + 1);
    track->fpath = block;
    track->fname = block + dlen + 1;
    track->name = track->fname + flen + 1;
    if (flen < sizeof name)
        memcpy(track->name, name, nlen + 1);
    else
        sanitize_into(track->name, fname);
    track->artist = nullptr;
    track->duration = 0;
    track->link.prev = track->link.next = nullptr;
    track->tags.prev = track->tags.next = nullptr;
    return track;
}

void track_free(struct track* track)
{
    // fname and name live in fpath's allocation.
    free(track->fpath);
}

} // namespace vorl
