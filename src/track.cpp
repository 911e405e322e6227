#include "track.h"

#include <cstdlib>
#include <cstring>

#include "util.h"

namespace vorl {

// "dirpath/fname" in an allocation of exactly its size; the same text aprintf("%s/%s") gives,
// without formatting twice for every file of a large collection.
static char* path_join(const char* dirpath, const char* fname)
{
    size_t dlen = strlen(dirpath);
    size_t flen = strlen(fname);
    char* path = static_cast<char*>(malloc(dlen + 1 + flen + 1));
    if (path == nullptr)
        return nullptr;
    memcpy(path, dirpath, dlen);
    path[dlen] = '/';
    memcpy(path + dlen + 1, fname, flen + 1);
    return path;
}

struct track* track_init(const char* dirpath, const char* fname)
{
    struct track* track = static_cast<struct track*>(malloc(sizeof *track));
    ASSERT(track != NULL);
    track->fname = strdup(fname);
    ASSERT(track->fname != NULL);
    track->fpath = path_join(dirpath, fname);
    ASSERT(track->fpath != NULL);
    track->name = sanitized(track->fname);
    ASSERT(track->name != NULL);
    track->artist = nullptr;
    track->duration = 0;
    track->link.prev = track->link.next = nullptr;
    track->tags.prev = track->tags.next = nullptr;
    return track;
}

void track_free(struct track* track)
{
    free(track->fname);
    free(track->fpath);
    free(track->name);
}

} // namespace vorl
