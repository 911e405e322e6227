// SPDX-License-Identifier: GPL-2.0-or-later
#include "tag.h"

#include <cstdlib>

#include "util.h"

namespace vorl {

// Linear searches over a list of references, comparing tag addresses. Adding first searches for
// the tag, so a repeated add changes nothing, and removing an absent tag does nothing either. The
// tag itself is not touched.
static struct link* tagrefs_ffind(struct link* head, struct tag* tag)
{
    for (struct link* l = head->next; l != nullptr; l = l->next) {
        if (entry_of<tag_ref>(l)->tag == tag)
            return l;
    }
    return nullptr;
}

int tagrefs_incl(struct link* head, struct tag* tag)
{
    return tagrefs_ffind(head, tag) != nullptr;
}

void tagrefs_add(struct link* head, struct tag* tag)
{
    if (tagrefs_incl(head, tag))
        return;
    struct tag_ref* ref = static_cast<struct tag_ref*>(malloc(sizeof *ref));
    ASSERT(ref != NULL);
    ref->link.prev = ref->link.next = nullptr;
    ref->tag = tag;
    link_push_back(head, &ref->link);
}

void tagrefs_rm(struct link* head, struct tag* tag)
{
    struct link* l = tagrefs_ffind(head, tag);
    if (l == nullptr)
        return;
    // The link is part of the allocated reference, so it must leave the list before the free.
    link_pop(l);
    free(entry_of<tag_ref>(l));
}

} // namespace vorl
