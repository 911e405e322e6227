// Cursor and scroll arithmetic for the list panes, apart from any drawing.
#include "main.h"

#include <algorithm>

namespace vorl {

int list_cursor_move(wint_t c, int index, int count, int page)
{
    page = std::max(page, 1);
    switch (c) {
    case KEY_UP:
        index--;
        break;
    case KEY_DOWN:
        index++;
        break;
    case KEY_PPAGE:
        index -= page;
        break;
    case KEY_NPAGE:
        index += page;
        break;
    case KEY_HOME:
        index = 0;
        break;
    case KEY_END:
        index = count - 1;
        break;
    default:
        return -1;
    }
    // An empty list keeps the cursor at 0 rather than at -1, where it would name nothing.
    return std::clamp(index, 0, std::max(count - 1, 0));
}

int list_scroll_keep(int top, int cursor, int count, int rows)
{
    if (rows <= 0 || count <= rows)
        return 0;
    top = std::clamp(top, 0, count - rows);
    cursor = std::clamp(cursor, 0, count - 1);
    if (cursor < top)
        top = cursor;
    else if (cursor >= top + rows)
        top = cursor - rows + 1;
    return top;
}

int list_row_style(int sel, int at_cursor, int marked)
{
    if (sel && at_cursor)
        return marked ? STYLE_ITEM_HOVER_SEL : STYLE_ITEM_HOVER;
    return marked ? STYLE_ITEM_SEL : STYLE_DEFAULT;
}

} // namespace vorl
