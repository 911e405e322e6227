// The tag pane: the tag list with a cursor, Space marking tags into tags_sel.
#include "main_tag.h"

#include <vector>

#include "main_data.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_track.h"

namespace vorl {

int tag_index;
int tag_scroll;

int tag_input(wint_t c)
{
    int moved = list_cursor_move(c, tag_index, tag_count, pane_left.h - 1);
    if (moved >= 0) {
        tag_index = moved;
        return 1;
    }
    if (c != CH_SPACE)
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
    tag_scroll = list_scroll_keep(tag_scroll, tag_index, tag_count, rows);

    std::vector<struct list_row> shown;
    struct link* l = link_iter(tags.next, tag_scroll);
    for (int i = tag_scroll; l != nullptr && i < tag_scroll + rows; l = l->next, i++) {
        struct tag* tag = entry_of<struct tag>(l);
        shown.push_back(
            {tag->name, list_row_style(sel, i == tag_index, tagrefs_incl(&tags_sel, tag))});
    }
    list_draw(pane, "Tags", sel, 1, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
