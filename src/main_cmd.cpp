// SPDX-License-Identifier: GPL-2.0-or-later
// The bottom pane: the now-playing line, the status line, and the command line with its execute
// and search modes, each with its own history and completion generator.
#include "main_cmd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "history.h"
#include "library.h"
#include "main_edit.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_tag.h"
#include "main_track.h"
#include "names.h"
#include "player.h"
#include "query.h"
#include "settings.h"
#include "shell.h"
#include "status.h"
#include "util.h"
#include "view.h"

namespace vorl {

int cmd_mode;
completion_generator completion;
struct pane* cmd_opener;
int quit;
static std::vector<std::string> set_complete(const std::vector<std::string>& words);
static std::vector<std::string> shown_tag_complete(const std::vector<std::string>& words);
static std::vector<std::string> query_complete(const std::vector<std::string>& words);
static std::vector<std::string> mark_complete(const std::vector<std::string>& words);
static std::vector<std::string> select_complete(const std::vector<std::string>& words);
static std::vector<std::string> bind_complete(const std::vector<std::string>& words);
static struct cmd_result usercmd_play(const char* args);
static struct cmd_result usercmd_mark(const char* args);
static struct cmd_result usercmd_unmark(const char* args);
static struct cmd_result usercmd_toggle(const char* args);
static struct cmd_result usercmd_pause(const char* args);
static struct cmd_result usercmd_next(const char* args);
static struct cmd_result usercmd_prev(const char* args);
static struct cmd_result usercmd_restart(const char* args);
static struct cmd_result usercmd_volume(const char* args);
static struct cmd_result usercmd_select(const char* args);
static struct cmd_result usercmd_up(const char* args);
static struct cmd_result usercmd_down(const char* args);
static struct cmd_result usercmd_pageup(const char* args);
static struct cmd_result usercmd_pagedown(const char* args);
static struct cmd_result usercmd_top(const char* args);
static struct cmd_result usercmd_bottom(const char* args);
static struct cmd_result usercmd_close(const char* args);
static struct cmd_result usercmd_search(const char* args);
static struct cmd_result usercmd_quit(const char* args);
static struct cmd_result usercmd_bind(const char* args);
static struct cmd_result usercmd_color(const char* args);
static std::vector<std::string> color_complete(const std::vector<std::string>& words);
static struct cmd_result usercmd_unbind(const char* args);

static const struct cmd cmd_table[] = {
    {"save", usercmd_save, "save", "save the collection (tag edits are written as made: does nothing)",
     nullptr},
    {"set", usercmd_set, "set [NAME [VALUE]]",
     "show the settings, show or flip one, or give it a value", set_complete},
    {"help", usercmd_help, "help", "show the keys, commands and settings", nullptr},
    {"filter", usercmd_filter, "filter [TEXT]",
     "list only tracks whose name holds TEXT (any case); without TEXT, list all again", nullptr},
    {"rescan", usercmd_rescan, "rescan", "read the collection again, keeping marks and cursor",
     nullptr},
    {"seek", usercmd_seek, "seek TIME",
     "move in the song: +N or -N seconds, N% of it, M:SS or H:MM:SS from its start", nullptr},
    {"tag", usercmd_tag, "tag [-p|-l] NAME...",
     "link the cursor's song (-p the playing one, -l every listed one) into each tag NAME",
     tag_complete},
    {"untag", usercmd_untag, "untag [-p|-l] NAME...",
     "take the song out of each tag NAME; never its last copy", tag_complete},
    {"mvtag", usercmd_mvtag, "mvtag [-p|-l] FROM TO", "move the song from tag FROM to tag TO",
     tag_complete},
    {"undo", usercmd_undo, "undo", "take back this run's last tag edit", nullptr},
    {"query", usercmd_query, "query [NAME [= EXPR]]",
     "define a query of tags with and, or, not, ( ); alone, list the queries", nullptr},
    {"unquery", usercmd_unquery, "unquery NAME", "drop the query NAME", query_complete},
    {"exclude", usercmd_exclude, "exclude [TAG...]",
     "exclude the tags named (\"quoted\" with blanks), or flip the tag under the cursor",
     shown_tag_complete},
    {"play", usercmd_play, "play", "play the track under the track cursor", nullptr},
    {"mark", usercmd_mark, "mark [TAG...]",
     "mark the tag under the cursor, or the named tags (quote names with blanks)", mark_complete},
    {"unmark", usercmd_unmark, "unmark [TAG...|all]",
     "unmark the tag under the cursor, the named tags, or all", mark_complete},
    {"toggle", usercmd_toggle, "toggle", "mark or unmark the tag under the cursor", nullptr},
    {"pause", usercmd_pause, "pause", "pause or resume", nullptr},
    {"next", usercmd_next, "next", "next song", nullptr},
    {"prev", usercmd_prev, "prev", "previous song", nullptr},
    {"restart", usercmd_restart, "restart", "restart the song", nullptr},
    {"volume", usercmd_volume, "volume +N|-N|N", "turn the volume up or down by N, or set it",
     nullptr},
    {"select", usercmd_select, "select tags|tracks|none|other",
     "select the tag pane, the track pane, no pane, or the other list pane", select_complete},
    {"up", usercmd_up, "up", "move the selected pane's cursor up", nullptr},
    {"down", usercmd_down, "down", "move the selected pane's cursor down", nullptr},
    {"pageup", usercmd_pageup, "pageup", "move the selected pane's cursor a page up", nullptr},
    {"pagedown", usercmd_pagedown, "pagedown", "move the selected pane's cursor a page down",
     nullptr},
    {"top", usercmd_top, "top", "move the selected pane's cursor to the first line", nullptr},
    {"bottom", usercmd_bottom, "bottom", "move the selected pane's cursor to the last line",
     nullptr},
    {"close", usercmd_close, "close", "close the help screen", nullptr},
    {"search", usercmd_search, "search [TEXT]",
     "move the track cursor to the next track whose name holds TEXT; alone, open a search",
     nullptr},
    {"quit", usercmd_quit, "quit", "quit", nullptr},
    {"bind", usercmd_bind, "bind [WHERE] KEY COMMAND...",
     "make KEY run COMMAND everywhere, in tags, tracks or help; alone, list the bindings",
     bind_complete},
    {"unbind", usercmd_unbind, "unbind [WHERE] KEY", "make KEY do nothing there", bind_complete},
    {"color", usercmd_color, "color ELEMENT FG [BG] [ATTR...]",
     "give a part of the screen its colours and attributes", color_complete},
    {"status", usercmd_status, "status [--json]",
     "the state, the song, its tags, the marks and the play-on settings, a line each", nullptr},
    {"watch", usercmd_watch, "watch",
     "through vorl -c: a status line each time the song, the state or the marks change",
     nullptr},
    {"run", usercmd_run, "run [-p|-l] COMMAND",
     "run a shell command on the song's path (\"$@\"; -p playing, -l listed)", nullptr},
};
const std::span<const struct cmd> cmds(cmd_table);

namespace {

// The report of the last submitted command or search. Shown on row 2 while the command line is
// closed; the loop drops it on the next key (cmd_feedback_clear).
std::string feedback;

// Tab cycling through several matches. Valid only while the same line is completed again with
// the cursor where the last Tab left it; any other key ends it. The first Tab keeps no names: each
// further one walks on to the next name it has not offered, and once the walk has none left,
// goes round the names offered. So a Tab costs at most one pass over the list, and a whole cycle
// one pass. The walk keeps its place between Tabs: nothing else walks the names meanwhile.
struct tab_cycle {
    struct inputln* line; // null: no cycle
    int mode;
    int cur;                                   // the cursor the last Tab left
    std::string text;                          // the text that was completed (an argument's name)
    int inserted;                              // characters the last Tab inserted after it
    bool arg;                                  // an argument: the Tabs write it whole
    bool quoted;                               // ...and keep the quote it was typed with
    bool started;                              // the walk was begun again for the cycle
    bool exhausted;                            // the walk has given every name
    std::deque<std::string> offered;           // in the walk's order, without repeats
    std::unordered_set<std::string_view> seen; // the names in offered
    size_t next;                               // once exhausted: the next name in offered
} tab;

// The next command name that begins with text, after the one given last (from the first with
// reset); null when none is left. The name is the table's own; command_name_generator copies it.
const char* command_name_next(const char* text, int reset)
{
    static int index;
    static int prefixlen;
    if (reset) {
        index = 0;
        prefixlen = static_cast<int>(strlen(text));
    }
    while (index < static_cast<int>(cmds.size())) {
        const char* name = cmds[index].name;
        index++;
        if (strncmp(name, text, static_cast<size_t>(prefixlen)) == 0)
            return name;
    }
    return nullptr;
}

// The same over the listed tracks, the list a search looks through; the name is the track's own.
const char* track_name_next(const char* text, int reset)
{
    static size_t pos;
    static int prefixlen;
    if (reset) {
        pos = 0;
        prefixlen = static_cast<int>(strlen(text));
    }
    struct track* const* list = tracks_shown.data();
    size_t n = tracks_shown.size();
    while (pos < n) {
        name_prefetch(list, n, pos);
        const char* name = list[pos]->name;
        pos++;
        // Most names part from the text at its first byte.
        if (prefixlen == 0 ||
            (name[0] == text[0] && strncmp(name, text, static_cast<size_t>(prefixlen)) == 0))
            return name;
    }
    return nullptr;
}

// The words of a line as the commands read them, with where each stands.
struct line_words {
    std::vector<std::string> words;
    std::vector<size_t> starts; // the offset of each word's first character (its quote)
    std::vector<size_t> ends;   // the offset just after each word
    bool open;                  // the last word opened a quote the line does not close
};

struct line_words line_words_read(const std::string& line)
{
    struct line_words out;
    out.open = false;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        out.starts.push_back(at);
        if (line[at] != '"') {
            size_t end = line.find_first_of(" \t", at);
            out.words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
            at = end;
            out.ends.push_back(end == std::string::npos ? line.size() : end);
            continue;
        }
        // A word that opens with a double quote runs to the closing one (or the line's end), blanks
        // and all; inside it a backslash takes the next character as it is.
        std::string word;
        for (at++; at < line.size() && line[at] != '"'; at++) {
            if (line[at] == '\\' && at + 1 < line.size())
                at++;
            word.push_back(line[at]);
        }
        out.words.push_back(std::move(word));
        out.open = at == line.size();
        if (at < line.size())
            at++;
        out.ends.push_back(at);
    }
    return out;
}

bool word_needs_quotes(std::string_view word)
{
    return word.empty() || word.find_first_of(" \t\"\\") != std::string_view::npos;
}

// word as a quoted word holds it, without the quotes.
std::string word_escaped(std::string_view word)
{
    std::string out;
    out.reserve(word.size());
    for (char c : word) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The candidates for the command's argument that Tab completes, while it completes one: the
// command's completer gives them when a completion begins.
std::vector<std::string> arg_names;
bool completing_arg;

// The same over arg_names.
const char* arg_name_next(const char* text, int reset)
{
    static size_t pos;
    static size_t prefixlen;
    if (reset) {
        pos = 0;
        prefixlen = strlen(text);
    }
    while (pos < arg_names.size()) {
        const std::string& name = arg_names[pos++];
        if (name.compare(0, prefixlen, text) == 0)
            return name.c_str();
    }
    return nullptr;
}

// Tab walks the names of the mode's generator without the copy the generator makes of each: on a
// long list the copies would cost more than the walk.
const char* mode_name_next(const char* text, int reset)
{
    if (cmd_mode == IMODE_SEARCH)
        return track_name_next(text, reset);
    return completing_arg ? arg_name_next(text, reset) : command_name_next(text, reset);
}

// The argument Tab completes, as typed before the cursor.
struct arg_typed {
    size_t start;      // where it begins in the text: its opening quote, if any
    std::string plain; // the name it stands for, as the commands read it
    bool quoted;       // it opened a quote
};

// Whether Tab on the command line text completes an argument rather than the command word: then
// *arg is the argument typed so far and arg_names its candidates. The argument is the word the
// commands would read last: it begins after the last blank outside quotes.
bool arg_completion(const std::string& text, struct arg_typed* arg)
{
    if (text.find_first_of(" \t") == std::string::npos)
        return false;
    struct line_words w = line_words_read(text);
    arg->quoted = false;
    arg->plain.clear();
    arg->start = text.size();
    // A blank after the last word (outside its quotes) begins an empty one.
    if (!w.words.empty() && w.ends.back() == text.size()) {
        arg->start = w.starts.back();
        arg->quoted = text[arg->start] == '"';
        arg->plain = std::move(w.words.back());
        w.words.pop_back();
    }
    arg_names.clear();
    if (w.words.empty())
        return true;
    for (const struct cmd& c : cmds) {
        if (w.words[0] == c.name && c.complete != nullptr)
            arg_names = c.complete(w.words);
    }
    return true;
}

// An argument's name as Tab writes it, for the commands to read back: in quotes when quote is
// set, the closing one only when whole (the name is complete); plain otherwise.
std::string arg_written(std::string_view name, bool quote, bool whole)
{
    if (!quote)
        return std::string(name);
    return "\"" + word_escaped(name) + (whole ? "\"" : "");
}

struct history* mode_history(void)
{
    return cmd_mode == IMODE_EXECUTE ? &command_history : &search_history;
}

// The line's first n characters as bytes. With names ascii only printable ASCII gets into a line
// from the keyboard; anything else stands as '?' so that it can never match or run by accident.
// With names utf8 the characters are the locale's, and the bytes their UTF-8, as names are.
std::string line_bytes(const struct inputln* line, int n)
{
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        wchar_t c = line->buf[i];
        if (names_mode == NAMES_UTF8) {
            char u[4];
            out.append(u, utf8_encode(static_cast<char32_t>(c), u));
            continue;
        }
        out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Inserts the characters of text (bytes as line_bytes makes them) at the cursor; returns how many.
int line_insert(struct inputln* line, std::string_view text)
{
    int n = 0;
    for (size_t i = 0; i < text.size(); n++) {
        char32_t c = static_cast<unsigned char>(text[i]);
        if (names_mode == NAMES_UTF8)
            i += utf8_decode(text.data() + i, text.size() - i, &c);
        else
            i++;
        inputln_addch(line, static_cast<wchar_t>(c));
    }
    return n;
}

// The number of bytes of s, at most n, that end on a character's boundary.
size_t char_boundary(const char* s, size_t n)
{
    if (names_mode == NAMES_UTF8) {
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80)
            n--;
    }
    return n;
}

// The number of characters whose bytes (as line_bytes makes them) s holds.
int char_count(std::string_view s)
{
    if (names_mode != NAMES_UTF8)
        return static_cast<int>(s.size());
    int n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

void run_command(const std::string& text)
{
    feedback = cmd_exec(text).msg;
}

// Moves the track cursor to the next listed track after it, wrapping round, whose name holds text.
void search_tracks(const std::string& text)
{
    if (text.empty())
        return;
    size_t n = tracks_shown.size();
    size_t from = track_index >= 0 && static_cast<size_t>(track_index) < n
                      ? static_cast<size_t>(track_index)
                      : n - 1;
    struct name_needle needle;
    name_needle_set(&needle, text);
    struct track* const* list = tracks_shown.data();
    // After the cursor to the end, then from the start to the cursor.
    auto look = [&](size_t a, size_t b) {
        size_t i = names_find(list, nullptr, a, b, &needle);
        if (i == b)
            return false;
        track_index = static_cast<int>(i);
        pane_sel = &pane_right;
        return true;
    };
    if (n > 0 && (look(from + 1, n) || look(0, from + 1)))
        return;
    feedback = "Not found: " + text;
}

void tab_reset(void)
{
    tab.line = nullptr;
    tab.offered.clear();
    tab.seen.clear();
}

// The name the next Tab of the cycle offers.
std::string_view tab_next(void)
{
    while (!tab.exhausted) {
        const char* m = mode_name_next(tab.text.c_str(), tab.started ? 0 : 1);
        tab.started = true;
        if (m == nullptr) {
            tab.exhausted = true;
            break;
        }
        if (tab.seen.find(m) == tab.seen.end()) {
            tab.offered.emplace_back(m);
            tab.seen.insert(tab.offered.back());
            return tab.offered.back();
        }
    }
    ASSERT(!tab.offered.empty());
    std::string_view name = tab.offered[tab.next];
    tab.next = (tab.next + 1) % tab.offered.size();
    return name;
}

// What the cycle writes for a name it offers: the rest of it after the text, or a whole argument.
std::string tab_written(std::string_view name)
{
    if (!tab.arg)
        return std::string(name.substr(tab.text.size()));
    return arg_written(name, tab.quoted || word_needs_quotes(name), true);
}

void complete(struct inputln* line)
{
    if (tab.line == line && tab.mode == cmd_mode && tab.cur == line->cur) {
        std::string_view match = tab_next();
        inputln_del(line, tab.inserted);
        tab.inserted = line_insert(line, tab_written(match));
        tab.cur = line->cur;
        return;
    }
    tab_reset();

    std::string text = line_bytes(line, line->cur);
    // After the command word, the word before the cursor is one of the command's arguments. Its
    // names are matched as the commands read them, and Tab writes over what was typed.
    completing_arg = false;
    struct arg_typed arg{};
    int typed = 0;
    if (cmd_mode == IMODE_EXECUTE) {
        completing_arg = arg_completion(text, &arg);
        if (completing_arg) {
            typed = char_count(std::string_view(text).substr(arg.start));
            text = std::move(arg.plain);
        }
    }
    // One pass: the first match, how far every other one agrees with it, whether any differs, and
    // whether any needs quotes.
    const char* first = mode_name_next(text.c_str(), 1);
    if (first == nullptr)
        return;
    size_t common = strlen(first);
    bool several = false;
    bool quotes = completing_arg && word_needs_quotes(first);
    for (const char* m = mode_name_next(text.c_str(), 0); m != nullptr;
         m = mode_name_next(text.c_str(), 0)) {
        // Every match begins with text; a shorter one stops the loop at its terminating zero.
        size_t i = text.size();
        while (i < common && m[i] == first[i])
            i++;
        common = i;
        several = several || strcmp(m, first) != 0;
        quotes = quotes || (completing_arg && word_needs_quotes(m));
        // Nothing further can change what this Tab does: the text stays as typed, and a cycle
        // begins its own walk. An argument also waits to know whether it opens a quote.
        if (several && common == text.size() &&
            (!completing_arg || quotes || arg.quoted || text.empty()))
            break;
    }
    // Names that part within a character share only the characters before it.
    common = std::max(char_boundary(first, common), text.size());
    std::string_view shared(first, common);
    int inserted;
    if (completing_arg) {
        // Names with blanks ahead open a quote, so that typing on past the blank stays in the word;
        // a single name is written whole, its quote closed.
        bool quote = arg.quoted || (several ? !shared.empty() && quotes : quotes);
        inputln_del(line, typed);
        inserted = line_insert(line, arg_written(shared, quote, !several));
    } else {
        inserted = line_insert(line, shared.substr(text.size()));
    }
    if (!several)
        return;
    tab.line = line;
    tab.mode = cmd_mode;
    tab.cur = line->cur;
    tab.text = std::move(text);
    tab.inserted = inserted;
    tab.arg = completing_arg;
    tab.quoted = completing_arg && arg.quoted;
    tab.started = false;
    tab.exhausted = false;
    tab.next = 0;
}

bool is_blank_line(const std::string& s)
{
    for (char c : s) {
        if (!is_blank(c))
            return false;
    }
    return true;
}

} // namespace

void cmd_open(int mode)
{
    if (help_shown())
        help_close();
    cmd_mode = mode;
    if (pane_sel != &pane_bot)
        cmd_opener = pane_sel;
    pane_sel = &pane_bot;
}

struct pane* cmd_closed_selects(void)
{
    return setting_value(SET_RETURN) ? cmd_opener : nullptr;
}

void cmd_feedback_clear(void)
{
    feedback.clear();
}

void cmd_feedback_set(const std::string& text)
{
    feedback = text;
}

std::vector<std::string> cmd_words(const std::string& line, std::vector<size_t>* ends)
{
    struct line_words w = line_words_read(line);
    if (ends != nullptr)
        *ends = std::move(w.ends);
    return std::move(w.words);
}

std::string cmd_quoted(const std::string& word)
{
    if (!word_needs_quotes(word))
        return word;
    return "\"" + word_escaped(word) + "\"";
}

struct cmd_result cmd_exec(const std::string& line)
{
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {true, ""};
    size_t end = line.find_first_of(" \t", start);
    std::string name = line.substr(start, end == std::string::npos ? end : end - start);
    std::string args;
    if (end != std::string::npos) {
        size_t a = line.find_first_not_of(" \t", end);
        if (a != std::string::npos)
            args = line.substr(a, line.find_last_not_of(" \t") + 1 - a);
    }
    for (const struct cmd& c : cmds) {
        if (name != c.name)
            continue;
        struct cmd_result r = c.func(args.c_str());
        if (!r.ok && r.msg.empty())
            r.msg = "Command failed: " + name;
        return r;
    }
    return {false, "Unknown command: " + name};
}

int cmd_run(const std::string& line, std::string* report)
{
    struct cmd_result r = cmd_exec(line);
    *report = std::move(r.msg);
    return r.ok ? 1 : 0;
}

int cmd_input(wint_t c)
{
    // The mode may have changed since the last call; every key works on the mode's own history.
    if (cmd_mode == IMODE_EXECUTE) {
        history = &command_history;
        completion = command_name_generator;
    } else {
        history = &search_history;
        completion = track_name_generator;
    }
    struct inputln* line = history->cmd;
    if (c != CH_TAB && c != CH_NONE)
        tab_reset();

    switch (c) {
    case CH_ENTER: {
        std::string text = line_bytes(line, line->len);
        history_submit(history);
        pane_sel = cmd_closed_selects();
        if (cmd_mode == IMODE_EXECUTE)
            run_command(text);
        else if (!is_blank_line(text))
            search_tracks(text);
        return 1;
    }
    case CH_TAB:
        complete(line);
        return 1;
    case CH_CTRL_W:
        inputln_del(line, line->cur);
        return 1;
    case CH_ESCAPE:
        if (history->cmd == history->query)
            return 0;
        history->cmd = history->query;
        return 1;
    case KEY_DOWN:
        history_prev(history);
        return 1;
    case KEY_UP:
        history_next(history);
        return 1;
    case KEY_LEFT:
        inputln_left(line);
        return 1;
    case KEY_RIGHT:
        inputln_right(line);
        return 1;
    // Terminals send DEL or Ctrl-H for Backspace; keypad translation only covers the one that the
    // terminal description names, so both raw codes are taken as Backspace too.
    case KEY_BACKSPACE:
    case CH_DEL:
    case CH_CTRL_H:
        inputln_del(line, 1);
        return 1;
    default:
        if (iswprint(c)) {
            inputln_addch(line, static_cast<wchar_t>(c));
            return 1;
        }
        return 0;
    }
}

static std::string status_text(void)
{
    char* status = nullptr;
    // From the first instant of a song: at every track change the time starts again at 0.
    if (player != nullptr && player->timed) {
        status = appendstrf(status, "%c ", player->state == PLAYER_STATE_PLAYING ? '>' : '|');
        status = appendstrf(status, "%s / ", timestr(player->time_pos));
        status = appendstrf(status, "%s", timestr(player->time_end));
        if (player->volume >= 0)
            status = appendstrf(status, " - vol: %u%%", static_cast<unsigned int>(player->volume));
        if (setting_value(SET_CONTINUE))
            status = appendstrf(status, " [c%s%s]", setting_value(SET_SHUFFLE) ? "s" : "",
                                setting_value(SET_REPEAT) ? "r" : "");
        if (player->msg != nullptr)
            status = appendstrf(status, " | [PLAYER] %s", player->msg);
    } else if (player != nullptr && player->msg != nullptr) {
        // Without a song the message is what matters most (a refused play, a refused volume).
        status = appendstrf(status, "[PLAYER] %s", player->msg);
    }
    std::string text = status != nullptr ? status : "";
    free(status);
    return text;
}

// The columns a character of the line takes on the command line.
static int line_char_columns(wchar_t c)
{
    if (names_mode != NAMES_UTF8)
        return 1;
    char u[5];
    u[utf8_encode(static_cast<char32_t>(c), u)] = 0;
    return text_columns(u);
}

// The part of the line the command line shows, where the mode character takes the pane's first
// column: a line longer than that scrolls so that the cursor stays in sight. The part stays put
// while the cursor moves within it; a cursor that leaves it takes it along, to the last column when
// it went right, the first when it went left. Kept from frame to frame for the line drawn last;
// each frame costs the columns in sight, never the whole line.
static struct {
    const struct inputln* line;
    int start, end; // characters [start, end) are drawn
} line_shown;

// Chooses line's part in sight for a pane w columns wide, from the part shown before.
static void line_shown_update(const struct inputln* line, int w)
{
    int room = std::max(w - 1, 1); // columns for the characters
    int was = line_shown.line == line ? std::min(line_shown.start, line->cur) : 0;
    int start = line->cur, cols = 0;
    // Back from the cursor over what fits beside the cursor's own column, no further than the
    // part shown before began.
    while (start > was) {
        int c = line_char_columns(line->buf[start - 1]);
        if (cols + c > room - 1)
            break;
        cols += c;
        start--;
    }
    // A part that ends before the pane does (the line got shorter) takes in characters from
    // before it, keeping a column for a cursor after the line's end.
    int used = 1;
    for (int i = start; i < line->len && used <= room; i++)
        used += line_char_columns(line->buf[i]);
    while (start > 0 && used + line_char_columns(line->buf[start - 1]) <= room)
        used += line_char_columns(line->buf[--start]);
    int end = start, shown = 0;
    for (; end < line->len && shown < room; end++)
        shown += std::max(line_char_columns(line->buf[end]), 1);
    line_shown.line = line;
    line_shown.start = start;
    line_shown.end = end;
}

// The bottom pane's three rows as the pane's drawn state keeps them: the now-playing line, the
// status line, and the command line (its mode character and characters, byte for byte, with the
// cursor's position) or the report of the last command. A turn that finds them as they were leaves
// the window alone, so a cursor step in a list costs the bottom pane nothing.
static std::vector<std::pair<std::string, int>> cmd_rows(int sel, int w)
{
    std::vector<std::pair<std::string, int>> rows(3);
    rows[0].first = player != nullptr && player->track != nullptr ? player->track->name : "";
    rows[1].first = status_text();
    if (sel) {
        // Only the part of the line in sight: a long line costs a key no more than a short one.
        const struct inputln* line = mode_history()->cmd;
        line_shown_update(line, w);
        rows[2].first.assign(1, cmd_mode == IMODE_SEARCH ? '/' : ':');
        rows[2].first.append(reinterpret_cast<const char*>(line->buf + line_shown.start),
                             static_cast<size_t>(line_shown.end - line_shown.start) *
                                 sizeof(wchar_t));
        rows[2].second = line->cur - line_shown.start;
    } else {
        rows[2].first = feedback;
        rows[2].second = -1;
    }
    return rows;
}

// Draws text from column x in w columns, as text_cells lays it out.
static void cells_draw(WINDOW* win, int y, int x, const std::string& text, int w, attr_t attr,
                       short pair)
{
    if (w <= 0)
        return;
    std::vector<cchar_t> cells;
    text_cells(text.c_str(), w, attr, pair, 0, &cells);
    mvwadd_wchnstr(win, y, x, cells.data(), static_cast<int>(cells.size()));
}

// The bottom pane under names utf8: the same rows as cmd_vis draws, cut and padded by columns, and
// each a row of cells, so that no byte of a name or a message reaches the terminal unchecked.
static void cmd_vis_cells(WINDOW* win, int w, int sel, const std::string& name,
                          const std::string& status)
{
    cells_draw(win, 0, 0, " " + name, w, static_cast<attr_t>(style_attrs[STYLE_NOW_PLAYING]),
               style_pair(STYLE_NOW_PLAYING));
    if (!status.empty())
        cells_draw(win, 1, 0, status, w, static_cast<attr_t>(style_attrs[STYLE_STATUS]),
                   style_pair(STYLE_STATUS)); // the bar spans the whole row
    if (!sel) {
        if (!feedback.empty())
            cells_draw(win, 2, 0, feedback, w - 1, static_cast<attr_t>(style_attrs[STYLE_MESSAGE]),
                       style_pair(STYLE_MESSAGE));
        return;
    }
    mvwaddch(win, 2, 0, cmd_mode == IMODE_SEARCH ? '/' : ':');
    const struct inputln* line = mode_history()->cmd;
    struct inputln shown = *line;
    shown.buf += line_shown.start;
    cells_draw(win, 2, 1, line_bytes(&shown, line_shown.end - line_shown.start), w - 1, 0, 0);

    int x = 1 + text_columns(line_bytes(&shown, line->cur - line_shown.start).c_str());
    x = std::min(x, w - 1);
    std::string at = " ";
    if (line->cur < line->len) {
        char u[4];
        at.assign(u, utf8_encode(static_cast<char32_t>(line->buf[line->cur]), u));
    }
    // A double-width character with one column left shows as a blank.
    int aw = std::min(text_columns(at.c_str()), w - x);
    cells_draw(win, 2, x, at, aw, A_REVERSE, 0);
}

void cmd_vis(struct pane* pane, int sel)
{
    WINDOW* win = pane->win;
    int w = pane->w;

    std::vector<std::pair<std::string, int>> rows = cmd_rows(sel, w);
    struct pane_drawn* drawn = &pane->drawn;
    if (drawn->valid && drawn->sel == sel && drawn->rows == rows)
        return;
    drawn->valid = true;
    drawn->sel = sel;
    drawn->rows = std::move(rows);
    const std::string& name = drawn->rows[0].first;
    const std::string& status = drawn->rows[1].first;

    werase(win);
    if (names_mode == NAMES_UTF8) {
        cmd_vis_cells(win, w, sel, name, status);
        return;
    }
    wmove(win, 0, 0);
    style_on(win, STYLE_NOW_PLAYING);
    wprintw(win, " %-*.*s\n", w - 1, w - 1, name.c_str());
    style_off(win, STYLE_NOW_PLAYING);

    if (!status.empty()) {
        wmove(win, 1, 0);
        style_on(win, STYLE_STATUS);
        // The bar spans the whole row; the cursor then wraps to the next row, which is the pane's.
        wprintw(win, "%-*.*s", w, w, status.c_str());
        style_off(win, STYLE_STATUS);
    }

    if (!sel) {
        if (!feedback.empty()) {
            style_on(win, STYLE_MESSAGE);
            mvwprintw(win, 2, 0, "%.*s", w - 1, feedback.c_str());
            style_off(win, STYLE_MESSAGE);
        }
        return;
    }
    wmove(win, 2, 0);
    waddch(win, cmd_mode == IMODE_SEARCH ? '/' : ':');
    const struct inputln* line = mode_history()->cmd;
    int start = line_shown.start;
    wprintw(win, "%-*.*ls", w - 1, std::min(w - 1, line_shown.end - start), line->buf + start);

    int x = std::min(line->cur - start + 1, w - 1);
    wchar_t at = line->cur < line->len ? line->buf[line->cur] : L' ';
    wattr_on(win, A_REVERSE, nullptr);
    mvwaddch(win, 2, x, at >= 32 && at <= 126 ? static_cast<chtype>(at) : '?');
    wattr_off(win, A_REVERSE, nullptr);
}

char* command_name_generator(const char* text, int reset)
{
    const char* name = command_name_next(text, reset);
    return name != nullptr ? strdup(name) : nullptr;
}

// Offers the listed tracks' names, the same list that a search looks through.
char* track_name_generator(const char* text, int reset)
{
    const char* name = track_name_next(text, reset);
    return name != nullptr ? strdup(name) : nullptr;
}

struct cmd_result usercmd_save(const char*)
{
    data_save();
    return {true, ""};
}

static struct cmd_result usage(const char* name)
{
    for (const struct cmd& c : cmds) {
        if (strcmp(c.name, name) == 0)
            return {false, std::string("Usage: ") + c.usage};
    }
    return {false, ""};
}

struct cmd_result usercmd_set(const char* args)
{
    std::vector<size_t> ends;
    std::vector<std::string> words = cmd_words(args, &ends);
    int id = words.empty() ? -1 : setting_find(words[0].c_str());
    // A text setting takes the rest of the line as it is written; one quoted word is unquoted,
    // so that "" empties it.
    if (id >= 0 && settings[static_cast<size_t>(id)].kind == SETTING_TEXT && words.size() >= 2) {
        std::string rest = std::string(args).substr(ends[0]);
        rest = rest.substr(rest.find_first_not_of(" \t"));
        if (words.size() == 2 && rest[0] == '"')
            rest = words[1];
        bool ok;
        std::string msg = setting_set(words[0].c_str(), rest.c_str(), &ok);
        return {ok, std::move(msg)};
    }
    if (words.size() > 2)
        return usage("set");
    if (words.empty())
        return {true, settings_show()};
    bool ok;
    std::string msg =
        setting_set(words[0].c_str(), words.size() == 2 ? words[1].c_str() : nullptr, &ok);
    return {ok, std::move(msg)};
}

// After `set `: the setting names; after `set NAME `: its values.
static std::vector<std::string> set_complete(const std::vector<std::string>& words)
{
    if (words.size() == 1) {
        std::vector<std::string> names;
        for (const struct setting& s : settings)
            names.emplace_back(s.name);
        return names;
    }
    int id = words.size() == 2 ? setting_find(words[1].c_str()) : -1;
    return id >= 0 ? setting_values(id) : std::vector<std::string>();
}

struct cmd_result usercmd_status(const char* args)
{
    if (strcmp(args, "--json") == 0)
        return {true, status_json()};
    if (*args != '\0')
        return usage("status");
    std::string text = status_lines();
    text.pop_back();
    return {true, std::move(text)};
}

struct cmd_result usercmd_watch(const char* args)
{
    if (*args != '\0')
        return usage("watch");
    return {false, "watch works through the control socket: vorl -c watch"};
}

struct cmd_result usercmd_run(const char* args)
{
    std::vector<size_t> ends;
    std::vector<std::string> words = cmd_words(args, &ends);
    std::vector<std::string> flag(words.begin(), words.begin() + (words.empty() ? 0 : 1));
    std::vector<std::string> paths;
    std::string why;
    bool flagged = !flag.empty() && (flag[0] == "-p" || flag[0] == "-l");
    // The command is the rest of the line as written: the shell reads it, not the word reader.
    std::string command = flagged ? std::string(args).substr(ends[0]) : std::string(args);
    command.erase(0, command.find_first_not_of(" \t"));
    if (command.empty())
        return usage("run");
    if (!flagged)
        flag.clear();
    if (!shell_paths(&flag, &paths, &why))
        return {false, why};
    bool ok = shell_run(command, paths, &why);
    return {ok, why};
}

struct cmd_result usercmd_help(const char* args)
{
    if (*args != '\0')
        return usage("help");
    help_open();
    return {true, ""};
}

struct cmd_result usercmd_filter(const char* args)
{
    track_filter = args;
    tracks_shown_update();
    return {true, ""};
}

// The listed tags' names (queries among them), for a command that takes tags.
static std::vector<std::string> shown_tag_complete(const std::vector<std::string>&)
{
    std::vector<std::string> names;
    for (struct tag* t : tags_shown)
        names.emplace_back(t->fname);
    return names;
}

std::vector<std::string> cmd_words_quoted(const std::string& line, std::string* error)
{
    struct line_words w = line_words_read(line);
    error->clear();
    if (w.open) {
        *error = "Unclosed quote at column " + std::to_string(w.starts.back() + 1);
        return {};
    }
    return std::move(w.words);
}

static std::vector<std::string> query_complete(const std::vector<std::string>& words)
{
    std::vector<std::string> names;
    if (words.size() == 1) {
        for (const auto& q : queries)
            names.push_back(q->name);
    }
    return names;
}

static std::string trimmed(std::string s)
{
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
}

struct cmd_result usercmd_query(const char* args)
{
    std::string line = trimmed(args);
    if (line.empty()) {
        if (queries.empty())
            return {true, "No queries"};
        std::string all;
        for (const auto& q : queries)
            all += (all.empty() ? "" : "; ") + q->name + " = " + q->text;
        return {true, all};
    }
    size_t eq = line.find('=');
    std::string name = trimmed(line.substr(0, eq));
    if (eq == std::string::npos) {
        struct query* q = query_named(name);
        if (q == nullptr)
            return {false, "Unknown query: " + name};
        return {true, "query " + q->name + " = " + q->text};
    }
    std::string error = query_define(name, line.substr(eq + 1));
    if (!error.empty())
        return {false, error};
    tracks_shown_update();
    return {true, ""};
}

struct cmd_result usercmd_unquery(const char* args)
{
    std::string name = trimmed(args);
    if (name.empty())
        return usage("unquery");
    struct query* q = query_named(name);
    if (q == nullptr)
        return {false, "Unknown query: " + name};
    tagrefs_rm(&tags_sel, &q->row);
    tagrefs_rm(&tags_excl, &q->row);
    query_drop(name);
    tracks_shown_update();
    return {true, ""};
}

struct cmd_result usercmd_exclude(const char* args)
{
    std::string error;
    std::vector<std::string> names = cmd_words_quoted(args, &error);
    if (!error.empty())
        return {false, error};
    if (names.empty()) {
        if (tag_index < 0 || tag_index >= static_cast<int>(tags_shown.size()))
            return {false, "No tag to exclude"};
        tag_exclude_toggle(tags_shown[static_cast<size_t>(tag_index)]);
        tracks_shown_update();
        return {true, ""};
    }
    std::vector<struct tag*> found;
    for (const std::string& n : names) {
        struct tag* t = view_tag_named(n);
        if (t == nullptr)
            return {false, "Unknown tag: " + n};
        found.push_back(t);
    }
    for (struct tag* t : found) {
        if (!tagrefs_incl(&tags_excl, t))
            tag_exclude_toggle(t);
    }
    tracks_shown_update();
    return {true, ""};
}

struct cmd_result usercmd_rescan(const char* args)
{
    if (*args != '\0')
        return usage("rescan");
    // The server's database knows only the files it has read: every tag directory whose listing
    // changed is read again by a server whose music directory holds it, so that play-on and
    // Enter find the new files. Once per directory, never the whole database.
    // What the server must read again: the directories whose listing changed.
    struct library_shape before;
    if (player_connected())
        before = library_shape_now();
    bool ok;
    std::string msg = view_rescan(&ok);
    if (!ok || !player_connected())
        return {ok, std::move(msg)};
    for (const std::string& dir : library_changed_dirs(before))
        player_update_local_dir(dir.c_str());
    return {ok, std::move(msg)};
}

// ---- a command for every key ----

static struct cmd_result no_args(const char* name, const char* args)
{
    return *args == '\0' ? cmd_result{true, ""} : usage(name);
}

static struct cmd_result played(int rc)
{
    return {rc == PLAYER_OK, ""};
}

static struct cmd_result usercmd_play(const char* args)
{
    if (*args != '\0')
        return usage("play");
    track_input(CH_ENTER);
    return {true, ""};
}

// The tag named name, as listed or as its directory is called; null when there is none.
static struct tag* tag_named(const std::string& name)
{
    for (struct tag* tag : tags_shown) {
        if (name == tag->name || name == tag->fname)
            return tag;
    }
    return nullptr;
}

// Marks (on) or unmarks the tags args names, or the tag under the cursor; the named tags that
// exist change even when another is unknown, which the result names.
static struct cmd_result marking(const char* args, bool on)
{
    std::vector<std::string> names = cmd_words(args);
    std::vector<struct tag*> which;
    std::string unknown;
    if (names.empty()) {
        if (tag_index >= 0 && static_cast<size_t>(tag_index) < tags_shown.size())
            which.push_back(tags_shown[static_cast<size_t>(tag_index)]);
    }
    for (const std::string& name : names) {
        struct tag* tag = tag_named(name);
        if (tag != nullptr)
            which.push_back(tag);
        else if (unknown.empty())
            unknown = name;
    }
    bool changed = false;
    for (struct tag* tag : which) {
        if (tagrefs_incl(&tags_sel, tag) == (on ? 1 : 0))
            continue;
        if (on)
            tagrefs_add(&tags_sel, tag);
        else
            tagrefs_rm(&tags_sel, tag);
        changed = true;
    }
    if (changed)
        tracks_shown_update();
    if (!unknown.empty())
        return {false, "Unknown tag: " + unknown};
    return {true, ""};
}

static struct cmd_result usercmd_mark(const char* args)
{
    return marking(args, true);
}

static struct cmd_result usercmd_unmark(const char* args)
{
    std::vector<std::string> words = cmd_words(args);
    if (words.size() == 1 && words[0] == "all" && tag_named("all") == nullptr) {
        if (list_len(&tags_sel) == 0)
            return {true, ""};
        while (tags_sel.next != nullptr)
            tagrefs_rm(&tags_sel, entry_of<struct tag_ref>(tags_sel.next)->tag);
        tracks_shown_update();
        return {true, ""};
    }
    return marking(args, false);
}

static struct cmd_result usercmd_toggle(const char* args)
{
    if (*args != '\0')
        return usage("toggle");
    tag_input(CH_SPACE);
    return {true, ""};
}

static struct cmd_result usercmd_pause(const char* args)
{
    return *args != '\0' ? usage("pause") : played(player_toggle_pause());
}

static struct cmd_result usercmd_next(const char* args)
{
    return *args != '\0' ? usage("next") : played(player_next());
}

static struct cmd_result usercmd_prev(const char* args)
{
    return *args != '\0' ? usage("prev") : played(player_prev());
}

static struct cmd_result usercmd_restart(const char* args)
{
    return *args != '\0' ? usage("restart") : played(player_seek(0));
}

static struct cmd_result usercmd_volume(const char* args)
{
    std::string a = args;
    bool relative = !a.empty() && (a[0] == '+' || a[0] == '-');
    std::string digits = relative ? a.substr(1) : a;
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return usage("volume");
    int n = std::atoi(digits.c_str());
    int v = player != nullptr ? player->volume : 0;
    int to = !relative ? n : a[0] == '+' ? v + n : v - n;
    if (!relative && n > 100)
        return usage("volume");
    return played(player_set_volume(static_cast<unsigned int>(std::clamp(to, 0, 100))));
}

static void select_pane(struct pane* pane)
{
    if (help_shown())
        help_close();
    pane_sel = pane;
}

static struct cmd_result usercmd_select(const char* args)
{
    std::string a = args;
    if (a == "tags")
        select_pane(&pane_left);
    else if (a == "tracks")
        select_pane(&pane_right);
    else if (a == "none")
        select_pane(nullptr);
    else if (a == "other")
        select_pane(pane_sel == &pane_left ? &pane_right : &pane_left);
    else
        return usage("select");
    return {true, ""};
}

static std::vector<std::string> select_complete(const std::vector<std::string>& words)
{
    if (words.size() != 1)
        return {};
    return {"tags", "tracks", "none", "other"};
}

// The pane a cursor command moves in: the selected list pane or help screen, else the one the
// command line was opened from.
static struct pane* motion_pane(void)
{
    for (struct pane* p : {pane_sel, cmd_opener}) {
        if (p == &pane_left || p == &pane_right || (p == &pane_help && help_shown()))
            return p;
    }
    return nullptr;
}

// The motion key's effect in the pane the cursor commands move in.
static struct cmd_result motion(const char* name, const char* args, wint_t key)
{
    if (*args != '\0')
        return usage(name);
    struct pane* p = motion_pane();
    if (p == nullptr)
        return {false, "No pane selected"};
    p->handle(key);
    return {true, ""};
}

static struct cmd_result usercmd_up(const char* args)
{
    return motion("up", args, KEY_UP);
}

static struct cmd_result usercmd_down(const char* args)
{
    return motion("down", args, KEY_DOWN);
}

static struct cmd_result usercmd_pageup(const char* args)
{
    return motion("pageup", args, KEY_PPAGE);
}

static struct cmd_result usercmd_pagedown(const char* args)
{
    return motion("pagedown", args, KEY_NPAGE);
}

static struct cmd_result usercmd_top(const char* args)
{
    return motion("top", args, KEY_HOME);
}

static struct cmd_result usercmd_bottom(const char* args)
{
    return motion("bottom", args, KEY_END);
}

static struct cmd_result usercmd_close(const char* args)
{
    struct cmd_result r = no_args("close", args);
    if (r.ok)
        help_close();
    return r;
}

static struct cmd_result usercmd_search(const char* args)
{
    if (*args == '\0') {
        cmd_open(IMODE_SEARCH);
        return {true, ""};
    }
    std::string before = feedback;
    feedback.clear();
    search_tracks(args);
    if (!feedback.empty()) {
        std::string msg = std::move(feedback);
        feedback = before;
        return {false, msg};
    }
    feedback = before;
    return {true, ""};
}

static struct cmd_result usercmd_quit(const char* args)
{
    struct cmd_result r = no_args("quit", args);
    if (r.ok)
        quit = 1;
    return r;
}

// ---- bindings ----

// The place and the key that words name from their start ([WHERE] KEY); *used is how many words
// they take. A failure's result names the word that is wrong.
static struct cmd_result bind_target(const std::vector<std::string>& words, const char* name,
                                     int* where, wint_t* code, size_t* used)
{
    size_t at = 0;
    *where = KEYS_GLOBAL;
    if (!words.empty() && keys_where_find(words[0]) >= 0) {
        *where = keys_where_find(words[0]);
        at = 1;
    }
    if (at >= words.size())
        return usage(name);
    if (!key_from_name(words[at], code))
        return {false, "Unknown key: " + words[at]};
    *used = at + 1;
    return {true, ""};
}

// Every binding that differs from the table, as the lines that make it, "; "-separated.
static std::string bindings_list(void)
{
    std::string out;
    for (const struct key_override& b : key_overrides()) {
        std::string where = b.where == KEYS_GLOBAL ? "" : std::string(keys_where_word(b.where)) + " ";
        std::string line = b.command.empty()
                               ? "unbind " + where + key_name(b.code)
                               : "bind " + where + key_name(b.code) + " " + b.command;
        out += (out.empty() ? "" : "; ") + line;
    }
    return out.empty() ? "No bindings differ from the defaults" : out;
}

static struct cmd_result usercmd_bind(const char* args)
{
    std::vector<std::string> words = cmd_words(args);
    if (words.empty())
        return {true, bindings_list()};
    int where;
    wint_t code;
    size_t used;
    struct cmd_result r = bind_target(words, "bind", &where, &code, &used);
    if (!r.ok)
        return r;
    if (used >= words.size())
        return usage("bind");
    // The command is the rest of the line as written, after the words of the place and key.
    std::vector<size_t> ends;
    cmd_words(args, &ends);
    std::string rest = std::string(args).substr(ends[used - 1]);
    rest.erase(0, rest.find_first_not_of(" \t"));
    std::string word = words[used];
    if (std::none_of(cmds.begin(), cmds.end(),
                     [&](const struct cmd& c) { return word == c.name; }))
        return {false, "Unknown command: " + word};
    key_bind(where, code, rest);
    return {true, ""};
}

static struct cmd_result usercmd_unbind(const char* args)
{
    std::vector<std::string> words = cmd_words(args);
    int where;
    wint_t code;
    size_t used;
    struct cmd_result r = bind_target(words, "unbind", &where, &code, &used);
    if (!r.ok)
        return r;
    if (used != words.size())
        return usage("unbind");
    key_bind(where, code, "");
    return {true, ""};
}

// After `bind ` or `unbind `: the places and the named keys; after `bind [WHERE] KEY `: the
// commands.
static std::vector<std::string> bind_complete(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    size_t at = words.size() > 1 && keys_where_find(words[1]) >= 0 ? 2 : 1;
    if (words.size() == at) {
        if (at == 1) {
            for (int where : {KEYS_GLOBAL, KEYS_TAGS, KEYS_TRACKS, KEYS_HELP})
                out.emplace_back(keys_where_word(where));
        }
        for (const struct key_binding& k : key_bindings) {
            std::string name = key_name(k.code);
            if (k.where != KEYS_CMDLINE && std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        }
    } else if (words.size() == at + 1 && words[0] == "bind") {
        for (const struct cmd& c : cmds)
            out.emplace_back(c.name);
    }
    return out;
}

// After `mark ` or `unmark `: the tags' names.
static std::vector<std::string> mark_complete(const std::vector<std::string>&)
{
    std::vector<std::string> out;
    for (const struct tag* tag : tags_shown)
        out.emplace_back(tag->name);
    return out;
}

// ---- colours ----

const char* const colour_names[] = {"black", "red",     "green", "yellow",
                                    "blue",  "magenta", "cyan",  "white"};
const struct {
    const char* name;
    attr_t attr;
} attribute_names[] = {{"bold", A_BOLD},     {"underline", A_UNDERLINE}, {"reverse", A_REVERSE},
                       {"dim", A_DIM},       {"italic", A_ITALIC},       {"normal", 0}};

// The colour word names (-1 for default) in *colour; false when it names none. *why says why a
// number is out of the terminal's reach.
static bool colour_parse(const std::string& word, int* colour, std::string* why)
{
    if (word == "default") {
        *colour = -1;
        return true;
    }
    std::string name = word.compare(0, 6, "bright") == 0 ? word.substr(6) : word;
    for (int i = 0; i < 8; i++) {
        if (name == colour_names[i]) {
            *colour = name.size() == word.size() ? i : i + 8;
            break;
        }
        if (i == 7) {
            if (word.empty() || word.size() > 3 ||
                word.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(word.c_str()) > 255)
                return false;
            *colour = std::atoi(word.c_str());
        }
    }
    // Without colours nothing is drawn in one, so any colour will do.
    if (styles_coloured() && *colour >= COLORS) {
        *why = "The terminal has " + std::to_string(COLORS) + " colours, not " + word;
        return false;
    }
    return true;
}

static struct cmd_result usercmd_color(const char* args)
{
    std::vector<std::string> words = cmd_words(args);
    if (words.size() < 2)
        return usage("color");
    int style = style_find(words[0].c_str());
    if (style < 0)
        return {false, "Unknown element: " + words[0]};
    int fg, bg;
    style_colours(style, &fg, &bg);
    std::string why;
    if (!colour_parse(words[1], &fg, &why))
        return {false, why.empty() ? "Unknown colour: " + words[1] : why};
    size_t at = 2;
    if (at < words.size() && colour_parse(words[at], &bg, &why))
        at++;
    if (!why.empty())
        return {false, why};
    int attr = style_attrs[style];
    bool attr_given = at < words.size();
    if (attr_given)
        attr = 0;
    for (; at < words.size(); at++) {
        auto a = std::find_if(std::begin(attribute_names), std::end(attribute_names),
                              [&](const auto& n) { return words[at] == n.name; });
        if (a == std::end(attribute_names))
            return {false, "Unknown attribute: " + words[at]};
        attr |= static_cast<int>(a->attr);
    }
    style_set(style, fg, bg, attr, attr_given);
    return {true, ""};
}

// After `color `: the elements; then the colours, then also the attributes.
static std::vector<std::string> color_complete(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    if (words.size() == 1) {
        for (int id = 1; id < STYLE_COUNT; id++)
            out.emplace_back(style_rows[id].name);
        return out;
    }
    if (words.size() <= 3) {
        out.emplace_back("default");
        for (const char* c : colour_names)
            out.emplace_back(c);
        for (const char* c : colour_names)
            out.push_back(std::string("bright") + c);
    }
    if (words.size() >= 3) {
        for (const auto& a : attribute_names)
            out.emplace_back(a.name);
    }
    return out;
}

// The tag edits: the words to the edit, its answer back.
struct cmd_result usercmd_tag(const char* args)
{
    struct edit_answer a = edit_tag(cmd_words(args));
    return {a.ok, std::move(a.msg)};
}

struct cmd_result usercmd_untag(const char* args)
{
    struct edit_answer a = edit_untag(cmd_words(args));
    return {a.ok, std::move(a.msg)};
}

struct cmd_result usercmd_mvtag(const char* args)
{
    struct edit_answer a = edit_mvtag(cmd_words(args));
    return {a.ok, std::move(a.msg)};
}

struct cmd_result usercmd_undo(const char* args)
{
    if (*args != '\0')
        return usage("undo");
    struct edit_answer a = edit_undo();
    return {a.ok, std::move(a.msg)};
}

struct cmd_result usercmd_seek(const char* args)
{
    int r = player_seek_to(args);
    if (r < 0)
        return usage("seek");
    if (r == PLAYER_ERR)
        return {false, player->msg != nullptr ? player->msg : "Seeking failed"};
    return {true, ""};
}

} // namespace vorl
