// SPDX-License-Identifier: GPL-2.0-or-later
#include "session.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "history.h"
#include "main.h"
#include "writer.h"
#include "main_mouse.h"
#include "oracle.h"
#include "player.h"
#include "settings.h"
#include "shell.h"
#include "util.h"

namespace vorl::fuzz {

namespace {

// The library loaded once for each way of making names; the empty one is two null heads.
struct loaded {
    struct link tags, tracks;
    int tag_count;
    struct library_arrays arrays;
} libs[2];
bool session_utf8; // the input runs with names utf8, in a UTF-8 locale
// Each path's file as stat saw it while the tree was there: the oracle's own idea of a song.
std::map<std::string, std::pair<dev_t, ino_t>> file_of;
// The throwaway tree that tag edits may write to, while an input has one; its files' contents by
// inode, as laid out.
std::string edit_root;
const char* edit_datadir_before;
std::map<ino_t, std::string> edit_files;

void write_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    check(f != nullptr, "the test library can be written");
    fclose(f);
}

void load_library(struct loaded* lib)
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
    write_file(root + "/jazz/\xe6\xbc\xa2\xe5\xad\x97 \xce\x95\xce\xbb \xff\xc2\x9b e\xcc\x81.wav");
    free(const_cast<char*>(datadir)); // the one of the load before
    datadir = strdup(root.c_str());
    data_load();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        if (e.is_regular_file() && lstat(e.path().c_str(), &st) == 0)
            file_of[e.path().string()] = {st.st_dev, st.st_ino};
    }
    std::filesystem::remove_all(root); // loaded once, never read again
    lib->tags = tags;
    lib->tracks = tracks;
    lib->tag_count = tag_count;
    lib->arrays = vorl::lib;
    tags = tracks = link{};
}

void names_use(bool utf8)
{
    check(setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C") != nullptr, "the C.UTF-8 locale exists");
    names_mode = utf8 ? NAMES_UTF8 : NAMES_ASCII;
    session_utf8 = utf8;
}

// s as the program's wide characters: UTF-8 decoded under utf8, a character per byte otherwise.
std::wstring wide(const std::string& s)
{
    std::wstring out;
    if (!session_utf8) {
        for (char ch : s)
            out.push_back(static_cast<unsigned char>(ch));
        return out;
    }
    out.resize(s.size() + 1);
    size_t n = mbstowcs(out.data(), s.c_str(), out.size());
    check(n != static_cast<size_t>(-1), "names and typed text are valid UTF-8");
    out.resize(n);
    return out;
}

bool listed(struct link* head, struct link* l)
{
    for (struct link* e = head->next; e != nullptr; e = e->next)
        if (e == l)
            return true;
    return false;
}
// Beside it, the oracle's: whether a word is one of a list's.
using vorl::fuzz::listed;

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
    check((pane_sel == &pane_help) == help_shown(), "the help screen is selected while it is open");

    std::vector<struct tag*> marked, excluded;
    for (struct link* head : {&tags_sel, &tags_excl}) {
        std::vector<struct tag*>& into = head == &tags_sel ? marked : excluded;
        check(head->prev == nullptr, "the selection's head keeps prev null");
        for (struct link* e = head->next; e != nullptr; e = e->next) {
            check(e->prev != nullptr && e->prev->next == e, "the selection is well linked");
            struct tag* t = entry_of<struct tag_ref>(e)->tag;
            check(listed(&tags, &t->link) || query_of_row(t) != nullptr,
                  "a marked or excluded tag is a tag of the library or a query");
            for (struct tag* m : into)
                check(m != t, "each tag at most once in tags_sel and in tags_excl");
            into.push_back(t);
        }
    }
    for (struct tag* x : excluded)
        check(std::find(marked.begin(), marked.end(), x) == marked.end(),
              "a tag is marked or excluded, never both");

    // What the panes must list follows from the library, the marks, match, sort and the filter
    // alone; worked out again only when one of those changed, since most keys change none.
    bool by_name = setting_value(SET_SORT) == SORT_NAME;
    bool all = setting_value(SET_MATCH) == MATCH_ALL;
    // The lists whole, not their heads: a tag edit reads some directories again and keeps the
    // first records of the lists where they were.
    struct inputs {
        std::vector<struct link*> tag_links;
        std::vector<struct link*> track_links;
        std::vector<struct tag*> marked, excluded;
        bool by_name, all;
        std::string filter;
        std::vector<std::string> queries;
        bool operator==(const inputs&) const = default;
    };
    static inputs last;
    static bool known;
    static std::vector<struct tag*> tag_order;
    static std::vector<struct track*> want;
    auto links_of = [](struct link* head) {
        std::vector<struct link*> out;
        for (struct link* l = head->next; l != nullptr; l = l->next)
            out.push_back(l);
        return out;
    };
    inputs now{links_of(&tags), links_of(&tracks), marked,      excluded,
               by_name,         all,               track_filter, query_lines()};
    if (!known || !(now == last)) {
        known = true;
        last = now;
        tag_order.clear();
        want.clear();
        // The queries first, as defined; then the tags in the order sort gives: listing order,
        // or natural order of their names.
        for (const auto& q : queries)
            tag_order.push_back(&q->row);
        size_t first_tag = tag_order.size();
        for (struct link* l = tags.next; l != nullptr; l = l->next)
            tag_order.push_back(entry_of<struct tag>(l));
        auto natural = [](const char* a, const char* b) { return natural_cmp(a, b) < 0; };
        if (by_name)
            std::stable_sort(tag_order.begin() + static_cast<std::ptrdiff_t>(first_tag),
                             tag_order.end(), [&](struct tag* a, struct tag* b) {
                                 return natural(a->fname, b->fname);
                             });

        // What the track pane lists: with no tag marked every path, otherwise each song under any
        // (or all) of the marked tags once, at its first such path; in the order sort gives, tag by
        // tag; only names holding the filter text; never a song under an excluded tag.
        std::vector<struct track*> order;
        for (struct tag* tg : tag_order) {
            if (query_of_row(tg) != nullptr)
                continue;
            size_t from = order.size();
            for (struct link* l = tracks.next; l != nullptr; l = l->next) {
                struct track* t = entry_of<struct track>(l);
                if (entry_of<struct tag_ref>(t->tags.next)->tag == tg)
                    order.push_back(t);
            }
            if (by_name)
                std::stable_sort(
                    order.begin() + static_cast<std::ptrdiff_t>(from), order.end(),
                    [&](struct track* a, struct track* b) { return natural(a->fname, b->fname); });
        }
        auto song = [](struct track* t) {
            auto f = file_of.find(t->fpath);
            if (f != file_of.end())
                return f->second;
            // A throwaway tree that is still there is asked; a path gone is a song of its own.
            struct stat st;
            if (!edit_root.empty() && stat(t->fpath, &st) == 0)
                return std::pair<dev_t, ino_t>(st.st_dev, st.st_ino);
            return std::pair<dev_t, ino_t>(0, reinterpret_cast<ino_t>(t));
        };
        std::map<std::pair<dev_t, ino_t>, std::set<struct tag*>> song_tags;
        for (struct track* o : order)
            song_tags[song(o)].insert(entry_of<struct tag_ref>(o->tags.next)->tag);
        // A query's songs by set arithmetic over the songs' tags: a tag holds the songs with a
        // path under it; not is every song less; a tag no longer read holds none, and then the
        // whole query lists nothing.
        using song_id = std::pair<dev_t, ino_t>;
        std::set<song_id> every;
        for (auto& [sid, tagset] : song_tags)
            every.insert(sid);
        std::function<std::set<song_id>(const struct query*, int, bool*)> songs_of =
            [&](const struct query* q, int i, bool* gone) {
                const query_node& n = q->nodes[static_cast<size_t>(i)];
                std::set<song_id> out;
                if (n.kind == QUERY_TAG) {
                    if (!listed(&tags, &n.tag->link))
                        *gone = true;
                    for (auto& [sid, tagset] : song_tags)
                        if (tagset.count(n.tag))
                            out.insert(sid);
                } else if (n.kind == QUERY_REF) {
                    const struct query* r = query_named(n.name);
                    if (r == nullptr)
                        *gone = true;
                    else
                        out = songs_of(r, r->root, gone);
                } else if (n.kind == QUERY_NOT) {
                    std::set<song_id> a = songs_of(q, n.a, gone);
                    for (const song_id& sid : every)
                        if (!a.count(sid))
                            out.insert(sid);
                } else {
                    std::set<song_id> a = songs_of(q, n.a, gone), b = songs_of(q, n.b, gone);
                    for (const song_id& sid : a)
                        if (n.kind == QUERY_OR || b.count(sid))
                            out.insert(sid);
                    if (n.kind == QUERY_OR)
                        out.insert(b.begin(), b.end());
                }
                return out;
            };
        auto query_songs_of = [&](struct tag* row) {
            const struct query* q = query_of_row(row);
            bool gone = false;
            std::set<song_id> out = songs_of(q, q->root, &gone);
            return gone ? std::set<song_id>() : out;
        };
        std::map<struct tag*, std::set<song_id>> held; // a marked or excluded query's songs
        for (struct tag* t : marked)
            if (query_of_row(t) != nullptr)
                held[t] = query_songs_of(t);
        for (struct tag* t : excluded)
            if (query_of_row(t) != nullptr)
                held[t] = query_songs_of(t);
        auto under = [&](struct tag* t, const song_id& sid) {
            return held.count(t) ? held[t].count(sid) > 0 : song_tags[sid].count(t) > 0;
        };
        std::vector<std::pair<dev_t, ino_t>> songs_listed;
        for (struct track* t : order) {
            if (!track_filter.empty() &&
                lower(t->name).find(lower(track_filter)) == std::string::npos)
                continue;
            bool out = false;
            for (struct tag* x : excluded)
                out = out || under(x, song(t));
            if (out)
                continue;
            if (marked.empty()) {
                want.push_back(t);
                continue;
            }
            struct tag* own = entry_of<struct tag_ref>(t->tags.next)->tag;
            // Listed only at a path under a marked tag, or, while queries are marked, at any
            // path of a song a marked query holds.
            bool via = false;
            for (struct tag* m : marked)
                via = via || (held.count(m) && held[m].count(song(t)));
            if (std::find(marked.begin(), marked.end(), own) == marked.end() && !via)
                continue;
            size_t holding = 0;
            for (struct tag* m : marked)
                holding += under(m, song(t)) ? 1 : 0;
            if ((all ? holding == marked.size() : holding > 0) &&
                std::find(songs_listed.begin(), songs_listed.end(), song(t)) ==
                    songs_listed.end()) {
                want.push_back(t);
                songs_listed.push_back(song(t));
            }
        }
    }
    check(tags_shown == tag_order, "tags_shown in the order sort gives");
    check(tracks_shown == want, "tracks_shown follows the marks, match, the filter and sort");

    // The tag pane lists the saved queries above the tags.
    int ntags = list_len(&tags) + static_cast<int>(queries.size());
    int nshown = static_cast<int>(tracks_shown.size());
    check(0 <= tag_cursor.index && tag_cursor.index < (ntags > 0 ? ntags : 1),
          "the tag cursor within tags");
    check(0 <= track_cursor.index && track_cursor.index < (nshown > 0 ? nshown : 1),
          "the track cursor within tracks_shown");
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
        if (pair == STYLE_ITEM_HOVER || pair == STYLE_ITEM_HOVER_SEL ||
            pair == STYLE_ITEM_HOVER_EXCL || pair == STYLE_HOVER_PLAYING)
            return;
    }
    fail("the cursor row of the selected list pane is on screen");
}

std::wstring lower(std::wstring s)
{
    for (wchar_t& ch : s)
        ch = static_cast<wchar_t>(session_utf8 ? towlower(static_cast<wint_t>(ch))
                                               : (ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
    return s;
}

// What row 2 of the bottom pane shows while the command line is closed, as characters.
std::wstring bottom_row2(void)
{
    wchar_t buf[512] = {};
    if (!pane_bot.active || pane_bot.h < 3)
        return L"";
    mvwinnwstr(pane_bot.win, 2, 0, buf, static_cast<int>(std::size(buf)) - 1);
    std::wstring s = buf;
    return s.substr(0, s.find_last_not_of(L' ') + 1);
}

// The characters of text that fit in cols columns, as a row shows them.
std::wstring cut_to(const std::wstring& text, int cols)
{
    if (!session_utf8)
        return text.substr(0, static_cast<size_t>(std::max(cols, 0)));
    std::wstring out;
    int used = 0;
    for (wchar_t ch : text) {
        int w = std::max(wcwidth(ch), 0);
        if (used + w > cols)
            break;
        used += w;
        out.push_back(ch);
    }
    return out;
}

// What a submitted line must do, as the manual describes it; written from that description alone,
// not from the code that does it.
struct outcome {
    std::string report; // shown on row 2 until the next key; "" for none
    int cursor;         // the track cursor afterwards
    bool track_pane;    // the track pane is selected afterwards (else no pane is)
    bool help = false;  // the help screen is open and selected afterwards
    bool free = false;  // the report and the cursor are not for this oracle to say
    bool moves = false; // the list is built again: the cursor stays on its track, if listed
    bool any_pane = false; // the selected pane and the help screen are not for this oracle to say
};

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The line's words: the runs of characters between blanks.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (!blank(c)) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

// The value each setting had when the line was submitted, as `set` showed it then; an input may
// have set some before (or chosen them at its start).
std::map<std::string, std::string> settings_before;

std::string value_before(const documented_setting& s)
{
    auto v = settings_before.find(s.name);
    return v != settings_before.end() ? v->second : s.start;
}

// What `set` with the arguments args reports, each setting as it was before the line: a name shows a choice and flips an on/off setting; a value sets it,
// on/off taking on/off, yes/no, true/false and 1/0, a choice one of its values.
std::string set_report(const std::vector<std::string>& args)
{
    if (args.size() > 2)
        return "Usage: set [NAME [VALUE]]";
    std::vector<documented_setting> all = settings_documented(session_utf8);
    for (const auto& s : all) {
        if (args[0] != s.name)
            continue;
        if (s.text) // a value is checked by the setting's own rules: free to report
            return args.size() == 1 ? args[0] + "=" + value_before(s) : "";
        if (!s.choices.empty()) {
            if (args.size() == 1)
                return args[0] + "=" + value_before(s);
            bool known = false;
            for (const std::string& c : s.choices)
                known = known || c == args[1];
            if (!known) {
                std::string values;
                for (size_t i = 0; i < s.choices.size(); i++)
                    values += (i == 0                      ? ""
                               : i + 1 == s.choices.size() ? " or "
                                                           : ", ") +
                              s.choices[i];
                return "Bad value for " + args[0] + ": " + args[1] + " (" + values + ")";
            }
            if (args[0] == "names" && args[1] != value_before(s))
                return "names=" + args[1] + " takes effect at the next start";
            return args[0] + "=" + args[1];
        }
        if (args.size() == 1)
            return args[0] + "=" + (value_before(s) == "off" ? "on" : "off");
        for (const char* on : {"on", "yes", "true", "1"})
            if (args[1] == on)
                return args[0] + "=on";
        for (const char* off : {"off", "no", "false", "0"})
            if (args[1] == off)
                return args[0] + "=off";
        return "Bad value for " + args[0] + ": " + args[1] + " (on or off)";
    }
    return "Unknown setting: " + args[0];
}

// The arguments' words as the manual reads them: blank-separated, a word that opens with a double
// quote running to the next one, blanks and all, a backslash in it taking the next character.
std::vector<std::string> arg_words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            i++;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) {
                if (line[i] == '\\' && i + 1 < line.size())
                    i++;
                word += line[i];
            }
            i++;
        } else {
            for (; i < line.size() && !blank(line[i]); i++)
                word += line[i];
        }
        out.push_back(word);
    }
    return out;
}

// Whether word is a colour as the manual names them, on a terminal of 256 colours.
bool colour_named(const std::string& word)
{
    static const char* const names[] = {"black", "red",     "green", "yellow",
                                        "blue",  "magenta", "cyan",  "white"};
    std::string base = word.rfind("bright", 0) == 0 ? word.substr(6) : word;
    if (word == "default" || listed(names, base))
        return true;
    return !word.empty() && word.size() <= 3 &&
           word.find_first_not_of("0123456789") == std::string::npos && std::stoi(word) <= 255;
}

// What `color` with arguments args reports: an element, a colour, maybe a second, attributes.
std::string color_report(const std::vector<std::string>& args)
{
    static const char* const attributes[] = {"bold", "underline", "reverse",
                                             "dim",  "italic",    "normal"};
    if (args.size() < 2)
        return "Usage: color ELEMENT FG [BG] [ATTR...]";
    if (!listed(colour_elements, args[0]))
        return "Unknown element: " + args[0];
    if (!colour_named(args[1]))
        return "Unknown colour: " + args[1];
    size_t at = args.size() > 2 && colour_named(args[2]) ? 3 : 2;
    for (; at < args.size(); at++) {
        if (!listed(attributes, args[at]))
            return "Unknown attribute: " + args[at];
    }
    return "";
}

// What `bind` or `unbind` with arguments args reports, with no binding made before the line:
// alone, bind says none differs; then an optional place, a key, and for bind a command word.
std::string bind_report(const std::string& command, const std::vector<std::string>& args)
{
    std::string usage = command == "bind" ? "Usage: bind [WHERE] KEY COMMAND..."
                                          : "Usage: unbind [WHERE] KEY";
    if (args.empty())
        return command == "bind" ? "No bindings differ from the defaults" : usage;
    static const char* const places[] = {"everywhere", "tags", "tracks", "help"};
    size_t at = listed(places, args[0]) ? 1 : 0;
    if (at >= args.size())
        return usage;
    if (!key_named(args[at]))
        return "Unknown key: " + args[at];
    at++;
    if (command == "unbind")
        return at == args.size() ? "" : usage;
    if (at >= args.size())
        return usage;
    if (!listed(commands_documented, args[at]))
        return "Unknown command: " + args[at];
    return "";
}

// Where the first word of line ends, as arg_words reads it: just after its closing quote or its
// last character.
size_t first_word_end(const std::string& line)
{
    size_t i = 0;
    while (i < line.size() && blank(line[i]))
        i++;
    if (i < line.size() && line[i] == '"') {
        for (i++; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size())
                i++;
        }
        return std::min(i + 1, line.size());
    }
    while (i < line.size() && !blank(line[i]))
        i++;
    return i;
}

// The column (from 1) of the double quote that opens a word left open, as the manual reads the
// words of a line; 0 when every quote is closed.
size_t open_quote_column(const std::string& line)
{
    size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            i++;
            continue;
        }
        if (line[i] != '"') {
            while (i < line.size() && !blank(line[i]))
                i++;
            continue;
        }
        size_t opened = i;
        for (i++; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size())
                i++;
        }
        if (i >= line.size())
            return opened + 1;
        i++;
    }
    return 0;
}

// The commands that take their arguments as text, so a quote left open is theirs to read.
const char* const text_commands[] = {"filter", "search", "query", "unquery",
                                     "seek",   "volume", "select", "run"};

// After ':': a blank line runs nothing; the first word is the command, looked up exactly, the
// rest its arguments. "save" reports nothing whatever follows; "set" alone opens
// the settings where the help screen is shown, with arguments as set_report says; "help"
// alone opens the help screen, with arguments "Usage: help"; any other word "Unknown command:
// WORD". The cursor stays either way.
outcome command_outcome(const std::string& line, int cursor)
{
    // The command word is read as its arguments are, quotes and all.
    std::vector<std::string> w = arg_words(line);
    std::string rest = line.substr(first_word_end(line));
    if (w.empty())
        return {"", cursor, false};
    // A known command that reads words refuses a quote left open before it looks at them.
    if (listed(commands_documented, w[0]) &&
        !listed(text_commands, w[0])) {
        if (size_t at = open_quote_column(line))
            return {"Unclosed quote at column " + std::to_string(at), cursor, false};
    }
    if (w[0] == "save")
        return {"", cursor, false};
    if (w[0] == "set") {
        std::vector<std::string> a = arg_words(rest);
        // Alone, set shows the settings where the help screen is shown, and reports nothing.
        if (a.empty())
            return {"", cursor, false, true};
        outcome set{set_report(a), cursor, false};
        // match, sort, links and dedupe change what is listed, or its order.
        set.moves = !a.empty() && (a[0] == "match" || a[0] == "sort" || a[0] == "links" ||
                                   a[0] == "counts" || a[0] == "dedupe");
        // A text setting's value is its own check's to judge, and may change what is drawn.
        for (const documented_setting& d : settings_documented(session_utf8)) {
            if (d.text && a.size() >= 2 && a[0] == d.name)
                set.free = true;
        }
        return set;
    }
    // filter, rescan, seek, the tag edits, exclude, query, unquery, playlist, rate and publish
    // change the list, the playing song or the server's playlists (the listed tracks are checked
    // on every turn); what they report and where the cursor lands is theirs. What an edit may write is checked after the input
    // (session_edit_end).
    if (w[0] == "filter" || w[0] == "rescan" || w[0] == "seek" || w[0] == "tag" ||
        w[0] == "untag" || w[0] == "mvtag" || w[0] == "undo" || w[0] == "exclude" ||
        w[0] == "query" || w[0] == "unquery" || w[0] == "playlist" || w[0] == "rate" ||
        w[0] == "publish") {
        outcome any{"", cursor, false};
        any.free = true;
        return any;
    }
    if (listed(key_commands_bare, w[0])) {
        if (w.size() > 1)
            return {"Usage: " + w[0], cursor, false};
        outcome any{"", cursor, false};
        any.free = any.any_pane = true;
        return any;
    }
    if (listed(key_commands_args, w[0])) {
        outcome any{"", cursor, false};
        any.free = any.any_pane = true;
        return any;
    }
    // status reports the state as it is; run reports how its command (here one that runs
    // nothing) ended; watch is the socket's alone.
    if (w[0] == "status" || w[0] == "run") {
        outcome any{"", cursor, false};
        any.free = true;
        return any;
    }
    if (w[0] == "watch")
        return {w.size() > 1 ? "Usage: watch"
                             : "watch works through the control socket: vorl -c watch",
                cursor, false};
    if (w[0] == "color")
        return {color_report(arg_words(rest)), cursor, false};
    if (w[0] == "bind" || w[0] == "unbind") {
        return {bind_report(w[0], arg_words(rest)), cursor, false};
    }
    if (w[0] == "help") {
        if (w.size() > 1)
            return {"Usage: help", cursor, false};
        return {"", cursor, false, true};
    }
    return {"Unknown command: " + w[0], cursor, false};
}

// After '/': a blank line runs nothing. Otherwise the cursor goes to the first listed track after
// it whose name contains the text, case aside (ASCII case under names ascii), or failing that the
// first such track from the top (wrapping round, which may be its own), and the track pane is
// selected; with no such track, "Not found: TEXT" and the cursor stays.
outcome search_outcome(const std::string& line, int cursor, const std::vector<std::string>& names)
{
    if (words(line).empty())
        return {"", cursor, false};
    std::vector<int> hits;
    for (size_t i = 0; i < names.size(); i++) {
        if (lower(wide(names[i])).find(lower(wide(line))) != std::wstring::npos)
            hits.push_back(static_cast<int>(i));
    }
    if (hits.empty())
        return {"Not found: " + line, cursor, false};
    for (int i : hits) {
        if (i > cursor)
            return {"", i, true};
    }
    return {"", hits.front(), true};
}

// The line text was submitted in mode with the track cursor at cursor_before: the state and row 2
// must show what the manual says it does.
void check_submitted(int mode, const std::string& text, int cursor_before,
                     const struct track* cursor_track)
{
    std::vector<std::string> names;
    for (const struct track* t : tracks_shown)
        names.push_back(t->name);
    outcome want = mode == IMODE_EXECUTE ? command_outcome(text, cursor_before)
                                         : search_outcome(text, cursor_before, names);
    check(want.free || want.moves || track_cursor.index == want.cursor,
          "the track cursor is where the command or search leaves it");
    if (want.moves && cursor_track != nullptr) {
        bool still =
            std::find(tracks_shown.begin(), tracks_shown.end(), cursor_track) != tracks_shown.end();
        check(!still || tracks_shown[static_cast<size_t>(track_cursor.index)] == cursor_track,
              "a setting that lists the tracks anew keeps the cursor on its track");
    }
    check(want.any_pane || pane_sel == (want.help         ? &pane_help
                                        : want.track_pane ? &pane_right
                                                          : nullptr),
          "Enter leaves the command line; only a search that lands selects the track pane, and "
          "only help the help screen");
    check(want.any_pane || help_shown() == want.help, "only help opens the help screen");
    if (!want.free && pane_sel == nullptr && pane_bot.active && pane_bot.h >= 3) {
        std::wstring shown = cut_to(wide(want.report), pane_bot.w - 1);
        shown = shown.substr(0, shown.find_last_not_of(L' ') + 1);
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
    // Inputs type `run` and set hooks: their commands are the input's bytes, so nothing runs them.
    shell_program = "/bin/true";
    // Every request fails at once: there is no server behind this path.
    setenv("MPD_HOST", "/nonexistent/vorl-fuzz/socket", 1);
    // Curses starts as the program starts it with names utf8; inputs with names ascii run in the
    // POSIX locale, where only the chtype cells are drawn.
    setlocale(LC_CTYPE, "C.UTF-8");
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
    names_use(false);
    load_library(&libs[0]);
    names_use(true);
    load_library(&libs[1]);
    session_layout(80, 24);
}

void session_begin(bool empty_library, bool utf8, unsigned settings_bits)
{
    // Every input starts as the program does without a start-up file, names as chosen at start.
    if (help_shown())
        help_close();
    key_overrides_reset();
    styles_init();
    quit = 0;
    settings_reset();
    settings_actions_register();
    mouse_apply();
    setting_put(SET_NAMES, utf8 ? 1 : 0);
    setting_fix(SET_NAMES);
    names_use(utf8);
    const struct loaded& lib = libs[utf8 ? 1 : 0];
    tags = empty_library ? link{} : lib.tags;
    tag_count = empty_library ? 0 : lib.tag_count;
    tracks = empty_library ? link{} : lib.tracks;
    vorl::lib = empty_library ? library_arrays{} : lib.arrays;
    // Each setting in each of its values. The tree is gone, so links' rescan fails and changes
    // nothing, as a data directory that vanished does.
    bool ok;
    setting_set("mouse", settings_bits & 1 ? "on" : "off", &ok);
    setting_set("match", settings_bits & 2 ? "all" : "any", &ok);
    setting_set("sort", settings_bits & 4 ? "name" : "disk", &ok);
    setting_set("links", settings_bits & 8 ? "on" : "off", &ok);
    track_filter = settings_bits & 16 ? "song 1" : "";
    tags_sel.prev = tags_sel.next = nullptr;
    tags_excl.prev = tags_excl.next = nullptr;
    queries_clear();
    track_cursor.index = 0;
    tag_cursor.index = 0;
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
    for (struct link* head : {&tags_sel, &tags_excl}) {
        while (head->next != nullptr)
            tagrefs_rm(head, entry_of<struct tag_ref>(head->next)->tag);
    }
    queries_clear();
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
    int index_before = track_cursor.index;
    const struct track* track_before =
        index_before >= 0 && index_before < static_cast<int>(tracks_shown.size())
            ? tracks_shown[static_cast<size_t>(index_before)]
            : nullptr;
    if (submit) {
        settings_before.clear();
        for (const struct setting& st : settings)
            settings_before[st.name] = setting_value_name(setting_find(st.name));
        const struct inputln* line = (mode == IMODE_EXECUTE ? command_history : search_history).cmd;
        for (int i = 0; i < line->len; i++) {
            if (!session_utf8) {
                text += static_cast<char>(line->buf[i]);
                continue;
            }
            char mb[MB_LEN_MAX];
            mbstate_t st{};
            size_t n = wcrtomb(mb, line->buf[i], &st);
            check(n != static_cast<size_t>(-1), "the line holds characters of the locale");
            text.append(mb, n);
        }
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
        check_submitted(mode, text, index_before, track_before);
}

void session_edit_begin(void)
{
    char tmpl[] = "/tmp/vorl-fuzz-edit-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "a temp dir can be made");
    edit_root = tmpl;
    for (const char* dir : {"rock", "jazz", "a b"})
        std::filesystem::create_directory(edit_root + "/" + dir);
    for (const char* f : {"rock/rock Song 0.wav", "rock/rock Song 1.wav", "jazz/jazz Song 0.wav",
                          "a b/x.wav", "notes"}) {
        FILE* out = fopen((edit_root + "/" + f).c_str(), "w");
        check(out != nullptr, "the throwaway tree can be written");
        fputs(f, out);
        fclose(out);
    }
    check(::link((edit_root + "/rock/rock Song 1.wav").c_str(),
                 (edit_root + "/jazz/rock Song 1.wav").c_str()) == 0 &&
              symlink("/", (edit_root + "/away").c_str()) == 0 &&
              symlink("rock", (edit_root + "/rock-link").c_str()) == 0,
          "links can be made in the throwaway tree");
    edit_files.clear();
    for (const auto& e : std::filesystem::recursive_directory_iterator(edit_root)) {
        struct stat st;
        if (e.is_regular_file() && !e.is_symlink() && lstat(e.path().c_str(), &st) == 0) {
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            edit_files[st.st_ino] = text;
        }
    }
    edit_datadir_before = datadir;
    datadir = edit_root.c_str();
    tags = tracks = link{};
    tag_count = 0;
    library_clear();
    data_load();
    track_cursor.index = tag_cursor.index = 0;
    tracks_shown_update();
}

void session_edit_end(void)
{
    // Every file laid out is still there, whole, under some path of the tree.
    std::map<ino_t, std::string> now;
    for (const auto& e : std::filesystem::recursive_directory_iterator(edit_root)) {
        struct stat st;
        if (!e.is_symlink() && e.is_regular_file() && lstat(e.path().c_str(), &st) == 0) {
            std::ifstream in(e.path());
            now[st.st_ino] =
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    for (const auto& [ino, text] : edit_files) {
        auto f = now.find(ino);
        check(f != now.end(), "a tag edit never removes a file's last link");
        check(f->second == text, "a tag edit never changes a file");
    }
    check(std::filesystem::read_symlink(edit_root + "/away") == "/",
          "a tag edit leaves what is not a tag alone");
    // The tree's tags, and those its rescans dropped, go with it; its tracks live in the arena.
    for (struct link* head : {&tags, &tags_gone}) {
        while (head->next != nullptr) {
            struct tag* t = entry_of<struct tag>(head->next);
            link_pop(&t->link);
            free(t->fname);
            free(t->fpath);
            free(t->name);
            free(t);
        }
    }
    writer_state = {};
    std::filesystem::remove_all(edit_root);
    edit_root.clear();
    datadir = edit_datadir_before;
    tags = tracks = link{};
    tag_count = 0;
    library_clear();
}

} // namespace vorl::fuzz
