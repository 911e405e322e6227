// Fuzz target: key sequences routed as the main loop routes them (the selected, active pane's handler,
// then the global keys), interleaved with layouts of every size from 1x1 to 300x100, over a small
// library loaded from a real directory tree. Curses runs on /dev/null so every active pane's updater
// draws after every key. After every key the state must keep what the modules promise; a broken
// promise aborts with its text.
//
// The player is the real module, connected to a socket path that does not exist: every command fails
// at once without a server, as after a lost connection, so the keys that reach it run their real code
// and leave their messages. The poll is never made (it would end the run, as it should).
//
// Input bytes, one key each:
//   0x00-0x7f  that key code (0 is an idle turn)
//   0x80-0x8f  a curses function key: arrows, paging, Home/End, Backspace, and codes nobody handles
//   0x90-0x97  a character outside ASCII, or a value beyond any character
//   0x98-0x9f  a layout: the next two bytes give columns (1-300) and rows (1-100)
//   0xa0-0xaf  a burst: the next byte + 1 times the key after it
//   0xb0-0xff  the keys that matter most, densely: Enter, Space, ':', '/', Tab, Escape, Up, Down, ...
// The first byte chooses the library: the loaded one, or an empty one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "history.h"
#include "main.h"
#include "player.h"
#include "util.h"

using namespace vorl;

namespace {

struct link lib_tags, lib_tracks;  // the loaded library
struct link none_tags, none_tracks; // an empty one
std::vector<struct track*> all_tracks;
std::vector<struct tag*> all_tags;
bool have_player = false;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

void write_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    check(f != nullptr, "the test library can be written");
    fclose(f);
}

// A few tags, one longer than any pane, one empty, names that lose characters to sanitising.
void load_library(void)
{
    char tmpl[] = "/tmp/vorl-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "a temp dir can be made");
    std::string root = tmpl;
    const struct {
        const char* tag;
        int tracks;
    } layout[] = {{"rock", 5}, {"jazz", 140}, {"empty", 0}, {"a b&c", 3}, {"\xc3\xbc", 2}};
    for (const auto& l : layout) {
        std::string dir = root + "/" + l.tag;
        std::filesystem::create_directory(dir);
        for (int i = 0; i < l.tracks; i++)
            write_file(dir + "/" + l.tag + " song " + std::to_string(i) + ".wav");
    }
    write_file(root + "/jazz/" + std::string(251, 'x') + ".wav"); // the longest name a file may have
    write_file(root + "/rock/\x1b[2J\x07 bell.wav");
    datadir = strdup(root.c_str());
    data_load();
    std::filesystem::remove_all(root);

    lib_tags = tags;
    lib_tracks = tracks;
    for (struct link* l = tags.next; l != nullptr; l = l->next)
        all_tags.push_back(entry_of<struct tag>(l));
    for (struct link* l = tracks.next; l != nullptr; l = l->next)
        all_tracks.push_back(entry_of<struct track>(l));
}

void layout(int cols, int rows)
{
    resizeterm(rows, cols);
    // The layout of resize(), without its notice and pause for tiny screens.
    scrw = cols;
    scrh = rows;
    int left = static_cast<int>(win_ratio * static_cast<float>(scrw));
    pane_resize(&pane_left, 0, 0, left, scrh - 3);
    pane_resize(&pane_right, pane_left.ex + 1, 0, scrw, scrh - 3);
    pane_resize(&pane_bot, 0, scrh - 3, scrw, scrh);
    for (struct pane* p : panes) {
        check(p->w == p->ex - p->sx && p->h == p->ey - p->sy, "a pane's size is its extent");
        check(p->active == (p->w > 0 && p->h > 0), "a pane is active exactly when it has room");
    }
}

bool listed(struct link* head, struct link* l)
{
    for (struct link* e = head->next; e != nullptr; e = e->next)
        if (e == l)
            return true;
    return false;
}

void check_line(const struct inputln* ln)
{
    check(ln != nullptr && ln->buf != nullptr, "a line has a buffer");
    check(0 <= ln->cur && ln->cur <= ln->len && ln->len <= ln->cap - 1, "0 <= cur <= len <= cap - 1");
    check(ln->buf[ln->len] == 0, "buf[len] == 0");
    check(ln->cap >= INPUTLN_INITIAL_CAP && (ln->cap & (ln->cap - 1)) == 0, "cap only doubles");
}

void check_history(struct history* h)
{
    check(h->list.prev == nullptr, "a history's list head keeps prev null");
    int n = 0;
    for (struct link* e = h->list.next; e != nullptr; e = e->next) {
        check(e->prev != nullptr && e->prev->next == e, "a history's list is well linked");
        check_line(entry_of<struct inputln>(e));
        n++;
    }
    check(n <= HISTORY_MAX, "at most 100 listed lines");
    check_line(h->query);
    check_line(h->cmd);
    check(h->cmd == h->query || listed(&h->list, &h->cmd->link), "cmd is the query line or listed");
    if (h->list.next != nullptr)
        check(h->list.next == &h->query->link, "the query line is listed first");
}

void check_state(void)
{
    check_history(&command_history);
    check_history(&search_history);
    check(history == &command_history || history == &search_history, "history names a history");
    check(cmd_mode == IMODE_EXECUTE || cmd_mode == IMODE_SEARCH, "cmd_mode is a mode");
    check(pane_sel == nullptr || pane_sel == &pane_left || pane_sel == &pane_right ||
              pane_sel == &pane_bot,
          "pane_sel is a pane or null");

    std::vector<struct tag*> marked;
    check(tags_sel.prev == nullptr, "the selection's head keeps prev null");
    for (struct link* e = tags_sel.next; e != nullptr; e = e->next) {
        check(e->prev != nullptr && e->prev->next == e, "the selection is well linked");
        struct tag* t = entry_of<struct tag_ref>(e)->tag;
        check(listed(&tags, &t->link), "a marked tag is a tag of the library");
        for (struct tag* m : marked)
            check(m != t, "each tag at most once in tags_sel");
        marked.push_back(t);
    }

    // What the track pane lists: every track, or those of a marked tag, in library order.
    size_t k = 0;
    for (struct link* l = tracks.next; l != nullptr; l = l->next) {
        struct track* t = entry_of<struct track>(l);
        bool shown = marked.empty();
        for (struct link* r = t->tags.next; r != nullptr && !shown; r = r->next)
            for (struct tag* m : marked)
                shown = shown || entry_of<struct tag_ref>(r)->tag == m;
        if (shown) {
            check(k < tracks_shown.size() && tracks_shown[k] == t, "tracks_shown follows the marks");
            k++;
        }
    }
    check(k == tracks_shown.size(), "tracks_shown holds nothing else");

    int ntags = list_len(&tags);
    int nshown = static_cast<int>(tracks_shown.size());
    check(0 <= tag_index && tag_index < (ntags > 0 ? ntags : 1), "tag_index within tags");
    check(0 <= track_index && track_index < (nshown > 0 ? nshown : 1),
          "track_index within tracks_shown");
    if (have_player && player->track != nullptr)
        check(listed(&tracks, &player->track->link), "the current track is a track of the library");
}

// With the pane selected and room for a row, the cursor row is on screen in a cursor style.
void check_cursor_row(struct pane* p, int entries)
{
    if (pane_sel != p || !p->active || p->h < 2 || entries == 0)
        return;
    for (int y = 1; y < p->h; y++) {
        int pair = PAIR_NUMBER(mvwinch(p->win, y, p->w - 1) & A_COLOR);
        if (pair == STYLE_ITEM_HOVER || pair == STYLE_ITEM_HOVER_SEL)
            return;
    }
    fail("the cursor row of the selected list pane is on screen");
}

void turn(wint_t c)
{
    if (c == KEY_RESIZE)
        return; // only layout() lays out; a handler never sees the resize event
    if (c != static_cast<wint_t>(ERR)) {
        int handled = 0;
        if (pane_sel != nullptr && pane_sel->active)
            handled = pane_sel->handle(c);
        if (!handled)
            main_input(c);
    }
    quit = 0; // 'q' only asks the loop to end
    for (struct pane* p : panes) {
        if (p->active)
            p->update(p, p == pane_sel);
    }
    main_vis();
    check_state();
    check_cursor_row(&pane_left, list_len(&tags));
    check_cursor_row(&pane_right, static_cast<int>(tracks_shown.size()));
}

// Everything an input makes is released by its end, so that libFuzzer's leak check sees a balanced
// input and only a real leak shows.
void begin(bool empty_library)
{
    tags = empty_library ? none_tags : lib_tags;
    tracks = empty_library ? none_tracks : lib_tracks;
    tags_sel.prev = tags_sel.next = nullptr;
    track_index = 0;
    tag_index = 0;
    tracks_shown_update();
    pane_sel = &pane_left;
    cmd_mode = IMODE_EXECUTE;
    history = &command_history;
    history_init(&search_history);
    history_init(&command_history);
    layout(80, 24);
}

void end(void)
{
    while (tags_sel.next != nullptr)
        tagrefs_rm(&tags_sel, entry_of<struct tag_ref>(tags_sel.next)->tag);
    history_free(&search_history);
    history_free(&command_history);
    if (have_player) {
        player->track = nullptr;
        player_clear_msg();
    }
    layout(80, 24);
}

const wint_t function_keys[16] = {
    KEY_DOWN,  KEY_UP,  KEY_LEFT, KEY_RIGHT, KEY_HOME,  KEY_BACKSPACE, KEY_NPAGE,   KEY_PPAGE,
    KEY_END,   KEY_DC,  KEY_IC,   KEY_F(1),  KEY_ENTER, KEY_BTAB,      KEY_MOUSE,   KEY_RESIZE,
};
const wint_t wide_keys[8] = {0xe9, 0xff, 0x3b1, 0x4e2d, 0x1f600, 0xfffd, 0x110000,
                             static_cast<wint_t>(ERR)};
const wint_t common_keys[] = {'\n', ' ', ':', '/', '\t', 27,   23,  KEY_DOWN, KEY_UP,
                              KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_NPAGE, KEY_PPAGE,
                              KEY_HOME, KEY_END, 'a', 's', 'v', 'e', 'q', 'n', 'p', 't',
                              '+', '-', 'b', '<', '>', 0};
const size_t n_common = sizeof common_keys / sizeof common_keys[0];

// One key from data[i], advancing i. Layout and burst bytes met here (inside a burst) are common keys.
wint_t decode_key(const uint8_t* data, size_t& i)
{
    uint8_t b = data[i++];
    if (b < 0x80)
        return b;
    if (b < 0x90)
        return function_keys[b - 0x80];
    if (b < 0x98)
        return wide_keys[b - 0x90];
    return common_keys[b % n_common];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every request fails at once: there is no server behind this path.
    setenv("MPD_HOST", "/nonexistent/vorl-fuzz/socket", 1);
    setenv("MPD_TIMEOUT", "1", 1);
    FILE* out = fopen("/dev/null", "w");
    FILE* in = fopen("/dev/null", "r");
    SCREEN* screen = newterm("xterm-256color", out, in);
    check(screen != nullptr, "curses starts on /dev/null");
    set_term(screen);
    start_color();

    win_ratio = 0.3f;
    style_init(STYLE_DEFAULT, COLOR_WHITE, COLOR_BLACK, 0);
    style_init(STYLE_TITLE, COLOR_WHITE, COLOR_BLUE, A_BOLD);
    style_init(STYLE_PANE_SEP, COLOR_BLUE, COLOR_BLACK, 0);
    style_init(STYLE_ITEM_SEL, COLOR_YELLOW, COLOR_BLACK, A_BOLD);
    style_init(STYLE_ITEM_HOVER, COLOR_WHITE, COLOR_BLUE, 0);
    style_init(STYLE_ITEM_HOVER_SEL, COLOR_YELLOW, COLOR_BLUE, A_BOLD);
    pane_init(&pane_left, tag_input, tag_vis);
    pane_init(&pane_right, track_input, track_vis);
    pane_init(&pane_bot, cmd_input, cmd_vis);
    tags_sel.prev = tags_sel.next = nullptr;
    player_init();
    have_player = player != nullptr;
    load_library();
    layout(80, 24);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    begin(data[0] & 1);
    size_t keys = 0;
    for (size_t i = 1; i < size && keys < 20000;) {
        uint8_t b = data[i];
        if (b >= 0x98 && b < 0xa0) {
            if (i + 2 >= size)
                break;
            layout(1 + data[i + 1] % 300, 1 + data[i + 2] % 100);
            turn(0);
            i += 3;
        } else if (b >= 0xa0 && b < 0xb0) {
            if (i + 2 >= size)
                break;
            int n = data[i + 1] + 1;
            i += 2;
            size_t at = i;
            wint_t c = decode_key(data, at);
            for (int r = 0; r < n; r++, keys++)
                turn(c);
            i = at;
        } else {
            turn(decode_key(data, i));
            keys++;
        }
    }
    end();
    return 0;
}
