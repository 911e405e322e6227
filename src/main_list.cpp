// SPDX-License-Identifier: GPL-2.0-or-later
// The list panes' shared parts: cursor and scroll arithmetic, and drawing rows that changed.
#include "main_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cmd.h"
#include "util.h"

namespace vorl {

int list_cursor_move(int id, int index, int count, int page)
{
    page = std::max(page, 1);
    switch (id) {
    case CMD_UP:
        index--;
        break;
    case CMD_DOWN:
        index++;
        break;
    case CMD_PAGEUP:
        index -= page;
        break;
    case CMD_PAGEDOWN:
        index += page;
        break;
    case CMD_TOP:
        index = 0;
        break;
    case CMD_BOTTOM:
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

bool list_cursor_go(struct list_cursor* c, int id, int count, int page)
{
    int moved = list_cursor_move(id, c->index, count, page);
    if (moved < 0)
        return false;
    c->index = moved;
    return true;
}

void list_cursor_step(struct list_cursor* c, int step, int count)
{
    c->index = std::clamp(c->index + step, 0, std::max(count - 1, 0));
}

void list_cursor_show(struct list_cursor* c, int count, int rows)
{
    c->top = list_scroll_keep(c->top, c->index, count, rows);
}

int list_cursor_at(const struct list_cursor* c, int count)
{
    return c->index >= 0 && c->index < count ? c->index : -1;
}

int list_cursor_row(const struct list_cursor* c, int row, int count)
{
    int i = c->top + row - 1;
    return row >= 1 && i >= 0 && i < count ? i : -1;
}

int list_row_style(int sel, int at_cursor, int marked)
{
    if (sel && at_cursor)
        return marked == ROW_PLAYING ? STYLE_HOVER_PLAYING
               : marked != 0         ? STYLE_ITEM_HOVER_SEL
                                     : STYLE_ITEM_HOVER;
    return marked == ROW_PLAYING ? STYLE_PLAYING : marked != 0 ? STYLE_ITEM_SEL : STYLE_DEFAULT;
}

namespace {

// Combining marks kept with one letter: a curses cell holds only a few characters.
constexpr int GLYPH_MARKS = 3;

// One character as the screen shows it: the letter (or a blank carrying a mark that follows no
// letter), its combining marks, a terminating zero, and its columns.
struct glyph {
    wchar_t ch[GLYPH_MARKS + 2];
    int width;
};

void glyphs_of(const char* text, std::vector<glyph>* out)
{
    out->clear();
    const char* end = text + strlen(text);
    while (text < end) {
        char32_t c;
        text += utf8_decode(text, static_cast<size_t>(end - text), &c);
        if (!char_shown(c))
            c = 0xfffd;
        wchar_t wc = static_cast<wchar_t>(c);
        int w = wcwidth(wc);
        if (w > 0) {
            glyph g{};
            g.ch[0] = wc;
            g.width = w;
            out->push_back(g);
            continue;
        }
        if (out->empty())
            out->push_back({{L' '}, 1});
        glyph& g = out->back();
        size_t k = wcslen(g.ch);
        if (k < GLYPH_MARKS + 1) {
            g.ch[k] = wc;
            g.ch[k + 1] = 0;
        }
    }
}

} // namespace

void text_cells(const char* text, int w, attr_t attr, short pair, int align_right,
                std::vector<cchar_t>* out)
{
    std::vector<glyph> glyphs;
    glyphs_of(text, &glyphs);
    out->clear();
    auto put = [out, attr, pair](const wchar_t* ch) {
        cchar_t cell;
        setcchar(&cell, ch, attr, pair, nullptr);
        out->push_back(cell);
    };
    int total = 0;
    for (const glyph& g : glyphs)
        total += g.width;
    int col = 0;
    if (align_right) {
        for (; col < w - total; col++)
            put(L" ");
    }
    for (const glyph& g : glyphs) {
        if (col + g.width > w)
            break;
        put(g.ch);
        col += g.width;
    }
    for (; col < w; col++)
        put(L" ");
}

int text_columns(const char* text)
{
    std::vector<glyph> glyphs;
    glyphs_of(text, &glyphs);
    int total = 0;
    for (const glyph& g : glyphs)
        total += g.width;
    return total;
}

// A row goes to the window as one array of cells, from column x in w columns. With names ascii,
// names are sanitised to printable ASCII, so bytes are columns, and cells need no further
// translation by curses.
// The blank cells that pad a row (before a name flush right, after one flush left) lose the
// underline, which belongs to the name.
static void padding_plain(std::vector<cchar_t>* cells, int align_right)
{
    auto plain = [](cchar_t& c) {
        wchar_t ch[CCHARW_MAX + 1];
        attr_t attr;
        short pair;
        if (getcchar(&c, ch, &attr, &pair, nullptr) == ERR || ch[0] != L' ' || ch[1] != 0)
            return false;
        setcchar(&c, ch, attr & ~A_UNDERLINE, pair, nullptr);
        return true;
    };
    if (align_right) {
        for (auto c = cells->begin(); c != cells->end() && plain(*c); ++c) {
        }
    } else {
        for (auto c = cells->rbegin(); c != cells->rend() && plain(*c); ++c) {
        }
    }
}

static void row_draw(WINDOW* win, int y, int x0, int w, const char* text, int len, int style,
                     int align_right, attr_t extra = 0)
{
    if (w <= 0)
        return;
    if (names_mode == NAMES_UTF8) {
        std::vector<cchar_t> wide;
        attr_t attr = (style != STYLE_DEFAULT ? static_cast<attr_t>(style_attrs[style]) : 0) | extra;
        text_cells(text, w, attr, style_pair(style), align_right, &wide);
        if ((attr & A_UNDERLINE) != 0)
            padding_plain(&wide, align_right);
        mvwadd_wchnstr(win, y, x0, wide.data(), static_cast<int>(wide.size()));
        return;
    }
    std::vector<chtype> cells(static_cast<size_t>(w));
    chtype attr =
        (style != STYLE_DEFAULT
             ? static_cast<chtype>(COLOR_PAIR(style_pair(style)) | style_attrs[style])
             : 0) |
        extra;
    len = std::min(len, w);
    int pad = w - len;
    int at = align_right ? pad : 0;
    for (int x = 0; x < w; x++) {
        int i = x - at;
        bool in = i >= 0 && i < len;
        unsigned char ch = in ? static_cast<unsigned char>(text[i]) : ' ';
        cells[static_cast<size_t>(x)] = ch | (in ? attr : attr & ~static_cast<chtype>(A_UNDERLINE));
    }
    mvwaddchnstr(win, y, x0, cells.data(), w);
}

void list_draw(struct pane* pane, const char* title, int sel, int align_right,
               const struct list_row* rows, int n)
{
    WINDOW* win = pane->win;
    int w = pane->w;
    int h = std::max(pane->h - 1, 0);
    struct pane_drawn* drawn = &pane->drawn;
    if (!drawn->valid || drawn->rows.size() != static_cast<size_t>(h)) {
        werase(win);
        drawn->valid = true;
        drawn->sel = -1;
        // werase left every row blank.
        drawn->rows.assign(static_cast<size_t>(h), {std::string(), STYLE_DEFAULT});
    }
    if (drawn->sel != sel || drawn->title != title) {
        pane_title(pane, title, sel);
        drawn->sel = sel;
        drawn->title = title;
    }
    std::string key;
    for (int y = 0; y < h; y++) {
        const char* text = y < n ? rows[y].text : "";
        int style = y < n ? rows[y].style : STYLE_DEFAULT;
        const char* right = y < n ? rows[y].right : nullptr;
        int rw = right != nullptr ? static_cast<int>(strlen(right)) : 0;
        if (rw + 1 >= w)
            rw = 0; // no room for the text beside it
        int tw = rw > 0 ? w - rw - 1 : w;
        // Under utf8 the bytes that fill the row depend on the characters': the row is kept whole.
        size_t limit = names_mode == NAMES_UTF8 ? SIZE_MAX : static_cast<size_t>(std::max(tw, 0));
        int len = static_cast<int>(strnlen(text, limit));
        const char* shown = text;
        int shown_len = len;
        int look = style;
        if (rw > 0) {
            // The right part is drawn state too: the key holds both parts, the look its dimness.
            key.assign(text, static_cast<size_t>(len));
            key.push_back('\0');
            key.append(right);
            shown = key.c_str();
            shown_len = static_cast<int>(key.size());
            look = style | (rows[y].right_dim ? 0x100 : 0) | (rw << 9);
        }
        auto& [was, was_style] = drawn->rows[static_cast<size_t>(y)];
        if (was_style == look && was.size() == static_cast<size_t>(shown_len) &&
            memcmp(was.data(), shown, static_cast<size_t>(shown_len)) == 0)
            continue;
        row_draw(win, y + 1, 0, tw, text, len, style, align_right);
        if (rw > 0) {
            row_draw(win, y + 1, tw, 1, "", 0, style, 0);
            row_draw(win, y + 1, tw + 1, rw, right, rw, style, 1,
                     rows[y].right_dim ? A_DIM : 0);
        }
        was.assign(shown, static_cast<size_t>(shown_len));
        was_style = look;
    }
}

} // namespace vorl
