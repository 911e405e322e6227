// The library: the tag and track lists and the loader that fills them from the data directory.
#include "main.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util.h"

namespace vorl {

struct link tags;
struct link tracks;
struct link tags_sel;

// While data_load runs, the last track appended: loading appends in constant time instead of
// walking `tracks` for every file. Null otherwise.
static struct link* tracks_tail;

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

// A large library is a hundred thousand small records that live as long as the process, and
// faulting their heap in 4 KiB at a time costs more than allocating them. So the loader has the
// heap grow in one large step and marks that step for huge pages, which fault in 2 MiB at a time.
// Untouched, the step is only address space; the heap's usual trimming returns what is left over.
// Where the heap is not grown by brk (another allocator, a sanitizer's), none of this happens.
namespace {
constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t LOAD_HEAP_STEP = size_t{64} << 20;
constexpr size_t DEFAULT_TOP_PAD = size_t{128} << 10;

void heap_grow_for_load(void)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    uintptr_t start = reinterpret_cast<uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, static_cast<int>(LOAD_HEAP_STEP));
    // malloc grows the heap when its free top can't hold a request; requests under the mmap
    // threshold, a few times more than start-up can have left in the top, make it grow now.
    void* probes[4] = {};
    for (void*& probe : probes) {
        probe = malloc(100 << 10);
        if (reinterpret_cast<uintptr_t>(sbrk(0)) != start)
            break;
    }
    for (void* probe : probes)
        free(probe);
    uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t lo = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t hi = end & ~(HUGE_PAGE - 1);
    if (hi > lo)
        madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
}

void heap_grown_for_load(void)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    mallopt(M_TOP_PAD, static_cast<int>(DEFAULT_TOP_PAD));
#endif
}
} // namespace

static bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void data_load(void)
{
    tags.prev = tags.next = nullptr;
    tracks_tail = link_back(&tracks);
    heap_grow_for_load();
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
        tag->name = sanitized(tag->fname);
        ASSERT(tag->name != NULL);
        tag->link.prev = tag->link.next = nullptr;
        link_append(tags_tail, &tag->link);
        tags_tail = &tag->link;
        tracks_load(tag);
    }
    closedir(dir);
    tracks_tail = nullptr;
    heap_grown_for_load();
}

void tracks_load(struct tag* tag)
{
    struct link* tail = tracks_tail != nullptr ? tracks_tail : link_back(&tracks);
    DIR* dir = opendir(tag->fpath);
    ASSERT(dir != NULL);
    while (const struct dirent* ent = readdir(dir)) {
        if (entry_type(dir, ent) != DT_REG)
            continue;
        struct track* track = track_init(tag->fpath, ent->d_name);
        struct tag_ref* tagref = static_cast<struct tag_ref*>(malloc(sizeof *tagref));
        ASSERT(tagref != NULL);
        tagref->tag = tag;
        tagref->link.prev = tagref->link.next = nullptr;
        link_push_back(&track->tags, &tagref->link);
        link_append(tail, &track->link);
        tail = &track->link;
    }
    closedir(dir);
    if (tracks_tail != nullptr)
        tracks_tail = tail;
}

void data_save(void) {}

void tracks_save(struct tag*) {}

} // namespace vorl
