// SPDX-License-Identifier: GPL-2.0-or-later
#include "selection.h"

namespace vorl {

// Keeps marked tags, excluded tags and a text filter, and counts their changes in
// selection_generation. Through these functions a tag sits in at most one of the two lists, since
// marking and excluding each remove it from the other first. Calls that would alter nothing return
// before changed(), so a differing generation means a real change.
struct link tags_sel;
struct link tags_excl;
std::string track_filter;
unsigned long selection_generation;

static void changed(void)
{
    selection_generation++;
}

bool selection_marked(struct tag* tag)
{
    return tagrefs_incl(&tags_sel, tag) != 0;
}

bool selection_excluded(struct tag* tag)
{
    return tagrefs_incl(&tags_excl, tag) != 0;
}

void selection_mark(struct tag* tag)
{
    if (selection_marked(tag))
        return;
    tagrefs_rm(&tags_excl, tag);
    tagrefs_add(&tags_sel, tag);
    changed();
}

void selection_unmark(struct tag* tag)
{
    if (!selection_marked(tag))
        return;
    tagrefs_rm(&tags_sel, tag);
    changed();
}

void selection_mark_toggle(struct tag* tag)
{
    if (selection_marked(tag))
        selection_unmark(tag);
    else
        selection_mark(tag);
}

void selection_exclude(struct tag* tag)
{
    if (selection_excluded(tag))
        return;
    tagrefs_rm(&tags_sel, tag);
    tagrefs_add(&tags_excl, tag);
    changed();
}

void selection_exclude_toggle(struct tag* tag)
{
    if (!selection_excluded(tag)) {
        selection_exclude(tag);
        return;
    }
    // The tag ends up in neither list: a mark that selection_exclude removed does not come back.
    tagrefs_rm(&tags_excl, tag);
    changed();
}

void selection_unmark_all(void)
{
    if (tags_sel.next == nullptr)
        return;
    while (tags_sel.next != nullptr)
        tagrefs_rm(&tags_sel, entry_of<struct tag_ref>(tags_sel.next)->tag);
    // One step for the whole sweep: clearing three marks raises the generation by 1.
    changed();
}

void selection_forget(struct tag* tag)
{
    if (!selection_marked(tag) && !selection_excluded(tag))
        return;
    tagrefs_rm(&tags_sel, tag);
    tagrefs_rm(&tags_excl, tag);
    changed();
}

void selection_filter_set(const std::string& text)
{
    if (text == track_filter)
        return;
    track_filter = text;
    changed();
}

} // namespace vorl
