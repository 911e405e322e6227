#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "history.h"
#include "main.h"
#include "player.h"
#include "util.h"

namespace vorl::fuzz {

namespace {

struct link lib_tags, lib_tracks; // the loaded library; the empty one is two null heads

void write_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    check(f != nullptr, "the test library can be written");
    fclose(f);
}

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
            write_file(dir + "/" + l.tag + " Song " + std::to_string(i) + ".wav");
    }
    write_file(root + "/jazz/" + std::string(251, 'x') +
               ".wav"); // the longest name a file may have
    write_file(root + "/rock/\x1b[2J\x07 bell.wav");
    datadir = strdup(root.c_str());
    data_load();
    std::filesystem::remove_all(root); // loaded once, never read again
    lib_tags = tags;
    lib_tracks = tracks;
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
    check(0 <= ln->cur && ln->cur <= ln->len && ln->len <= ln->cap - 1,
          "0 <= cur <= len <= cap - 1");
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
            check(k < tracks_shown.size() && tracks_shown[k] == t,
                  "tracks_shown follows the marks");
            k++;
        }
    }
    check(k == tracks_shown.size(), "tracks_shown holds nothing else");

    int ntags = list_len(&tags);
    int nshown = static_cast<int>(tracks_shown.size());
    check(0 <= tag_index && tag_index < (ntags > 0 ? ntags : 1), "tag_index within tags");
    check(0 <= track_index && track_index < (nshown > 0 ? nshown : 1),
          "track_index within tracks_shown");
    if (player->track != nullptr)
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

std::string lower(std::string s)
{
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// What row 2 of the bottom pane shows while the command line is closed.
std::string bottom_row2(void)
{
    char buf[512] = {};
    if (!pane_bot.active || pane_bot.h < 3)
        return "";
    mvwinnstr(pane_bot.win, 2, 0, buf, static_cast<int>(sizeof buf) - 1);
    std::string s = buf;
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The submitted line was text in mode; the pane is left, and the command or search did its work.
void check_submitted(int mode, const std::string& text, int index_before)
{
    check(pane_sel == nullptr || (mode == IMODE_SEARCH && pane_sel == &pane_right),
          "Enter leaves the command line");
    std::string report;
    const char* blanks = " \t";
    if (mode == IMODE_EXECUTE) {
        size_t start = text.find_first_not_of(blanks);
        if (start != std::string::npos) {
            size_t end = text.find_first_of(blanks, start);
            std::string name = text.substr(start, end == std::string::npos ? end : end - start);
            if (name != "save")
                report = "Unknown command: " + name;
        }
        check(track_index == index_before, "a command leaves the track cursor");
    } else if (text.find_first_not_of(blanks) != std::string::npos) {
        int n = static_cast<int>(tracks_shown.size());
        int want = -1;
        for (int k = 1; k <= n && want < 0; k++) {
            int i = (index_before + k) % n;
            if (lower(tracks_shown[static_cast<size_t>(i)]->name).find(lower(text)) !=
                std::string::npos)
                want = i;
        }
        if (want < 0) {
            report = "Not found: " + text;
            check(track_index == index_before && pane_sel == nullptr,
                  "a failed search leaves the cursor and the pane");
        } else {
            check(track_index == want && pane_sel == &pane_right,
                  "a search lands on the next matching track, in the track pane");
        }
    }
    if (pane_sel == nullptr && pane_bot.active && pane_bot.h >= 3) {
        std::string shown = report.substr(0, static_cast<size_t>(pane_bot.w - 1));
        shown = shown.substr(0, shown.find_last_not_of(' ') + 1);
        check(bottom_row2() == shown, "row 2 reports the command or search, cut to the pane");
    }
}

} // namespace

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

void session_setup(void)
{
    // Every request fails at once: there is no server behind this path.
    setenv("MPD_HOST", "/nonexistent/vorl-fuzz/socket", 1);
    FILE* out = fopen("/dev/null", "w");
    FILE* in = fopen("/dev/null", "r");
    SCREEN* screen = newterm("xterm-256color", out, in);
    check(screen != nullptr, "curses starts on /dev/null");
    set_term(screen);
    start_color();

    win_ratio = 0.3f;
    styles_init();
    panes_init();
    tags_sel.prev = tags_sel.next = nullptr;
    player_init();
    check(player != nullptr && player->conn == nullptr, "the player starts without a server");
    load_library();
    session_layout(80, 24);
}

void session_begin(bool empty_library)
{
    tags = empty_library ? link{} : lib_tags;
    tracks = empty_library ? link{} : lib_tracks;
    tags_sel.prev = tags_sel.next = nullptr;
    track_index = 0;
    tag_index = 0;
    tracks_shown_update();
    pane_sel = &pane_left;
    cmd_mode = IMODE_EXECUTE;
    history = &command_history;
    history_init(&search_history);
    history_init(&command_history);
    session_layout(80, 24);
}

void session_end(void)
{
    // A key other than Tab ends a completion cycle, which would otherwise name a freed line.
    cmd_input(KEY_RIGHT);
    cmd_feedback_clear();
    while (tags_sel.next != nullptr)
        tagrefs_rm(&tags_sel, entry_of<struct tag_ref>(tags_sel.next)->tag);
    history_free(&search_history);
    history_free(&command_history);
    player->track = nullptr;
    player_clear_msg();
    session_layout(80, 24);
}

void session_layout(int cols, int rows)
{
    resizeterm(rows, cols);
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

void session_turn(wint_t c)
{
    if (c == KEY_RESIZE)
        return; // a handler never sees the resize event; session_layout stands for it
    bool submit = c == 10 && pane_sel == &pane_bot && pane_bot.active;
    int mode = cmd_mode;
    std::string text;
    int index_before = track_index;
    if (submit) {
        const struct inputln* line = (mode == IMODE_EXECUTE ? command_history : search_history).cmd;
        for (int i = 0; i < line->len; i++)
            text += static_cast<char>(line->buf[i]);
    }

    if (c != static_cast<wint_t>(ERR))
        main_dispatch(c);
    quit = 0; // 'q' only asks the loop to end
    for (struct pane* p : panes)
        if (p->active)
            p->update(p, p == pane_sel);
    main_vis();

    check_state();
    check_cursor_row(&pane_left, list_len(&tags));
    check_cursor_row(&pane_right, static_cast<int>(tracks_shown.size()));
    if (submit)
        check_submitted(mode, text, index_before);
}

} // namespace vorl::fuzz
