#include "main_mouse.h"

#include <algorithm>

#include <curses.h>

#include "library.h"
#include "main_help.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_tag.h"
#include "main_track.h"
#include "settings.h"
#include "view.h"

namespace vorl {

enum { WHEEL_ROWS = 3 };

void mouse_apply(void)
{
    // Before the screen is up (a start-up file's line) there is no terminal to ask yet; init asks
    // again once it is.
    if (stdscr == nullptr)
        return;
    if (setting_value(SET_MOUSE))
        mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED,
                  nullptr);
    else
        mousemask(0, nullptr);
}

// The list entry under a list pane's row, or -1 for the title row and rows below the list.
static int list_entry_at(int row, int scroll, int count)
{
    int i = scroll + row - 1;
    return row >= 1 && i < count ? i : -1;
}

int mouse_input(void)
{
    MEVENT ev;
    if (getmouse(&ev) != OK || !setting_value(SET_MOUSE))
        return 0;
    int row;
    struct pane* pane = pane_at(ev.x, ev.y, &row);
    if (help_shown()) {
        // Over the help only the wheel does anything: it scrolls.
        if (ev.bstate & BUTTON4_PRESSED)
            return help_input(KEY_UP);
        if (ev.bstate & BUTTON5_PRESSED)
            return help_input(KEY_DOWN);
        return 0;
    }
    if (pane != &pane_left && pane != &pane_right)
        return 0;
    bool on_tags = pane == &pane_left;
    int* index = on_tags ? &tag_index : &track_index;
    int count = on_tags ? tag_count : static_cast<int>(tracks_shown.size());
    if (ev.bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) {
        int step = ev.bstate & BUTTON4_PRESSED ? -WHEEL_ROWS : WHEEL_ROWS;
        *index = std::clamp(*index + step, 0, std::max(count - 1, 0));
        return 1;
    }
    if (!(ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)))
        return 0;
    int entry = list_entry_at(row, on_tags ? tag_scroll : track_scroll, count);
    pane_sel = pane;
    if (entry < 0)
        return 1;
    *index = entry;
    if (ev.bstate & BUTTON1_DOUBLE_CLICKED)
        pane->handle(on_tags ? CH_SPACE : CH_ENTER);
    return 1;
}

} // namespace vorl
