// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_playlist: the commands that write vorl's tags as the server's stored playlists, which every
// client shows: `playlist save NAME` (the listed tracks) and `publish` (a playlist per tag and
// query, named with `publish_prefix`). Owns the record of the playlists `publish` made (the state
// file "published", one list per server), so that `publish --remove` takes back only those: a
// playlist another client made stays, whatever its name. Talks to the server only through the
// player; reads the library and the view, never changes them.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmd.h"
#include "library.h"
#include "m3u.h"
#include "player.h"
#include "query.h"
#include "settings.h"
#include "state.h"
#include "tag.h"
#include "util.h"
#include "view.h"

namespace vorl {

// n with its thousands grouped: "1,234".
static std::string grouped(size_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

static std::string counted(size_t n, const char* one, const char* many)
{
    return grouped(n) + " " + (n == 1 ? one : many);
}

static std::string not_known(size_t unknown)
{
    return unknown == 0 ? "" : " (" + grouped(unknown) + " not known to the server)";
}

// The player's message as the command's failure, cleared: the feedback row shows it.
static struct cmd_result player_failed(void)
{
    std::string msg = player->msg != nullptr ? player->msg : "";
    player_clear_msg();
    return {false, msg};
}

struct cmd_result usercmd_playlist(const struct cmd_args& args)
{
    const std::vector<std::string>& words = args.words;
    if (words.size() < 2 || words[0] != "save")
        return cmd_usage(CMD_PLAYLIST);
    // A name of several words is the rest of the line as typed, quoted or not.
    std::string name = words[1];
    for (size_t i = 2; i < words.size(); i++)
        name += " " + words[i];
    if (!player_playlist_name_ok(name.c_str()))
        return {false, "Not a playlist name: " + name + " (no '/' or line break, 255 bytes at most)"};
    if (!player_connected())
        return {false, "Not connected"};
    struct player_saved saved;
    if (player_playlist_save(name.c_str(), tracks_shown.all(), &saved) != PLAYER_OK)
        return player_failed();
    return {true, "Saved " + counted(saved.saved, "song", "songs") + " as " + name +
                      not_known(saved.unknown)};
}

// ---- publish ----

// The server the record is kept for, as the environment names it; a password before '@' is left
// out, so that it is never written to a file.
static std::string server_key(void)
{
    std::string host = getenv("MPD_HOST") != nullptr ? getenv("MPD_HOST") : "";
    size_t at = host.find('@');
    if (at != std::string::npos && at > 0)
        host.erase(0, at + 1);
    const char* port = getenv("MPD_PORT");
    return host + ":" + (port != nullptr ? port : "");
}

static const char* const record_file = "published";

// The record: "server KEY", then "playlist NAME" for each playlist made on that server.
struct record {
    std::vector<struct state_item> others; // the other servers' items, kept as they were
    std::vector<std::string> made;         // this server's playlists
};

static bool record_read(struct record* r, std::string* why)
{
    std::vector<struct state_item> items;
    if (!state_read(record_file, &items, why))
        return false;
    std::string key = server_key();
    bool ours = false;
    for (struct state_item& item : items) {
        if (item.key == "server")
            ours = item.text == key;
        if (ours && item.key == "playlist")
            r->made.push_back(item.text);
        else if (!ours)
            r->others.push_back(std::move(item));
    }
    return true;
}

static bool record_write(const struct record& r, std::string* why)
{
    std::vector<struct state_item> items = r.others;
    if (!r.made.empty()) {
        items.push_back({"server", server_key()});
        for (const std::string& name : r.made)
            items.push_back({"playlist", name});
    }
    return state_write(record_file, items, why);
}

// What a tag or query stands for when it is published.
struct source {
    struct tag* row;  // the tag, or the query's row
    std::string name; // its name as the playlist takes it
    bool query;
};

// The tags and queries called by words (each its directory's name or its shown name, or a
// query's); *unknown the first that names none.
// A tag's name on the server: its directory's name, or a playlist file's without the extension.
static std::string source_name(const struct tag* t)
{
    return library_playlist_missing(t) >= 0 ? m3u_tag_name(t->fname) : std::string(t->fname);
}

// A word naming a query and a tag stands for both: the tag takes the name (see name_owners), and
// the query is reported as left out.
static std::vector<struct source> sources_named(const std::vector<std::string>& words,
                                                std::string* unknown)
{
    std::vector<struct source> out;
    for (const std::string& w : words) {
        struct query* q = query_named(w);
        if (q != nullptr)
            out.push_back({&q->row, q->name, true});
        auto found = std::find_if(lib.tags.begin(), lib.tags.end(),
                                  [&w](const struct tag* t) { return w == t->fname; });
        if (found == lib.tags.end())
            found = std::find_if(lib.tags.begin(), lib.tags.end(),
                                 [&w](const struct tag* t) { return w == t->name; });
        if (found == lib.tags.end() && q != nullptr)
            continue;
        if (found == lib.tags.end()) {
            *unknown = w;
            return {};
        }
        out.push_back({*found, source_name(*found), false});
    }
    return out;
}

static std::vector<struct source> sources_all(void)
{
    std::vector<struct source> out;
    for (const auto& q : queries)
        out.push_back({&q->row, q->name, true});
    for (struct tag* t : lib.tags)
        out.push_back({t, source_name(t), false});
    return out;
}

// Which tag or query each playlist name belongs to when several give it: a tag directory before
// a playlist file (of those, the first file name by its bytes), and any tag before a query, so
// that a playlist holds the same songs whatever is published and in what order.
static std::unordered_map<std::string, const struct tag*> name_owners(const std::string& prefix)
{
    auto before = [](const struct tag* a, const struct tag* b) {
        bool fa = library_playlist_missing(a) >= 0, fb = library_playlist_missing(b) >= 0;
        if (fa != fb)
            return fb;
        return strcmp(a->fname, b->fname) < 0;
    };
    std::unordered_map<std::string, const struct tag*> owners;
    for (const struct tag* t : lib.tags) {
        auto [at, made] = owners.emplace(prefix + source_name(t), t);
        if (!made && before(t, at->second))
            at->second = t;
    }
    for (const auto& q : queries)
        owners.emplace(prefix + q->name, &q->row);
    return owners;
}

// The songs a tag or query lists alone, in the order in force: what marking only it shows,
// without the filter and the exclusions.
static void songs_of(struct tag* row, struct view* v)
{
    struct link marks = {nullptr, nullptr};
    tagrefs_add(&marks, row);
    struct view_query q;
    q.marks = &marks;
    struct view_refine_query r;
    r.by_detail = setting_value(SET_SORT);
    q.by_name = r.by_detail == SORT_NAME || r.by_detail >= SORT_ARTIST;
    view_rebuild(v, &q);
    view_refine_in(v, r);
    tagrefs_rm(&marks, row);
}

static struct cmd_result publish_remove(void)
{
    struct record r;
    std::string why;
    if (!record_read(&r, &why))
        return {false, "Cannot read what was published: " + why};
    if (!player_connected())
        return {false, "Not connected"};
    size_t removed = 0;
    while (!r.made.empty()) {
        if (player_playlist_remove(r.made.back().c_str()) != PLAYER_OK) {
            record_write(r, &why); // what is gone is gone from the record too
            return player_failed();
        }
        r.made.pop_back();
        removed++;
    }
    if (!record_write(r, &why))
        return {false, "Removed " + counted(removed, "playlist", "playlists") +
                           ", but the record could not be written: " + why};
    return {true, "Removed " + counted(removed, "playlist", "playlists")};
}

struct cmd_result usercmd_publish(const struct cmd_args& args)
{
    const std::vector<std::string>& words = args.words;
    std::string error;
    if (words.size() == 1 && words[0] == "--remove")
        return publish_remove();
    std::vector<struct source> sources = words.empty() ? sources_all() : sources_named(words, &error);
    if (!error.empty())
        return {false, "Unknown tag: " + error};
    struct record r;
    std::string why;
    if (!record_read(&r, &why))
        return {false, "Cannot read what was published: " + why};
    if (!player_connected())
        return {false, "Not connected"};
    const std::string& prefix = setting_text(SET_PUBLISH_PREFIX);
    std::vector<std::string> now;
    size_t songs = 0, unknown = 0, unnamed = 0;
    std::unordered_map<std::string, const struct tag*> owners = name_owners(prefix);
    std::vector<std::string> skipped; // those whose playlist name another's is
    struct view v;
    bool failed = false;
    for (const struct source& s : sources) {
        std::string name = prefix + s.name;
        if (!player_playlist_name_ok(name.c_str())) {
            unnamed++;
            continue;
        }
        if (owners[name] != s.row) {
            std::string said = s.query ? "query " + s.name : escaped(s.row->fname);
            if (std::find(skipped.begin(), skipped.end(), said) == skipped.end())
                skipped.push_back(said);
            continue;
        }
        songs_of(s.row, &v);
        // Recorded before it is written: a save cut short still leaves a playlist of ours.
        if (std::find(r.made.begin(), r.made.end(), name) == r.made.end())
            r.made.push_back(name);
        struct player_saved saved;
        if (player_playlist_save(name.c_str(), v.tracks.all(), &saved) != PLAYER_OK) {
            failed = true;
            break;
        }
        now.push_back(name);
        songs += saved.saved;
        unknown += saved.unknown;
    }
    // Published whole: the playlists of tags and queries that are gone go too.
    if (!failed && words.empty()) {
        for (size_t i = r.made.size(); i-- > 0;) {
            if (std::find(now.begin(), now.end(), r.made[i]) != now.end())
                continue;
            if (player_playlist_remove(r.made[i].c_str()) != PLAYER_OK) {
                failed = true;
                break;
            }
            r.made.erase(r.made.begin() + static_cast<long>(i));
        }
    }
    bool written = record_write(r, &why);
    if (failed)
        return player_failed();
    if (!written)
        return {false, "Published, but the record could not be written: " + why};
    std::string msg = "Published " + counted(now.size(), "playlist", "playlists") + " of " +
                      counted(songs, "song", "songs");
    if (unknown > 0)
        msg += ", " + grouped(unknown) + " not known to the server";
    if (unnamed > 0)
        msg += ", " + counted(unnamed, "name", "names") + " the server cannot take";
    if (skipped.empty())
        return {true, msg};
    std::string left = "eft out for a tag of the same name: ";
    for (size_t i = 0; i < skipped.size(); i++)
        left += (i > 0 ? ", " : "") + skipped[i];
    if (now.empty())
        return {false, "L" + left};
    return {true, msg + "; l" + left};
}

std::string publish_prefix_check(const char* value)
{
    for (const char* p = value; *p != '\0'; p++) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return "Bad value for publish_prefix: control characters";
    }
    if (strlen(value) > 255)
        return "Bad value for publish_prefix: longer than 255 bytes";
    return "";
}

std::vector<std::string> cmd_complete_playlist(const std::vector<std::string>& words)
{
    return words.size() == 1 ? std::vector<std::string>{"save"} : std::vector<std::string>{};
}

std::vector<std::string> cmd_complete_publish(const std::vector<std::string>& words)
{
    std::vector<std::string> names;
    if (words.size() == 1)
        names.emplace_back("--remove");
    for (const auto& q : queries)
        names.push_back(q->name);
    for (const struct tag* t : lib.tags)
        names.emplace_back(t->fname);
    return names;
}

} // namespace vorl
