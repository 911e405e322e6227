// SPDX-License-Identifier: GPL-2.0-or-later
#include "cmdline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cmd.h"
#include "history.h"
#include "main_columns.h"
#include "main_help.h"
#include "main_keys.h"
#include "main_track.h"
#include "names.h"
#include "settings.h"
#include "util.h"
#include "view.h"

namespace vorl {

struct history* cmdline_history(void)
{
    return cmd_mode == IMODE_EXECUTE ? &command_history : &search_history;
}

std::string cmdline_bytes(const struct inputln* line, int n)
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

namespace {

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
};

// Where a walk over names stands between calls: the next entry, and the length of the text.
struct name_walk {
    size_t pos;
    size_t prefixlen;
};

// The command line's state, one record, which cmdline_reset puts back as at start.
struct cmdline_state {
    int mode;                        // IMODE_*
    completion_generator completion; // the generator of the mode of the last key
    struct pane* opener;             // the pane selected when the line last opened
    // The report of the last submitted command or search. Shown on row 2 while the command line
    // is closed; the loop drops it on the next key (cmd_feedback_clear).
    std::string feedback;
    struct tab_cycle tab;
    // The candidates for the command's argument that Tab completes, while it completes one: the
    // command's completer gives them when a completion begins.
    std::vector<std::string> arg_names;
    bool completing_arg;
    struct name_walk command_walk, track_walk, arg_walk;
    std::string title; // the track walk's last title, while details are shown
} now;

struct tab_cycle& tab = now.tab;
std::vector<std::string>& arg_names = now.arg_names;
bool& completing_arg = now.completing_arg;
std::string& feedback = now.feedback;

// The next command name that begins with text, after the one given last (from the first with
// reset); null when none is left. The name is the table's own; command_name_generator copies it.
const char* command_name_next(const char* text, int reset)
{
    struct name_walk& w = now.command_walk;
    if (reset)
        w = {0, strlen(text)};
    while (w.pos < cmds.size()) {
        const char* name = cmds[w.pos].name;
        w.pos++;
        if (strncmp(name, text, w.prefixlen) == 0)
            return name;
    }
    return nullptr;
}

// The same over the listed tracks, the list a search looks through; the name is the track's own.
const char* track_name_next(const char* text, int reset)
{
    struct name_walk& w = now.track_walk;
    if (reset)
        w = {0, strlen(text)};
    struct track* const* list = tracks_shown.data();
    size_t n = tracks_shown.size();
    // With details shown, the titles are what the rows name.
    bool titles = columns_detailed();
    while (w.pos < n) {
        name_prefetch(list, n, w.pos);
        const char* name = list[w.pos]->name;
        if (titles) {
            now.title = column_text(list[w.pos], COL_TITLE);
            name = now.title.c_str();
        }
        w.pos++;
        // Most names part from the text at its first byte.
        if (w.prefixlen == 0 || (name[0] == text[0] && strncmp(name, text, w.prefixlen) == 0))
            return name;
    }
    return nullptr;
}

// The same over arg_names.
const char* arg_name_next(const char* text, int reset)
{
    struct name_walk& w = now.arg_walk;
    if (reset)
        w = {0, strlen(text)};
    while (w.pos < arg_names.size()) {
        const std::string& name = arg_names[w.pos++];
        if (name.compare(0, w.prefixlen, text) == 0)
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
    struct cmd_words_read_t w = cmd_words_read(text);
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
    return "\"" + cmd_word_escaped(std::string(name)) + (whole ? "\"" : "");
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
    return arg_written(name, tab.quoted || cmd_word_needs_quotes(std::string(name)), true);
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

    std::string text = cmdline_bytes(line, line->cur);
    // After the command word, the word before the cursor is one of the command's arguments. Its
    // names are matched as the commands read them, and Tab writes over what was typed.
    completing_arg = false;
    struct arg_typed arg {};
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
    bool quotes = completing_arg && cmd_word_needs_quotes(first);
    for (const char* m = mode_name_next(text.c_str(), 0); m != nullptr;
         m = mode_name_next(text.c_str(), 0)) {
        // Every match begins with text; a shorter one stops the loop at its terminating zero.
        size_t i = text.size();
        while (i < common && m[i] == first[i])
            i++;
        common = i;
        several = several || strcmp(m, first) != 0;
        quotes = quotes || (completing_arg && cmd_word_needs_quotes(m));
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

int& cmd_mode = now.mode;
completion_generator& completion = now.completion;
struct pane*& cmd_opener = now.opener;

void cmdline_reset(void)
{
    now = {};
}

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
    // A report of several lines (status) has one row: its lines side by side.
    feedback.clear();
    for (char ch : text) {
        if (ch == '\n')
            feedback += "; ";
        else
            feedback += ch;
    }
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
        std::string text = cmdline_bytes(line, line->len);
        history_submit(history);
        pane_sel = cmd_closed_selects();
        if (cmd_mode == IMODE_EXECUTE)
            cmd_feedback_set(cmd_exec(text).msg);
        else if (!is_blank_line(text))
            feedback = cmdline_search(text);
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

std::string cmdline_search(const std::string& text)
{
    if (text.empty())
        return "";
    size_t n = tracks_shown.size();
    size_t from = track_cursor.index >= 0 && static_cast<size_t>(track_cursor.index) < n
                      ? static_cast<size_t>(track_cursor.index)
                      : n - 1;
    struct name_needle needle;
    name_needle_set(&needle, text);
    struct track* const* list = tracks_shown.data();
    // With details shown the search looks through the columns, as the filter does.
    std::vector<wchar_t> folded(text.size() + 1);
    size_t nf = text_fold_into(text.c_str(), folded.data(), folded.size());
    bool by_columns = columns_detailed();
    // After the cursor to the end, then from the start to the cursor.
    auto look = [&](size_t a, size_t b) {
        size_t i = a;
        if (by_columns) {
            while (i < b && !columns_show(list[i], folded.data(), nf))
                i++;
        } else {
            i = names_find(list, nullptr, a, b, &needle);
        }
        if (i == b)
            return false;
        track_cursor.index = static_cast<int>(i);
        pane_sel = &pane_right;
        return true;
    };
    if (n > 0 && (look(from + 1, n) || look(0, from + 1)))
        return "";
    return "Not found: " + text;
}

const std::string& cmd_feedback(void)
{
    return feedback;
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

} // namespace vorl
