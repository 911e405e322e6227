// SPDX-License-Identifier: GPL-2.0-or-later
// link: the intrusive doubly linked list every collection is built on.
// A list is named by a head link whose prev is null for the list's whole life; its elements are
// the `link` fields of the listed records, reached back by entry_of. Nothing here allocates or
// releases, and nothing here knows what the records are.
#pragma once

#include <cstddef>
#include <type_traits>

namespace vorl {

struct link {
    struct link* prev;
    struct link* next;
};

// Number of elements after head. Asserts head != NULL.
int list_len(struct link* head);
// 1 if l is one of head's elements (by address), else 0. Asserts head != NULL.
int list_ffind(struct link* head, struct link* l);
// The last node reached along next from l (head itself for an empty list). Asserts l != NULL.
struct link* link_back(struct link* l);
// Inserts l just before cur; cur must be an element, never a head. Asserts both non-null.
void link_prepend(struct link* cur, struct link* l);
// Inserts l just after cur (a head or an element); l must be in no list. Asserts both non-null.
void link_append(struct link* cur, struct link* l);
// Unlinks l from its list; l keeps its stale prev and next. Asserts l != NULL.
void link_pop(struct link* l);
// The node count steps along next from l, or null when the walk runs off the end.
struct link* link_iter(struct link* l, int count);
// Makes l the last element of head's list; walks the whole list.
void link_push_back(struct link* head, struct link* l);

// The record of type T whose field `link` is l.
template <class T> T* entry_of(struct link* l)
{
    static_assert(std::is_standard_layout_v<T>, "entry_of needs a standard-layout record");
    return reinterpret_cast<T*>(reinterpret_cast<char*>(l) - offsetof(T, link));
}

} // namespace vorl
