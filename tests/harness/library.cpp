#include "library.h"

#include <cstdlib>

#include "main.h"

namespace vorl::test {

// Frees the tag_ref elements of a list and empties it.
static void tagrefs_release(struct link* head)
{
    for (struct link* l = head->next; l != nullptr;) {
        struct link* next = l->next;
        free(entry_of<tag_ref>(l));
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
        free(t);
    }
    tagrefs_release(&tags_sel);
    for (struct link* l = tags.next; l != nullptr;) {
        struct tag* t = entry_of<struct tag>(l);
        l = l->next;
        free(t->name);
        free(t->fname);
        free(t->fpath);
        free(t);
    }
    tags = {};
    tracks = {};
    tracks_shown.clear();
}

} // namespace vorl::test
