// SPDX-License-Identifier: GPL-2.0-or-later
// Pane layout, styles and the separator.
#include "main_pane.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util.h"

namespace vorl {

struct pane_layout pane_layout;
struct pane& pane_left = pane_layout.left;
struct pane& pane_right = pane_layout.right;
struct pane& pane_bot = pane_layout.bot;
struct pane& pane_help = pane_layout.help;
struct pane*& pane_sel = pane_layout.sel;
int& scrw = pane_layout.scrw;
int& scrh = pane_layout.scrh;
float& win_ratio = pane_layout.ratio;
int& help_scroll = pane_layout.help_scroll;
struct pane* const panes[4] = {&pane_left, &pane_right, &pane_bot, &pane_help};

void pane_layout_reset(void)
{
    pane_layout = {};
}

const struct style_row style_rows[STYLE_COUNT] = {
    {nullptr, -1, -1, 0, 0, nullptr},
#define VORL_STYLE_ROW(id, name, fg, bg, attr, mono, help) {name, fg, bg, attr, mono, help},
    VORL_STYLES(VORL_STYLE_ROW)
#undef VORL_STYLE_ROW
};

// The styles in force, one record, which styles_init sets: the attributes and the colours per
// style (-1 for the terminal's own), whether styles are in colour, and whether the terminal's own
// colours are taken for pair 0 and for -1.
static struct {
    int attrs[STYLE_COUNT];
    int fg[STYLE_COUNT], bg[STYLE_COUNT];
    bool coloured;
    bool default_colours;
} styles;
int (&style_attrs)[STYLE_COUNT] = styles.attrs;

bool colour_wanted(void)
{
    const char* no_color = getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

void style_init(int style, int fg, int bg, int attr)
{
    style_attrs[style] = attr;
    init_pair(static_cast<short>(style), static_cast<short>(fg), static_cast<short>(bg));
}

int style_find(const char* name)
{
    for (int id = 1; id < STYLE_COUNT; id++) {
        if (strcmp(style_rows[id].name, name) == 0)
            return id;
    }
    return -1;
}

void style_colours(int style, int* fg, int* bg)
{
    *fg = styles.fg[style];
    *bg = styles.bg[style];
}

bool styles_coloured(void)
{
    return styles.coloured;
}

short style_pair(int style)
{
    if (!styles.coloured || (styles.fg[style] < 0 && styles.bg[style] < 0))
        return 0;
    return static_cast<short>(style);
}

static void style_pair_init(int style)
{
    // Pair 0 is the terminal's own colours; a pair with -1 needs default colours, which a
    // terminal may lack: then the terminal's own colour stands as white on black.
    int fg = styles.fg[style], bg = styles.bg[style];
    if (init_pair(static_cast<short>(style), static_cast<short>(fg), static_cast<short>(bg)) ==
        ERR)
        init_pair(static_cast<short>(style), static_cast<short>(fg < 0 ? COLOR_WHITE : fg),
                  static_cast<short>(bg < 0 ? COLOR_BLACK : bg));
}

void styles_init(void)
{
    // On a terminal without colours (vt100, xterm-mono), or with NO_COLOR set, the attributes
    // alone keep the styles apart: the cursor row in reverse video, marked tags and the current
    // track bold. Titles stay bold, so that the selected pane's title, which also stands out, is
    // told from the others.
    styles.coloured = has_colors() && colour_wanted();
    styles.default_colours = false;
    if (styles.coloured)
        style_init(STYLE_DEFAULT, COLOR_WHITE, COLOR_BLACK, 0);
    for (int id = 1; id < STYLE_COUNT; id++) {
        const struct style_row& r = style_rows[id];
        style_attrs[id] = styles.coloured ? r.attr : r.mono;
        styles.fg[id] = r.fg;
        styles.bg[id] = r.bg;
        if (styles.coloured)
            style_pair_init(id);
    }
}

void style_set(int style, int fg, int bg, int attr, bool attr_given)
{
    if (styles.coloured && (fg < 0 || bg < 0) && !styles.default_colours) {
        // From the first `default` on, the terminal's own colours stand where vorl draws none too,
        // so that a transparent background stays transparent.
        styles.default_colours = use_default_colors() == OK;
        for (int id = 1; id < STYLE_COUNT; id++)
            style_pair_init(id);
    }
    if (styles.coloured) {
        styles.fg[style] = fg;
        styles.bg[style] = bg;
        style_attrs[style] = attr;
        style_pair_init(style);
    } else if (attr_given) {
        style_attrs[style] = attr;
    }
    panes_invalidate();
    clearok(curscr, TRUE);
}

void style_on(WINDOW* win, int style)
{
    wattr_on(win, static_cast<attr_t>(COLOR_PAIR(style_pair(style)) | style_attrs[style]), nullptr);
}

void style_off(WINDOW* win, int style)
{
    wattr_off(win, static_cast<attr_t>(COLOR_PAIR(style_pair(style)) | style_attrs[style]),
              nullptr);
}

void pane_init(struct pane* pane, pane_handler handle, pane_updater update)
{
    pane->win = newwin(1, 1, 0, 0);
    ASSERT(pane->win != NULL);
    // The cursor is hidden: leaving it where drawing ends spares moving it on every turn.
    leaveok(pane->win, TRUE);
    pane->handle = handle;
    pane->update = update;
    pane->drawn = {};
}

void help_open(void)
{
    help_open_at(HELP_ALL);
}

void help_open_at(int topic)
{
    if (pane_layout.help_open && pane_layout.help_topic == topic)
        return;
    if (!pane_layout.help_open)
        pane_layout.help_return = pane_sel;
    pane_layout.help_open = true;
    pane_layout.help_topic = topic;
    pane_sel = &pane_help;
    help_scroll = 0;
    pane_help.drawn.valid = false;
}

int help_topic(void)
{
    return pane_layout.help_topic;
}

void help_close(void)
{
    if (!pane_layout.help_open)
        return;
    pane_layout.help_open = false;
    pane_sel = pane_layout.help_return;
    // The list panes lay under the help: their windows and the separator are drawn again whole.
    panes_invalidate();
}

int help_shown(void)
{
    return pane_layout.help_open;
}

void pane_resize(struct pane* pane, int sx, int sy, int ex, int ey)
{
    pane->sx = sx;
    pane->sy = sy;
    pane->ex = ex;
    pane->ey = ey;
    pane->w = ex - sx;
    pane->h = ey - sy;
    pane->active = pane->w > 0 && pane->h > 0;
    // A resize may cut the window's content, and a later one grow it back blank.
    pane->drawn.valid = false;
    pane_layout.separator_drawn = false;
    if (!pane->active)
        return;
    // Resize before moving: the old size may not fit at the new place.
    wresize(pane->win, pane->h, pane->w);
    mvwin(pane->win, sy, sx);
    wredrawln(pane->win, 0, getmaxy(pane->win));
}

void panes_invalidate(void)
{
    for (struct pane* pane : panes)
        pane->drawn.valid = false;
    pane_layout.separator_drawn = false;
}

void pane_title(struct pane* pane, const char* title, int highlight)
{
    wmove(pane->win, 0, 0);
    int style = highlight ? STYLE_TITLE_SEL : STYLE_TITLE;
    style_on(pane->win, style);
    wprintw(pane->win, " %-*.*s", pane->w - 1, pane->w - 1, title);
    style_off(pane->win, style);
}

int layout_left_width(int cols, float ratio)
{
    return static_cast<int>(ratio * static_cast<float>(cols));
}

struct layout layout_for(int cols, int rows, int left_w)
{
    struct layout l;
    l.too_small = cols < 10 || rows < 4;
    l.left = {0, 0, left_w, rows - 3};
    l.right = {left_w + 1, 0, cols, rows - 3};
    l.bot = {0, rows - 3, cols, rows};
    l.help = {0, 0, cols, rows - 3};
    return l;
}

void layout_apply(const struct layout* l)
{
    pane_resize(&pane_left, l->left.sx, l->left.sy, l->left.ex, l->left.ey);
    pane_resize(&pane_right, l->right.sx, l->right.sy, l->right.ex, l->right.ey);
    pane_resize(&pane_bot, l->bot.sx, l->bot.sy, l->bot.ex, l->bot.ey);
    pane_resize(&pane_help, l->help.sx, l->help.sy, l->help.ex, l->help.ey);
}

static bool pane_holds(const struct pane* pane, int x, int y)
{
    return pane->active && x >= pane->sx && x < pane->ex && y >= pane->sy && y < pane->ey;
}

struct pane* pane_at(int x, int y, int* row)
{
    for (struct pane* pane : panes) {
        if (pane_hidden(pane) || !pane_holds(pane, x, y))
            continue;
        *row = y - pane->sy;
        return pane;
    }
    return nullptr;
}

int pane_hidden(const struct pane* pane)
{
    if (pane == &pane_help)
        return !help_shown();
    return help_shown() && (pane == &pane_left || pane == &pane_right);
}

void resize(void)
{
    scrh = getmaxy(stdscr);
    scrw = getmaxx(stdscr);
    struct layout l = layout_for(scrw, scrh, layout_left_width(scrw, win_ratio));
    if (l.too_small) {
        wclear(stdscr);
        printw("Term too small..");
        wrefresh(stdscr);
        usleep(10000);
        // That refresh takes in a size change that came since; windows laid out for the size
        // before it would reach past curses' screen. Lay out for the size there is now.
        scrh = getmaxy(stdscr);
        scrw = getmaxx(stdscr);
        l = layout_for(scrw, scrh, layout_left_width(scrw, win_ratio));
    }
    layout_apply(&l);
}

void main_vis(void)
{
    if (pane_layout.separator_drawn || help_shown())
        return;
    pane_layout.separator_drawn = true;
    style_on(stdscr, STYLE_TITLE);
    mvaddch(0, pane_left.ex, ' ');
    style_off(stdscr, STYLE_TITLE);

    style_on(stdscr, STYLE_PANE_SEP);
    for (int y = pane_left.sy + 1; y <= pane_left.ey - 1; y++)
        mvaddch(y, pane_left.ex, ACS_VLINE);
    style_off(stdscr, STYLE_PANE_SEP);
}

} // namespace vorl
