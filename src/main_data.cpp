// The library: the tag and track lists and the loader that fills them from the data directory.
#include "main_data.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "main.h"
#include "util.h"

namespace vorl {

struct link tags;
struct link tracks;
struct link tags_sel;
int tag_count;

// The entry's type, asking the file system (without following links) when the listing does not say.
static unsigned char entry_type(DIR* dir, const struct dirent* ent)
{
    if (ent->d_type != DT_UNKNOWN)
        return ent->d_type;
    struct stat st;
    if (fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    return DT_UNKNOWN;
}

static bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends tag's tracks after tail, the last track, and returns the new last one: loading appends
// in constant time instead of walking `tracks` for every file.
static struct link* tracks_load_after(struct tag* tag, struct link* tail)
{
    DIR* dir = opendir(tag->fpath);
    ASSERT(dir != NULL);
    while (const struct dirent* ent = readdir(dir)) {
        if (entry_type(dir, ent) != DT_REG)
            continue;
        // Tracks and their tag references live until the process ends, and there are many: they
        // are carved from the arena rather than allocated one by one.
        struct track* track = track_init_from(arena_alloc, tag->fpath, ent->d_name);
        struct tag_ref* tagref = static_cast<struct tag_ref*>(arena_alloc(sizeof *tagref));
        ASSERT(tagref != NULL);
        tagref->tag = tag;
        tagref->link.prev = tagref->link.next = nullptr;
        link_push_back(&track->tags, &tagref->link);
        link_append(tail, &track->link);
        tail = &track->link;
    }
    closedir(dir);
    return tail;
}

void data_load(void)
{
    tags.prev = tags.next = nullptr;
    tag_count = 0;
    struct link* tracks_tail = link_back(&tracks);
    struct link* tags_tail = &tags;

    DIR* dir = opendir(datadir);
    ASSERT(dir != NULL);
    while (const struct dirent* ent = readdir(dir)) {
        if (is_dot_or_dotdot(ent->d_name) || entry_type(dir, ent) != DT_DIR)
            continue;
        struct tag* tag = static_cast<struct tag*>(malloc(sizeof *tag));
        ASSERT(tag != NULL);
        tag->fname = strdup(ent->d_name);
        ASSERT(tag->fname != NULL);
        tag->fpath = aprintf("%s/%s", datadir, ent->d_name);
        ASSERT(tag->fpath != NULL);
        tag->name = display_name(tag->fname);
        ASSERT(tag->name != NULL);
        tag->link.prev = tag->link.next = nullptr;
        link_append(tags_tail, &tag->link);
        tags_tail = &tag->link;
        tag_count++;
        tracks_tail = tracks_load_after(tag, tracks_tail);
    }
    closedir(dir);
}

void tracks_load(struct tag* tag)
{
    tracks_load_after(tag, link_back(&tracks));
}

void data_save(void) {}

void tracks_save(struct tag*) {}

} // namespace vorl
