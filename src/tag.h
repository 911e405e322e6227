// SPDX-License-Identifier: GPL-2.0-or-later
// tag: one record per tag directory, and references to tags kept in lists (a track's tags, the
// tag selection). Tags are identified by address, never by name; a list built by tagrefs_add holds
// at most one reference per tag. Tags live until the process ends. Knows
// no list but the one it is handed; never reads the disk.
#pragma once

#include "link.h"

namespace vorl {

struct tag {
    char* name;  // display name made from fname (display_name); owned
    char* fname; // directory entry name as read; owned
    char* fpath; // "datadir/fname"; owned
    struct link link;
};

struct tag_ref {
    struct tag* tag; // not owned
    struct link link;
};

// 1 if an element of the tag_ref list at head refers to tag, else 0.
int tagrefs_incl(struct link* head, struct tag* tag);
// Appends a new reference to tag unless the list holds one. Asserts the allocation.
void tagrefs_add(struct link* head, struct tag* tag);
// Unlinks and releases the reference to tag, if there is one.
void tagrefs_rm(struct link* head, struct tag* tag);

} // namespace vorl
