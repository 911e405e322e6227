// The tag pane: the tag list with a cursor, Space marking tags into tags_sel.
#include "main_tag.h"

#include <algorithm>

#include "main_data.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_track.h"
#include "settings.h"

namespace vorl {

int tag_index;
int tag_scroll;
std::vector<struct tag*> tags_shown;

void tags_shown_update(void)
{
    int count = static_cast<int>(tags_shown.size());
    struct tag* at = tag_index >= 0 && tag_index < count ? tags_shown[tag_index] : nullptr;
    tags_shown.clear();
    if (setting_value(SET_SORT) == SORT_NAME) {
        library_by_name();
        for (int g : lib.tags_by_name)
            tags_shown.push_back(lib.tags[static_cast<size_t>(g)]);
    } else {
        tags_shown = lib.tags;
    }
    count = static_cast<int>(tags_shown.size());
    auto found = std::find(tags_shown.begin(), tags_shown.end(), at);
    tag_index = found != tags_shown.end() && at != nullptr
                    ? static_cast<int>(found - tags_shown.begin())
                    : std::clamp(tag_index, 0, std::max(count - 1, 0));
}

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
