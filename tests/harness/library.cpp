#include "library.h"

#include <cstdlib>

#include "main.h"
#include "util.h"

namespace vorl::test {

// What the loader made lives in the arena and goes with it; what a test made, by malloc.
static void release(void* p)
{
    if (!arena_holds(p))
        free(p);
}

// Frees the tag_ref elements of a list and empties it.
static void tagrefs_release(struct link* head)
{
    for (struct link* l = head->next; l != nullptr;) {
        struct link* next = l->next;
        release(entry_of<tag_ref>(l));
        l = next;
    }
    *head = {};
}

void library_release(void)
{
    for (struct link* l = tracks.next; l != nullptr;) {
        struct track* t = entry_of<struct track>(l);
        l = l->next;
        tagrefs_release(&t->tags);
        track_free(t);
        release(t);
    }
    tagrefs_release(&tags_sel);
    for (struct link* head : {&tags, &tags_gone}) {
        for (struct link* l = head->next; l != nullptr;) {
            struct tag* t = entry_of<struct tag>(l);
            l = l->next;
            free(t->name);
            free(t->fname);
            free(t->fpath);
            free(t);
        }
        *head = {};
    }
    tag_count = 0;
    tracks = {};
    tracks_shown.clear();
    tags_shown.clear();
    library_index();
    library_loaded = false;
    arena_release();
}

} // namespace vorl::test
