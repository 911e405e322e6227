// SPDX-License-Identifier: GPL-2.0-or-later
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
// Every style vorl draws, one row each, in id order from 1: X(ID, element name, foreground,
// background, attributes, attributes without colours, what it shows). Excluded tags are
// underlined, in colour or not, so that they are never taken for marked ones; the cursor on one
// is a bar of its own colour, as red text on the cursor's blue reads badly. An underline stops
// at the name: a row's padding is never underlined. A colour of -1 is the
// terminal's own (default). `color` changes a row's colours and attributes by its element name.
#define VORL_STYLES(X)                                                                             \
    X(TITLE, "title", COLOR_WHITE, COLOR_BLUE, A_BOLD, A_BOLD, "the titles of the panes")          \
    X(PANE_SEP, "separator", COLOR_BLUE, COLOR_BLACK, 0, 0, "the line between the list panes")     \
    X(ITEM_SEL, "marked", COLOR_YELLOW, COLOR_BLACK, A_BOLD, A_BOLD, "a marked tag")               \
    X(ITEM_HOVER, "cursor", COLOR_WHITE, COLOR_BLUE, 0, A_REVERSE,                                 \
      "the cursor's row in the selected pane")                                                     \
    X(ITEM_HOVER_SEL, "cursor_marked", COLOR_YELLOW, COLOR_BLUE, A_BOLD, A_REVERSE | A_BOLD,       \
      "the cursor on a marked tag")                                                                \
    X(ITEM_EXCL, "excluded", COLOR_RED, COLOR_BLACK, A_UNDERLINE, A_UNDERLINE, "an excluded tag")   \
    X(ITEM_HOVER_EXCL, "cursor_excluded", COLOR_WHITE, COLOR_RED, A_UNDERLINE,                     \
      A_REVERSE | A_UNDERLINE, "the cursor on an excluded tag")                                    \
    X(TITLE_SEL, "title_selected", COLOR_WHITE, COLOR_BLUE, A_BOLD | A_STANDOUT,                   \
      A_BOLD | A_STANDOUT, "the selected pane's title")                                            \
    X(PLAYING, "playing", COLOR_YELLOW, COLOR_BLACK, A_BOLD, A_BOLD, "the playing track")          \
    X(HOVER_PLAYING, "cursor_playing", COLOR_YELLOW, COLOR_BLUE, A_BOLD, A_REVERSE | A_BOLD,       \
      "the cursor on the playing track")                                                           \
    X(NOW_PLAYING, "now_playing", COLOR_WHITE, COLOR_BLUE, A_BOLD, A_BOLD, "the now-playing line") \
    X(STATUS, "status", -1, -1, A_REVERSE, A_REVERSE, "the status line")                           \
    X(MESSAGE, "message", -1, -1, 0, 0, "the report of a command or search")                      \
    X(HELP, "help", COLOR_YELLOW, COLOR_BLACK, A_BOLD, A_BOLD, "the help screen's headings")

enum {
    STYLE_DEFAULT = 0, // the terminal's own colours, no attributes
#define VORL_STYLE_ID(id, ...) STYLE_##id,
    VORL_STYLES(VORL_STYLE_ID)
#undef VORL_STYLE_ID
        STYLE_COUNT
};
static_assert(STYLE_TITLE == 1 && STYLE_ITEM_HOVER_SEL == 5, "the first styles keep their ids");

struct style_row {
    const char* name; // the element `color` names
    int fg, bg;       // the built-in colours, -1 for the terminal's own
    int attr, mono;   // the built-in attributes, with colours and without
    const char* help;
};
// The styles by id, 1 to STYLE_COUNT - 1; row 0 stands for STYLE_DEFAULT and has no name.
extern const struct style_row style_rows[STYLE_COUNT];
extern int (&style_attrs)[STYLE_COUNT]; // the attributes in force per style

// style_attrs[style] = attr, and colour pair style as fg on bg (the result is not examined).
void style_init(int style, int fg, int bg, int attr);
// The id of the style whose element is called name, or -1.
int style_find(const char* name);
// Defines every style: its built-in look, in colour unless the terminal has none or NO_COLOR is
// set, when the attributes alone keep the styles apart.
void styles_init(void);
// Gives style its colours (-1: the terminal's own) and attributes, as `color` does. Without
// colours only the attributes change, and only when attr_given. The panes are drawn again whole.
void style_set(int style, int fg, int bg, int attr, bool attr_given);
// The colours in force for style, -1 for the terminal's own.
void style_colours(int style, int* fg, int* bg);
// Whether the environment lets vorl use colours (NO_COLOR unset or empty).
bool colour_wanted(void);
// Whether styles are drawn in colour (the terminal has colours and NO_COLOR is not set).
bool styles_coloured(void);
// The colour pair that draws style: its own, or 0 when it has the terminal's colours.
short style_pair(int style);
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

// The layout's state, one record: the panes, the selected one, the screen's size and the tag
// pane's share of it, the help screen's scroll and whether it is open, whether the separator is
// drawn. The names below (pane_left, pane_sel, scrw, ...) stand for its members.
// What the help screen shows: every key, command and setting, or the settings alone.
enum { HELP_ALL = 0, HELP_SETTINGS = 1 };

struct pane_layout {
    struct pane left, right, bot;
    // The help screen, laid over the list panes while open. While open it is the selected pane;
    // closing it selects again the pane that was selected before (help_return).
    struct pane help;
    struct pane* sel;         // the selected pane, or null
    int scrw, scrh;           // the screen's size
    float ratio;              // the tag pane's share of the width
    int help_scroll;          // the help line on the first row
    bool help_open;           // whether the help screen is open
    int help_topic;           // what it shows (HELP_*), or showed last
    struct pane* help_return; // the pane selected when help opened
    // stdscr keeps the separator until the next layout; drawing it on every turn would only make
    // the refresh look at every row.
    bool separator_drawn;
};
extern struct pane_layout pane_layout;
// Puts the layout as it is before the program starts: no pane, no selection, the help screen
// closed, no size. The panes' windows must be freed before (a screen's end frees them).
void pane_layout_reset(void);
extern struct pane &pane_left, &pane_right, &pane_bot;
extern struct pane& pane_help;
extern int& help_scroll;
// Opens the help screen over the list panes, remembering the selection to go back to.
void help_open(void);
// Opens it as help_open does, showing topic (HELP_*) from its top.
void help_open_at(int topic);
// The topic the help screen shows, or showed last.
int help_topic(void);
// Closes it and selects the pane that was selected when it opened.
void help_close(void);
// Whether the help screen is open.
int help_shown(void);
// The drawing order: left, right, bottom, and the help screen over the list panes.
extern struct pane* const panes[4];
extern struct pane*& pane_sel;
extern int &scrw, &scrh;
extern float& win_ratio;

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
