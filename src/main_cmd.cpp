// The bottom pane: the now-playing line, the status line, and the command line with its execute
// and search modes, each with its own history and completion generator.
#include "main.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "history.h"
#include "player.h"
#include "util.h"

namespace vorl {

int cmd_mode;
completion_generator completion;
const struct cmd cmds[1] = {{"save", usercmd_save}};

namespace {

enum {
    CH_TAB = 9,
    CH_ENTER = 10,
    CH_CTRL_W = 23,
    CH_ESCAPE = 27,
    // Terminals send DEL or Ctrl-H for Backspace; keypad translation only covers the one that the
    // terminal description names, so both raw codes are taken as Backspace too.
    CH_CTRL_H = 8,
    CH_DEL = 127,
};

// The report of the last submitted command or search. Shown on row 2 while the command line is
// closed; the loop drops it on the next key (cmd_feedback_clear).
std::string feedback;

// The distinct names that one Tab found, in the order they came. They lie end to end in one
// buffer, and repeats are found through an open-addressed table whose slots carry part of each
// name's hash: a name costs one hash and mostly one probe, and no allocation of its own.
class match_list {
  public:
    // Adds name unless an equal one is listed; returns whether it was added.
    bool add(std::string_view name)
    {
        if (2 * (entries.size() + 1) > slots.size())
            grow();
        size_t h = std::hash<std::string_view>{}(name);
        uint64_t high = slot_tag(h);
        size_t mask = slots.size() - 1;
        size_t i = h & mask;
        for (; slots[i] != 0; i = (i + 1) & mask) {
            if ((slots[i] & ~index_mask) == high && (*this)[(slots[i] & index_mask) - 1] == name)
                return false;
        }
        entries.push_back({bytes.size(), name.size(), h});
        slots[i] = high | entries.size();
        bytes.append(name);
        return true;
    }
    size_t size() const
    {
        return entries.size();
    }
    std::string_view operator[](size_t i) const
    {
        return std::string_view(bytes.data() + entries[i].start, entries[i].len);
    }

  private:
    struct entry {
        size_t start, len, hash;
    };
    // A slot: 0 when free, else the top half of the name's hash and, below it, the entry's index
    // plus one.
    static constexpr uint64_t index_mask = 0xffffffffu;
    std::string bytes;
    std::vector<entry> entries;
    std::vector<uint64_t> slots;

    static uint64_t slot_tag(size_t hash)
    {
        return static_cast<uint64_t>(hash) & ~index_mask;
    }

    void grow(void)
    {
        ASSERT(entries.size() < index_mask);
        std::vector<uint64_t> bigger(std::max<size_t>(64, 2 * slots.size()), 0);
        size_t mask = bigger.size() - 1;
        for (size_t k = 0; k < entries.size(); k++) {
            size_t i = entries[k].hash & mask;
            while (bigger[i] != 0)
                i = (i + 1) & mask;
            bigger[i] = slot_tag(entries[k].hash) | (k + 1);
        }
        slots = std::move(bigger);
    }
};

// Tab cycling through several matches. Valid only while the same line is completed again with
// the cursor where the last Tab left it; any other key ends it.
struct tab_cycle {
    struct inputln* line; // null: no cycle
    int mode;
    int cur;            // the cursor the last Tab left
    size_t textlen;     // length of the text that was completed
    int inserted;       // characters the last Tab inserted after that text
    match_list matches; // in the generator's order, without repeats
    size_t next;        // the match the next Tab offers
} tab;

struct history* mode_history(void)
{
    return cmd_mode == IMODE_EXECUTE ? &command_history : &search_history;
}

// The line's first n characters as bytes. Only printable ASCII gets into a line from the keyboard;
// anything else stands as '?' so that it can never match or run by accident.
std::string line_bytes(const struct inputln* line, int n)
{
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        wchar_t c = line->buf[i];
        out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
    }
    return out;
}

void line_insert(struct inputln* line, std::string_view text)
{
    for (char c : text)
        inputln_addch(line, static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_nocase(const char* hay, const std::string& needle)
{
    size_t n = strlen(hay);
    if (needle.size() > n)
        return false;
    for (size_t i = 0; i + needle.size() <= n; i++) {
        size_t j = 0;
        while (j < needle.size() && ascii_lower(hay[i + j]) == ascii_lower(needle[j]))
            j++;
        if (j == needle.size())
            return true;
    }
    return false;
}

void run_command(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return;
    size_t end = text.find_first_of(" \t", start);
    std::string name = text.substr(start, end == std::string::npos ? end : end - start);
    std::string args;
    if (end != std::string::npos) {
        size_t a = text.find_first_not_of(" \t", end);
        if (a != std::string::npos)
            args = text.substr(a, text.find_last_not_of(" \t") + 1 - a);
    }
    for (const struct cmd& c : cmds) {
        if (name == c.name) {
            if (c.func(args.c_str()) == 0)
                feedback = "Command failed: " + name;
            return;
        }
    }
    feedback = "Unknown command: " + name;
}

// Moves the track cursor to the next listed track after it, wrapping round, whose name holds text.
void search_tracks(const std::string& text)
{
    if (text.empty())
        return;
    int n = static_cast<int>(tracks_shown.size());
    int from = track_index >= 0 && track_index < n ? track_index : n - 1;
    for (int k = 1; k <= n; k++) {
        int i = (from + k) % n;
        if (contains_nocase(tracks_shown[static_cast<size_t>(i)]->name, text)) {
            track_index = i;
            pane_sel = &pane_right;
            return;
        }
    }
    feedback = "Not found: " + text;
}

void tab_reset(void)
{
    tab.line = nullptr;
    tab.matches = match_list();
}

void complete(struct inputln* line)
{
    if (tab.line == line && tab.mode == cmd_mode && tab.cur == line->cur) {
        inputln_del(line, tab.inserted);
        std::string_view match = tab.matches[tab.next];
        line_insert(line, match.substr(tab.textlen));
        tab.inserted = static_cast<int>(match.size() - tab.textlen);
        tab.next = (tab.next + 1) % tab.matches.size();
        tab.cur = line->cur;
        return;
    }
    tab_reset();

    std::string text = line_bytes(line, line->cur);
    // A command name is the first word: once a blank is typed, the arguments are not completed.
    if (cmd_mode == IMODE_EXECUTE && text.find_first_of(" \t") != std::string::npos)
        return;
    match_list matches;
    for (char* m = completion(text.c_str(), 1); m != nullptr; m = completion(text.c_str(), 0)) {
        matches.add(m);
        free(m);
    }
    if (matches.size() == 0)
        return;

    std::string_view first = matches[0];
    size_t common = first.size();
    for (size_t k = 1; k < matches.size(); k++) {
        std::string_view m = matches[k];
        size_t i = text.size();
        while (i < common && i < m.size() && m[i] == first[i])
            i++;
        common = i;
    }
    line_insert(line, first.substr(text.size(), common - text.size()));
    if (matches.size() == 1)
        return;
    tab.line = line;
    tab.mode = cmd_mode;
    tab.cur = line->cur;
    tab.textlen = text.size();
    tab.inserted = static_cast<int>(common - text.size());
    tab.matches = std::move(matches);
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

void cmd_feedback_clear(void)
{
    feedback.clear();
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
    if (c != CH_TAB && c != 0)
        tab_reset();

    switch (c) {
    case CH_ENTER: {
        std::string text = line_bytes(line, line->len);
        history_submit(history);
        pane_sel = nullptr;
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

// Everything the bottom pane shows. A turn that finds it as it was leaves the window alone, so a
// cursor step in a list costs the bottom pane nothing.
struct cmd_view {
    WINDOW* win = nullptr;
    unsigned long layout = 0;
    int w = -1, sel = -1;
    std::string name;
    std::string status;
    std::string feedback;
    int mode = -1;
    std::wstring line;
    int cur = -1;

    bool operator==(const cmd_view&) const = default;
};

static std::string status_text(void)
{
    char* status = nullptr;
    if (player != nullptr && player->time_pos != 0) {
        status = appendstrf(status, "%c ", player->state == PLAYER_STATE_PLAYING ? '>' : '|');
        status = appendstrf(status, "%s / ", timestr(player->time_pos));
        status = appendstrf(status, "%s", timestr(player->time_end));
        if (player->volume >= 0)
            status = appendstrf(status, " - vol: %u%%", static_cast<unsigned int>(player->volume));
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

void cmd_vis(struct pane* pane, int sel)
{
    WINDOW* win = pane->win;
    int w = pane->w;

    cmd_view view;
    view.win = win;
    view.layout = pane_layouts;
    view.w = w;
    view.sel = sel;
    view.name = player != nullptr && player->track != nullptr ? player->track->name : "";
    view.status = status_text();
    if (sel) {
        const struct inputln* line = mode_history()->cmd;
        view.mode = cmd_mode;
        view.line.assign(line->buf, static_cast<size_t>(line->len));
        view.cur = line->cur;
    } else {
        view.feedback = feedback;
    }
    static cmd_view drawn;
    if (view == drawn)
        return;
    drawn = view;

    werase(win);
    wmove(win, 0, 0);
    style_on(win, STYLE_TITLE);
    wprintw(win, " %-*.*s\n", w - 1, w - 1, view.name.c_str());
    style_off(win, STYLE_TITLE);

    if (!view.status.empty()) {
        wmove(win, 1, 0);
        wattr_on(win, A_REVERSE, nullptr);
        wprintw(win, "%-*.*s\n", w - 1, w - 1, view.status.c_str());
        wattr_off(win, A_REVERSE, nullptr);
    }

    if (!sel) {
        if (!feedback.empty())
            mvwprintw(win, 2, 0, "%.*s", w - 1, feedback.c_str());
        return;
    }
    wmove(win, 2, 0);
    waddch(win, cmd_mode == IMODE_SEARCH ? '/' : ':');
    const struct inputln* line = mode_history()->cmd;
    wprintw(win, "%-*.*ls", w - 1, w - 1, line->buf);

    int x = line->cur + 1 > w - 1 ? w - 1 : line->cur + 1;
    wchar_t at = line->cur < line->len ? line->buf[line->cur] : L' ';
    wattr_on(win, A_REVERSE, nullptr);
    mvwaddch(win, 2, x, at >= 32 && at <= 126 ? static_cast<chtype>(at) : '?');
    wattr_off(win, A_REVERSE, nullptr);
}

char* command_name_generator(const char* text, int reset)
{
    static int index;
    static int prefixlen;
    if (reset) {
        index = 0;
        prefixlen = static_cast<int>(strlen(text));
    }
    while (index < static_cast<int>(std::size(cmds))) {
        const char* name = cmds[index].name;
        index++;
        if (strncmp(name, text, static_cast<size_t>(prefixlen)) == 0)
            return strdup(name);
    }
    return nullptr;
}

// Offers the listed tracks' names, the same list that a search looks through.
char* track_name_generator(const char* text, int reset)
{
    static size_t pos;
    static int prefixlen;
    if (reset) {
        pos = 0;
        prefixlen = static_cast<int>(strlen(text));
    }
    while (pos < tracks_shown.size()) {
        const char* name = tracks_shown[pos]->name;
        pos++;
        if (strncmp(name, text, static_cast<size_t>(prefixlen)) == 0)
            return strdup(name);
    }
    return nullptr;
}

int usercmd_save(const char*)
{
    data_save();
    return 1;
}

} // namespace vorl
