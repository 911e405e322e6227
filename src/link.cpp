// SPDX-License-Identifier: GPL-2.0-or-later
#include "link.h"

#include "util.h"

namespace vorl {

int list_len(struct link* head)
{
    ASSERT(head != NULL);
    int n = 0;
    for (struct link* l = head->next; l != nullptr; l = l->next)
        n++;
    return n;
}

int list_ffind(struct link* head, struct link* l)
{
    ASSERT(head != NULL);
    // The walk starts after the head, so asking for the head itself gives 0.
    for (struct link* it = head->next; it != nullptr; it = it->next) {
        if (it == l)
            return 1;
    }
    return 0;
}

struct link* link_back(struct link* link)
{
    ASSERT(link != NULL);
    while (link->next != nullptr)
        link = link->next;
    return link;
}

void link_prepend(struct link* cur, struct link* link)
{
    ASSERT(cur != NULL && link != NULL);
    // Both neighbours are copied from cur before cur->prev is overwritten; later, the node before
    // cur could no longer be reached.
    link->prev = cur->prev;
    link->next = cur;
    if (link->prev != nullptr)
        link->prev->next = link;
    cur->prev = link;
}

void link_append(struct link* cur, struct link* link)
{
    ASSERT(cur != NULL && link != NULL);
    link->prev = cur;
    // Must precede the write to cur->next, or the rest of the list is lost.
    link->next = cur->next;
    cur->next = link;
    if (link->next != nullptr)
        link->next->prev = link;
}

void link_pop(struct link* link)
{
    ASSERT(link != NULL);
    if (link->prev != nullptr)
        link->prev->next = link->next;
    // Null when link was the last element.
    if (link->next != nullptr)
        link->next->prev = link->prev;
}

struct link* link_iter(struct link* l, int count)
{
    // From the head of a two-element list, count 2 gives the second element and 3 gives null; zero
    // or less returns l itself.
    for (int i = 0; i < count; i++) {
        if (l == nullptr)
            return nullptr;
        l = l->next;
    }
    return l;
}

void link_push_back(struct link* head, struct link* l)
{
    // For an empty list link_back gives the head, so l becomes the first element.
    link_append(link_back(head), l);
}

} // namespace vorl
