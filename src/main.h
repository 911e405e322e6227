// main: the terminal interface. Start-up, the main loop and shutdown (main.cpp), the pane layout,
// styles and separator (main_pane.cpp), the library globals and loader (main_data.cpp), and the
// tag, track and bottom panes (main_tag.cpp, main_track.cpp, main_cmd.cpp). Handlers only change
// state; updaters only draw into their pane's window, so both can be tested without a terminal.
#pragma once

#include <csignal>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include <curses.h>

#include "link.h"
#include "tag.h"
#include "track.h"

namespace vorl {

// ---- styles: a style id is also the number of the colour pair that carries it ----
enum {
    STYLE_DEFAULT = 0,
    STYLE_TITLE = 1,
    STYLE_PANE_SEP = 2,
    STYLE_ITEM_SEL = 3,
    STYLE_ITEM_HOVER = 4,
    STYLE_ITEM_HOVER_SEL = 5,
    STYLE_COUNT = 6,
};
extern int style_attrs[STYLE_COUNT];

void style_init(int style, int fg, int bg, int attr);
// Defines the six styles, in id order.
void styles_init(void);
void style_on(WINDOW* win, int style);
void style_off(WINDOW* win, int style);

// ---- panes ----
struct pane;
typedef int (*pane_handler)(wint_t c);                    // non-zero when it consumed the key
typedef void (*pane_updater)(struct pane* pane, int sel); // draws into pane->win

struct pane {
    WINDOW* win;
    int sx, sy; // first column and row
    int ex, ey; // end column and row, exclusive
    int w, h;
    int active; // w > 0 && h > 0
    pane_handler handle;
    pane_updater update;
};

extern struct pane pane_left, pane_right, pane_bot;
extern struct pane* const panes[3];
extern struct pane* pane_sel; // the selected pane, or null
extern int scrw, scrh;
extern float win_ratio;
extern unsigned long pane_layouts; // counts the windows resized by pane_resize

// Creates the pane's 1x1 window and stores its functions. Asserts pane->win != NULL.
void pane_init(struct pane* pane, pane_handler handle, pane_updater update);
// Creates the tag, track and bottom panes with their handlers and updaters.
void panes_init(void);
// Places the pane; resizes and moves its window only while it is active.
void pane_resize(struct pane* pane, int sx, int sy, int ex, int ey);
// Draws the title row in STYLE_TITLE, standing out when highlight is non-zero.
void pane_title(struct pane* pane, const char* title, int highlight);
// Takes the screen size and lays out the three panes.
void resize(void);
// Draws the separator between the left and right panes on stdscr.
void main_vis(void);

// ---- start-up, loop, shutdown ----
extern int quit;
extern const char* datadir;
extern volatile sig_atomic_t sigint_caught;

void init(void);
void cleanup(void);
void main_input(wint_t c);
// Hands a key (0 after a wait without one; never the resize event) to the selected pane, and to
// the global keys when the pane declines it.
void main_dispatch(wint_t c);
// The whole program: init, then the loop until q. Returns the exit status.
int main_run(void);

// ---- library ----
extern struct link tags;
extern struct link tracks;
extern struct link tags_sel;

void data_load(void);
void tracks_load(struct tag* tag);
void data_save(void);
void tracks_save(struct tag* tag);

// ---- list panes: cursor and scrolling arithmetic shared by the tag and track panes ----
// The cursor index after the motion key c (Up, Down, PageUp, PageDown, Home, End) in a list of
// count entries, page entries per page; -1 when c is no motion key. Always 0 on an empty list.
int list_cursor_move(wint_t c, int index, int count, int page);
// The first entry to show on rows rows of a list of count entries: top moved by the least amount
// that shows cursor, and never past the point where the list's end would leave rows blank.
int list_scroll_keep(int top, int cursor, int count, int rows);
// The style of a list row: the cursor shows only in the selected pane, marked rows always;
// STYLE_DEFAULT means the row is drawn with no style.
int list_row_style(int sel, int at_cursor, int marked);
// One row of a list pane: its text and its style.
struct list_row {
    const char* text;
    int style;
};
// What a list pane's window holds, row by row, so that a turn draws again only the rows whose
// text or style changed: a cursor step redraws two rows, not the pane.
struct list_drawn {
    WINDOW* win = nullptr;
    unsigned long layout = 0; // pane_layouts when drawn: a resize may have cut the window's content
    int w = -1, h = -1, sel = -1;
    std::vector<std::pair<std::string, int>> rows; // text as drawn (cut to w) and style
};
// Draws the title and rows[0..n) on the pane's rows 1.., text cut to the pane's width and padded
// to it (right-aligned when align_right), and blank rows below; leaves alone what drawn says the
// window shows already.
void list_draw(struct pane* pane, const char* title, int sel, int align_right,
               const struct list_row* rows, int n, struct list_drawn* drawn);

// ---- tag pane ----
extern int tag_index;
extern int tag_scroll; // the tag on the first list row; tag_vis keeps the cursor in view
int tag_input(wint_t c);
void tag_vis(struct pane* pane, int sel);

// ---- track pane ----
// track_index is the cursor's position among the listed tracks: every track while no tag is
// marked, otherwise the tracks of the marked tags in library order (tracks_shown).
extern int track_index;
extern int track_scroll; // the index in tracks_shown on the first list row; derived by track_vis
extern std::vector<struct track*> tracks_shown;
extern size_t tracks_shown_version; // counts the rebuilds of tracks_shown
// Rebuilds tracks_shown from tracks and tags_sel; keeps the cursor on the same track if listed.
void tracks_shown_update(void);
int track_input(wint_t c);
void track_vis(struct pane* pane, int sel);

// ---- bottom pane ----
enum { IMODE_EXECUTE = 0, IMODE_SEARCH = 1 };
extern int cmd_mode;

typedef int (*cmd_handler)(const char* args);
typedef char* (*completion_generator)(const char* text, int reset);

struct cmd {
    const char* name;
    cmd_handler func;
};
extern const struct cmd cmds[1];
extern completion_generator completion;

int cmd_input(wint_t c);
void cmd_vis(struct pane* pane, int sel);
char* command_name_generator(const char* text, int reset);
char* track_name_generator(const char* text, int reset);
int usercmd_save(const char* args);
// Drops the report of the last command or search; the loop calls it for every key it dispatches.
void cmd_feedback_clear(void);

} // namespace vorl
