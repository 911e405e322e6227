// main_pane: the pane layout, the styles, the separator, and which panes are in sight (the help
// screen over the list panes while open). A pane is a window with a key handler and an updater;
// what its window shows is kept with it, so that a turn draws only what changed. layout_for is
// pure arithmetic: resize, the tests and the fuzz targets all place the panes by it. Knows no pane's
// content: the panes are wired to their handlers from above (panes_init in main).
#pragma once

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include <curses.h>

namespace vorl {

// ---- styles: a style id is also the number of the colour pair that carries it ----
enum {
    STYLE_DEFAULT = 0,
    STYLE_TITLE = 1,
    STYLE_PANE_SEP = 2,
    STYLE_ITEM_SEL = 3,
    STYLE_ITEM_HOVER = 4,
    STYLE_ITEM_HOVER_SEL = 5,
    STYLE_ITEM_EXCL = 6,       // an excluded tag
    STYLE_ITEM_HOVER_EXCL = 7, // an excluded tag under the cursor
    STYLE_COUNT = 8,
};
extern int style_attrs[STYLE_COUNT];

void style_init(int style, int fg, int bg, int attr);
// Defines the styles, in id order.
void styles_init(void);
void style_on(WINDOW* win, int style);
void style_off(WINDOW* win, int style);

// ---- panes ----
struct pane;
typedef int (*pane_handler)(wint_t c);                    // non-zero when it consumed the key
typedef void (*pane_updater)(struct pane* pane, int sel); // draws into pane->win

// What a pane's window shows, row by row: each row's text as drawn and a number that stands for
// its look (a list row's style; the command line's cursor column). Not valid: the window must be
// drawn whole, from blank.
struct pane_drawn {
    bool valid = false;
    int sel = -1;
    std::string title; // a list pane's title as drawn
    std::vector<std::pair<std::string, int>> rows;
};

struct pane {
    WINDOW* win;
    int sx, sy; // first column and row
    int ex, ey; // end column and row, exclusive
    int w, h;
    int active; // w > 0 && h > 0
    pane_handler handle;
    pane_updater update;
    struct pane_drawn drawn;
};

extern struct pane pane_left, pane_right, pane_bot;
// The help screen, laid over the list panes while open. While open it is the selected pane;
// closing it selects again the pane that was selected before.
extern struct pane pane_help;
extern int help_scroll; // the help line on the first row
// Opens the help screen over the list panes, remembering the selection to go back to.
void help_open(void);
// Closes it and selects the pane that was selected when it opened.
void help_close(void);
// Whether the help screen is open.
int help_shown(void);
// The drawing order: left, right, bottom, and the help screen over the list panes.
extern struct pane* const panes[4];
extern struct pane* pane_sel; // the selected pane, or null
extern int scrw, scrh;
extern float win_ratio;

// Creates the pane's 1x1 window and stores its functions. Asserts pane->win != NULL.
void pane_init(struct pane* pane, pane_handler handle, pane_updater update);
// Places the pane; resizes and moves its window only while it is active. Its window is drawn whole
// at the next update.
void pane_resize(struct pane* pane, int sx, int sy, int ex, int ey);
// Whether the pane is out of sight: the help screen while closed, the list panes while it is open.
int pane_hidden(const struct pane* pane);
// Forgets what every pane's window and the separator show: the next turn draws them whole.
void panes_invalidate(void);
// Draws the title row in STYLE_TITLE, standing out when highlight is non-zero.
void pane_title(struct pane* pane, const char* title, int highlight);

// ---- layout ----
struct pane_place {
    int sx, sy, ex, ey;
};
struct layout {
    struct pane_place left, right, bot;
    struct pane_place help; // over both list panes and the separator
    int too_small; // the screen is below 10x4: the small-terminal notice shows
};
// The tag pane's width on a screen cols wide: ratio of it, rounded down.
int layout_left_width(int cols, float ratio);
// Where the panes go on a screen of cols x rows with a tag pane left_w wide: the list panes above
// the bottom pane's three rows, the separator column between them. Extents may be empty.
struct layout layout_for(int cols, int rows, int left_w);
// Places the panes as l says.
void layout_apply(const struct layout* l);
// The pane shown at screen cell (x, y), and *row, the row within it; null outside every pane. The
// help screen, while open, covers the list panes.
struct pane* pane_at(int x, int y, int* row);
// Takes the screen size and lays out the three panes; shows the small-terminal notice first when
// the screen is below it.
void resize(void);
// Draws the separator between the left and right panes on stdscr.
void main_vis(void);

} // namespace vorl
