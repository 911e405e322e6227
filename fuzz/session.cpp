#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "history.h"
#include "main.h"
#include "player.h"
#include "settings.h"
#include "util.h"

namespace vorl::fuzz {

namespace {

struct link lib_tags, lib_tracks; // the loaded library; the empty one is two null heads
int lib_tag_count;
struct library_arrays lib_loaded; // its arrays
// Each path's file as stat saw it while the tree was there: the oracle's own idea of a song.
std::map<std::string, std::pair<dev_t, ino_t>> file_of;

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
    // Songs under several tags, and links that stay no tracks while links are off.
    for (const char* song : {"/jazz/jazz Song 3.wav", "/rock/rock Song 1.wav"}) {
        std::string name = std::string(song).substr(std::string(song).rfind('/'));
        check(::link((root + song).c_str(), (root + "/a b&c" + name).c_str()) == 0,
              "a hard link can be made");
    }
    check(::link((root + "/jazz/jazz Song 3.wav").c_str(), (root + "/rock/again.wav").c_str()) == 0,
          "a hard link can be made");
    check(symlink("jazz Song 1.wav", (root + "/jazz/link.wav").c_str()) == 0 &&
              symlink("rock", (root + "/rock-link").c_str()) == 0,
          "a symbolic link can be made");
    datadir = strdup(root.c_str());
    data_load();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        if (e.is_regular_file() && lstat(e.path().c_str(), &st) == 0)
            file_of[e.path().string()] = {st.st_dev, st.st_ino};
    }
    std::filesystem::remove_all(root); // loaded once, never read again
    lib_tags = tags;
    lib_tracks = tracks;
    lib_tag_count = tag_count;
    lib_loaded = lib;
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

std::string lower(std::string s)
{
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

void check_state(void)
{
    check_history(&command_history);
    check_history(&search_history);
    check(history == &command_history || history == &search_history, "history names a history");
    check(cmd_mode == IMODE_EXECUTE || cmd_mode == IMODE_SEARCH, "cmd_mode is a mode");
    check(pane_sel == nullptr || pane_sel == &pane_left || pane_sel == &pane_right ||
              pane_sel == &pane_bot || pane_sel == &pane_help,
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

    // The tags in the order sort gives: listing order, or natural order of their names.
    bool by_name = setting_value(SET_SORT) == SORT_NAME;
    std::vector<struct tag*> tag_order;
    for (struct link* l = tags.next; l != nullptr; l = l->next)
        tag_order.push_back(entry_of<struct tag>(l));
    auto natural = [](const char* a, const char* b) { return natural_cmp(a, b) < 0; };
    if (by_name)
        std::stable_sort(tag_order.begin(), tag_order.end(), [&](struct tag* a, struct tag* b) {
            return natural(a->fname, b->fname);
        });
    check(tags_shown == tag_order, "tags_shown in the order sort gives");

    // What the track pane lists: with no tag marked every path, otherwise each song under any
    // (or all) of the marked tags once, at its first such path; in the order sort gives, tag by
    // tag; only names holding the filter text.
    std::vector<struct track*> order;
    for (struct tag* tg : tag_order) {
        size_t from = order.size();
        for (struct link* l = tracks.next; l != nullptr; l = l->next) {
            struct track* t = entry_of<struct track>(l);
            if (entry_of<struct tag_ref>(t->tags.next)->tag == tg)
                order.push_back(t);
        }
        if (by_name)
            std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(from), order.end(),
                             [&](struct track* a, struct track* b) {
                                 return natural(a->fname, b->fname);
                             });
    }
    auto song = [](struct track* t) {
        auto f = file_of.find(t->fpath);
        return f != file_of.end() ? f->second : std::pair<dev_t, ino_t>(0, reinterpret_cast<ino_t>(t));
    };
    std::map<std::pair<dev_t, ino_t>, std::set<struct tag*>> song_tags;
    for (struct track* o : order)
        song_tags[song(o)].insert(entry_of<struct tag_ref>(o->tags.next)->tag);
    bool all = setting_value(SET_MATCH) == MATCH_ALL;
    std::vector<struct track*> want;
    std::vector<std::pair<dev_t, ino_t>> songs_listed;
    for (struct track* t : order) {
        if (!track_filter.empty() && lower(t->name).find(lower(track_filter)) == std::string::npos)
            continue;
        if (marked.empty()) {
            want.push_back(t);
            continue;
        }
        struct tag* own = entry_of<struct tag_ref>(t->tags.next)->tag;
        if (std::find(marked.begin(), marked.end(), own) == marked.end())
            continue; // listed only at a path under a marked tag
        size_t under = 0;
        for (struct tag* m : marked)
            under += song_tags[song(t)].count(m);
        if ((all ? under == marked.size() : under > 0) &&
            std::find(songs_listed.begin(), songs_listed.end(), song(t)) == songs_listed.end()) {
            want.push_back(t);
            songs_listed.push_back(song(t));
        }
    }
    check(tracks_shown == want, "tracks_shown follows the marks, match, the filter and sort");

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
    // `help` leaves it for the help screen.
    std::vector<std::string> words = cmd_words(text);
    bool help = mode == IMODE_EXECUTE && !words.empty() && words[0] == "help" && words.size() == 1;
    check(pane_sel == nullptr || (mode == IMODE_SEARCH && pane_sel == &pane_right) ||
              (help && pane_sel == &pane_help),
          "Enter leaves the command line");
    std::string report;
    const char* blanks = " \t";
    if (mode == IMODE_EXECUTE) {
        size_t start = text.find_first_not_of(blanks);
        if (start != std::string::npos) {
            size_t end = text.find_first_of(blanks, start);
            std::string name = text.substr(start, end == std::string::npos ? end : end - start);
            bool known = false;
            for (const struct cmd& c : cmds)
                known = known || name == c.name;
            if (!known) {
                report = "Unknown command: " + name;
                check(track_index == index_before, "a command leaves the track cursor");
            } else if (name != "save") {
                return; // its report is its own
            }
        }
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
    check(player != nullptr && player->conn != nullptr, "the player starts without a server");
    load_library();
    session_layout(80, 24);
}

void session_begin(bool empty_library, unsigned settings_bits)
{
    tags = empty_library ? link{} : lib_tags;
    tag_count = empty_library ? 0 : lib_tag_count;
    tracks = empty_library ? link{} : lib_tracks;
    lib = empty_library ? library_arrays{} : lib_loaded;
    // Each setting in each of its values. The tree is gone, so links' rescan fails and changes
    // nothing, as a data directory that vanished does.
    bool ok;
    setting_set("mouse", settings_bits & 1 ? "on" : "off", &ok);
    setting_set("match", settings_bits & 2 ? "all" : "any", &ok);
    setting_set("sort", settings_bits & 4 ? "name" : "disk", &ok);
    setting_set("links", settings_bits & 8 ? "on" : "off", &ok);
    track_filter = settings_bits & 16 ? "song 1" : "";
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
    bool ok;
    for (const struct setting& st : settings)
        setting_set(st.name, st.def, &ok);
    track_filter.clear();
    session_layout(80, 24);
}

void session_layout(int cols, int rows)
{
    resizeterm(rows, cols);
    scrw = cols;
    scrh = rows;
    struct layout l = layout_for(cols, rows, layout_left_width(cols, win_ratio));
    layout_apply(&l);
    for (struct pane* p : panes) {
        check(p->w == p->ex - p->sx && p->h == p->ey - p->sy, "a pane's size is its extent");
        check(p->active == (p->w > 0 && p->h > 0), "a pane is active exactly when it has room");
    }
}

void session_turn(wint_t c)
{
    if (c == KEY_RESIZE)
        return; // a handler never sees the resize event; session_layout stands for it
    bool submit = c == CH_ENTER && pane_sel == &pane_bot && pane_bot.active;
    int mode = cmd_mode;
    std::string text;
    int index_before = track_index;
    if (submit) {
        const struct inputln* line = (mode == IMODE_EXECUTE ? command_history : search_history).cmd;
        for (int i = 0; i < line->len; i++)
            text += static_cast<char>(line->buf[i]);
    }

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
