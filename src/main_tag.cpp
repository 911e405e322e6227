// The tag pane: the tag list with a cursor, Space marking tags into tags_sel.
#include "main.h"

#include <algorithm>

namespace vorl {

int tag_index;
int tag_scroll;

// The number of tags, counting no further than limit: drawing walks only as far as it shows.
static int tags_len_upto(int limit)
{
    int n = 0;
    for (struct link* l = tags.next; l != nullptr && n < limit; l = l->next)
        n++;
    return n;
}

int tag_input(wint_t c)
{
    int moved = list_cursor_move(c, tag_index, list_len(&tags), pane_left.h - 1);
    if (moved >= 0) {
        tag_index = moved;
        return 1;
    }
    if (c != ' ')
        return 0;
    struct link* l = link_iter(tags.next, tag_index);
    if (l == nullptr)
        return 1; // no tag to mark
    struct tag* tag = entry_of<struct tag>(l);
    if (tagrefs_incl(&tags_sel, tag))
        tagrefs_rm(&tags_sel, tag);
    else
        tagrefs_add(&tags_sel, tag);
    tracks_shown_update();
    return 1;
}

void tag_vis(struct pane* pane, int sel)
{
    int rows = pane->h - 1;

    // First bring the cursor into view, then let the list's end (counted no further than the
    // screen reaches) pull the top back so that no rows stay blank.
    int top = std::min(tag_scroll, tag_index);
    if (rows > 0 && tag_index >= top + rows)
        top = tag_index - rows + 1;
    top = std::max(top, 0);
    tag_scroll = list_scroll_keep(top, tag_index, tags_len_upto(top + rows), rows);

    static std::vector<struct list_row> shown;
    shown.clear();
    struct link* l = link_iter(tags.next, tag_scroll);
    for (int i = tag_scroll; l != nullptr && i < tag_scroll + rows; l = l->next, i++) {
        struct tag* tag = entry_of<struct tag>(l);
        shown.push_back(
            {tag->name, list_row_style(sel, i == tag_index, tagrefs_incl(&tags_sel, tag))});
    }
    static struct list_drawn drawn;
    list_draw(pane, "Tags", sel, 1, shown.data(), static_cast<int>(shown.size()), &drawn);
}

} // namespace vorl
