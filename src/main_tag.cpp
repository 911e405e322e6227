// The tag pane: the tag list with a cursor, Space marking tags into tags_sel.
#include "main_tag.h"

#include <algorithm>

#include "library.h"
#include "main_keys.h"
#include "main_list.h"
#include "view.h"

namespace vorl {

int tag_scroll;

int tag_input(wint_t c)
{
    int count = static_cast<int>(tags_shown.size());
    int moved = list_cursor_move(c, tag_index, count, pane_left.h - 1);
    if (moved >= 0) {
        tag_index = moved;
        return 1;
    }
    if (c != CH_SPACE)
        return 0;
    if (tag_index < 0 || tag_index >= count)
        return 1; // no tag to mark
    struct tag* tag = tags_shown[static_cast<size_t>(tag_index)];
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
    int count = static_cast<int>(tags_shown.size());
    tag_scroll = list_scroll_keep(tag_scroll, tag_index, count, rows);

    std::vector<struct list_row> shown;
    for (int i = tag_scroll; i < count && i < tag_scroll + rows; i++) {
        struct tag* tag = tags_shown[static_cast<size_t>(i)];
        shown.push_back(
            {tag->name, list_row_style(sel, i == tag_index, tagrefs_incl(&tags_sel, tag))});
    }
    list_draw(pane, "Tags", sel, 1, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
