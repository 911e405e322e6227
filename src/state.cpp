// SPDX-License-Identifier: GPL-2.0-or-later
// The state files: their format, reading them warily, and writing them by rename.
#include "state.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history.h"
#include "library.h"
#include "query.h"
#include "settings.h"
#include "tag.h"
#include "track.h"
#include "view.h"
#include "util.h"

namespace vorl {

namespace {

constexpr char state_header[] = "vorl state 1";
constexpr char history_file[] = "history";

// Whether the file of the histories could not be read at start: then it is left as it is until
// this run has lines of its own to keep.
// The lines read at start, as the file had them: at the end, what this run adds is what it lists
// beyond them.
std::vector<struct state_item> history_read;

bool key_ok(const std::string& key)
{
    if (key.empty())
        return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return false;
    }
    return true;
}

std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

// The text that escape made, or false for an escape it does not make or a control byte.
bool unescape(const std::string& in, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); i++) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 32 || c == 127)
            return false;
        if (c != '\\') {
            out->push_back(static_cast<char>(c));
            continue;
        }
        if (++i == in.size())
            return false;
        if (in[i] == '\\')
            out->push_back('\\');
        else if (in[i] == 'n')
            out->push_back('\n');
        else if (in[i] == 'r')
            out->push_back('\r');
        else
            return false;
    }
    return true;
}

// Makes dir and its missing parents, the last ones mode 0700.
bool dir_make(const std::string& dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !dir_make(dir.substr(0, slash)))
        return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string& data)
{
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string state_dir(void)
{
    const char* xdg = getenv("XDG_STATE_HOME");
    // A relative path is not a base directory, as for the other XDG variables.
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/vorl";
    const char* home = getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.local/state/vorl";
    return "";
}

bool state_read(const char* name, std::vector<struct state_item>* items, std::string* why)
{
    items->clear();
    std::string dir = state_dir();
    if (dir.empty())
        return true;
    std::string path = dir + "/" + name;
    std::string shown = escaped(path.c_str());
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        *why = "cannot read " + shown + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    std::string data;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<size_t>(st.st_size) <= state_size_max;
    if (ok) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() <= state_size_max)
            data.append(buf, static_cast<size_t>(n));
        ok = n == 0 && data.size() <= state_size_max;
    }
    close(fd);
    if (!ok) {
        *why = "cannot read " + shown + ": not a regular file of at most 1 MiB";
        return false;
    }
    size_t at = 0;
    for (int n = 1; at < data.size(); n++) {
        size_t end = data.find('\n', at);
        if (end == std::string::npos) {
            *why = shown + " is cut short at line " + std::to_string(n);
            return false;
        }
        std::string line = data.substr(at, end - at);
        at = end + 1;
        if (n == 1) {
            if (line != state_header) {
                *why = shown + " is not a state file of vorl";
                return false;
            }
            continue;
        }
        size_t blank = line.find(' ');
        struct state_item item;
        item.key = line.substr(0, blank);
        if (!key_ok(item.key) ||
            !unescape(blank == std::string::npos ? "" : line.substr(blank + 1), &item.text) ||
            item.text.find('\0') != std::string::npos) {
            *why = shown + " line " + std::to_string(n) + " is not understood";
            items->clear();
            return false;
        }
        items->push_back(std::move(item));
    }
    if (data.empty()) {
        *why = shown + " is empty";
        return false;
    }
    return true;
}

bool state_write(const char* name, const std::vector<struct state_item>& items, std::string* why)
{
    std::string dir = state_dir();
    if (dir.empty()) {
        *why = "no place for " + std::string(name) + ": neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    std::string shown = escaped((dir + "/" + name).c_str());
    if (!dir_make(dir)) {
        *why = "cannot write " + shown + ": " + strerror(errno);
        return false;
    }
    std::string data = std::string(state_header) + "\n";
    for (const struct state_item& item : items) {
        ASSERT(key_ok(item.key));
        data += item.key + " " + escape(item.text) + "\n";
    }
    std::string tmp = dir + "/." + name + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        *why = "cannot write " + shown + ": " + strerror(errno);
        return false;
    }
    // Written out and on the disk before it takes the old file's name.
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, data) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        *why = "cannot write " + shown + ": " + strerror(err != 0 ? err : EIO);
    }
    return ok;
}

// ---- the histories ----

namespace {

const struct {
    const char* key;
    struct history* h;
} kept_histories[] = {{"command", &command_history}, {"search", &search_history}};

std::string line_utf8(const struct inputln* line)
{
    std::string out;
    for (int i = 0; i < line->len; i++) {
        char u[4];
        out.append(u, utf8_encode(static_cast<char32_t>(line->buf[i]), u));
    }
    return out;
}

// Lists text as the history's newest line, as if it had been typed and submitted.
void history_put(struct history* h, const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_decode(text.data() + i, text.size() - i, &c);
        inputln_addch(h->cmd, static_cast<wchar_t>(c));
    }
    h->cmd->cur = h->cmd->len;
    history_submit(h);
}

} // namespace

std::string state_history_load(void)
{
    std::vector<struct state_item> items;
    std::string why;
    if (!state_read(history_file, &items, &why))
        return "History not read: " + why;
    history_read = items;
    for (const struct state_item& item : items) {
        for (const auto& k : kept_histories) {
            if (item.key == k.key)
                history_put(k.h, item.text);
        }
    }
    return "";
}

std::string state_history_save(void)
{
    // This run's lines: those listed now less the ones read at start, text for text, so that a
    // line typed again counts as new and one only recalled does not.
    std::vector<struct state_item> ours;
    for (const auto& k : kept_histories) {
        std::vector<std::string> read;
        for (const struct state_item& item : history_read) {
            if (item.key == k.key)
                read.push_back(item.text);
        }
        // Newest first, the first the fresh query line; the file has them oldest first.
        std::vector<std::string> lines;
        for (struct link* l = k.h->list.next; l != nullptr; l = l->next) {
            struct inputln* line = entry_of<struct inputln>(l);
            if (line != k.h->query && line->len > 0)
                lines.push_back(line_utf8(line));
        }
        for (auto t = lines.rbegin(); t != lines.rend(); ++t) {
            auto was = std::find(read.begin(), read.end(), *t);
            if (was != read.end())
                read.erase(was);
            else
                ours.push_back({k.key, *t});
        }
    }
    if (ours.empty())
        return ""; // the file holds every line already, or was left alone
    // Another run may have ended since this one read the file: its lines stay, older than ours.
    std::vector<struct state_item> items, now;
    std::string why;
    if (state_read(history_file, &now, &why))
        items = now;
    items.insert(items.end(), ours.begin(), ours.end());
    // Each history bounded as it is kept in a run: its newest lines.
    std::vector<struct state_item> kept;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        auto same_key = [&](const struct state_item& i) { return i.key == it->key; };
        if (std::count_if(kept.begin(), kept.end(), same_key) < HISTORY_MAX)
            kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    if (!state_write(history_file, kept, &why))
        return "History not kept: " + why;
    history_read = kept;
    return "";
}

// ---- the remembered session ----

namespace {

constexpr char session_file[] = "session";
bool session_loaded;

} // namespace

std::string state_session_load(void)
{
    std::vector<struct state_item> items;
    std::string why;
    session_loaded = true;
    if (!state_read(session_file, &items, &why))
        return "Session not restored: " + why;
    auto tag_called = [](const std::string& fname) -> struct tag* {
        for (struct tag* tag : tags_shown) {
            if (fname == tag->fname)
                return tag;
        }
        return nullptr;
    };
    // The saved queries first, so that a marked one is there to be marked; one that names a tag
    // that is gone is dropped, as such a tag is.
    bool defined = false;
    for (const struct state_item& item : items) {
        size_t eq = item.text.find(" = ");
        if (item.key == "query" && eq != std::string::npos)
            defined |= query_define(item.text.substr(0, eq), item.text.substr(eq + 3)).empty();
    }
    if (defined)
        view_refresh();
    std::string cursor_tag, cursor_track;
    for (const struct state_item& item : items) {
        if (item.key == "mark") {
            if (struct tag* tag = tag_called(item.text))
                selection_mark(tag);
        } else if (item.key == "match") {
            bool ok;
            setting_set("match", item.text.c_str(), &ok); // a bad value changes nothing
        } else if (item.key == "filter") {
            selection_filter_set(item.text);
        } else if (item.key == "tag") {
            cursor_tag = item.text;
        } else if (item.key == "track") {
            cursor_track = item.text;
        }
    }
    view_refresh(); // the cursors go onto the lists the session's choices give
    if (struct tag* tag = tag_called(cursor_tag)) {
        auto at = std::find(tags_shown.begin(), tags_shown.end(), tag);
        if (at != tags_shown.end()) // a tag not listed leaves the cursor where it is
            view_cursor_set(VIEW_TAGS, static_cast<int>(at - tags_shown.begin()));
    }
    for (size_t i = 0; i < tracks_shown.size() && !cursor_track.empty(); i++) {
        if (cursor_track == tracks_shown[i]->fpath) {
            view_cursor_set(VIEW_TRACKS, static_cast<int>(i));
            break;
        }
    }
    return "";
}

std::string state_session_save(void)
{
    if (!session_loaded)
        return "";
    std::vector<struct state_item> items;
    for (const std::string& line : query_lines())
        items.push_back({"query", line.substr(line.find(' ') + 1)}); // "NAME = EXPR"
    for (struct link* l = tags_sel.next; l != nullptr; l = l->next)
        items.push_back({"mark", entry_of<struct tag_ref>(l)->tag->fname});
    items.push_back({"match", setting_value_name(SET_MATCH)});
    if (!track_filter.empty())
        items.push_back({"filter", track_filter});
    int tag_index = view_cursor(VIEW_TAGS), track_index = view_cursor(VIEW_TRACKS);
    if (tag_index >= 0 && static_cast<size_t>(tag_index) < tags_shown.size())
        items.push_back({"tag", tags_shown[static_cast<size_t>(tag_index)]->fname});
    if (track_index >= 0 && static_cast<size_t>(track_index) < tracks_shown.size())
        items.push_back({"track", tracks_shown[static_cast<size_t>(track_index)]->fpath});
    std::string why;
    if (!state_write(session_file, items, &why))
        return "Session not kept: " + why;
    return "";
}

std::string state_history_apply(bool*)
{
    if (!library_loaded || setting_value(SET_HISTORY) != HISTORY_KEEP)
        return ""; // the start-up file's line: the file is read at start
    return "kept at quit, the kept lines listed from the next start";
}

std::string state_remember_apply(bool*)
{
    if (!library_loaded || !setting_value(SET_REMEMBER))
        return "";
    session_loaded = true; // this session is the one to keep
    return "this session is kept at quit and restored at the next start";
}

} // namespace vorl
