#include "track.h"

#include <cstdlib>
#include <cstring>

#include "util.h"

namespace vorl {

struct track* track_init(const char* dirpath, const char* fname)
{
    struct track* track = static_cast<struct track*>(malloc(sizeof *track));
    ASSERT(track != NULL);
    track->fname = strdup(fname);
    ASSERT(track->fname != NULL);
    track->fpath = aprintf("%s/%s", dirpath, fname);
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
