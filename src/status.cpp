// SPDX-License-Identifier: GPL-2.0-or-later
// The program's state as fields for scripts and status bars.
#include "status.h"

#include <cstdio>
#include <memory>

#include "details.h"
#include "library.h"
#include "player.h"
#include "query.h"
#include "settings.h"
#include "tag.h"
#include "track.h"
#include "util.h"
#include "view.h"

namespace vorl {

const char* status_state(void)
{
    if (player == nullptr || !player->timed)
        return "stopped";
    return player->state == PLAYER_STATE_PLAYING ? "playing" : "paused";
}

// The last lookup, kept while the song and the library's shape stay: a bar or a watcher asks
// often, and the lookup passes over every track. Every change of the library rebuilds the listed
// tracks, which raises the rebuilds' count.
static struct {
    const struct track* track = nullptr;
    size_t tracks = 0, tags = 0;
    unsigned long rebuilds = 0;
    std::vector<std::string> names;
} song_tags_kept;

static std::vector<std::string> song_tags_find(void);

std::vector<std::string> status_song_tags(void)
{
    if (player == nullptr || player->track == nullptr)
        return {};
    auto& k = song_tags_kept;
    if (k.track != player->track || k.tracks != lib.tracks.size() || k.tags != lib.tags.size() ||
        k.rebuilds != tracks_shown_rebuilds) {
        k.names = song_tags_find();
        k.track = player->track;
        k.tracks = lib.tracks.size();
        k.tags = lib.tags.size();
        k.rebuilds = tracks_shown_rebuilds;
    }
    return k.names;
}

static std::vector<std::string> song_tags_find(void)
{
    std::vector<std::string> out;
    long at = library_track_at(player->track);
    if (at < 0)
        return out;
    size_t i = static_cast<size_t>(at);
    if (lib.track_song.empty()) {
        out.emplace_back(lib.tags[static_cast<size_t>(library_track_tag(i))]->fname);
        return out;
    }
    // One pass over the songs' numbers: the tags come out in the library's order, each once, as a
    // song has at most one path in a tag.
    int song = lib.track_song[i];
    for (size_t j = 0; j < lib.track_song.size(); j++) {
        if (lib.track_song[j] == song)
            out.emplace_back(lib.tags[static_cast<size_t>(library_track_tag(j))]->fname);
    }
    return out;
}

// Whether the row in the marks is a query's.
static bool is_query_row(const struct tag* row)
{
    for (const auto& q : queries) {
        if (&q->row == row)
            return true;
    }
    return false;
}

static struct status_field list_field(const char* key, std::vector<std::string> items)
{
    struct status_field f;
    f.key = key;
    f.is_list = true;
    for (size_t i = 0; i < items.size(); i++)
        f.text += (i > 0 ? ", " : "") + escaped(items[i].c_str());
    f.list = std::move(items);
    return f;
}

static struct status_field text_field(const char* key, std::string text)
{
    struct status_field f;
    f.key = key;
    f.text = std::move(text);
    return f;
}

static struct status_field number_field(const char* key, long n)
{
    struct status_field f = text_field(key, std::to_string(n));
    f.is_number = true;
    return f;
}

std::vector<struct status_field> status_fields(void)
{
    std::vector<struct status_field> out;
    bool timed = player != nullptr && player->timed;
    out.push_back(text_field("state", status_state()));
    out.push_back(number_field("elapsed", timed ? player->time_pos : 0));
    out.push_back(number_field("duration", timed ? player->time_end : 0));
    const struct track* t = player != nullptr ? player->track : nullptr;
    struct status_field file = text_field("file", t != nullptr ? escaped(t->fpath) : "");
    file.list = {t != nullptr ? t->fpath : ""}; // the raw bytes, for JSON
    out.push_back(std::move(file));
    // The song's own tags, once its details are read (the track pane's columns or order ask for
    // them); empty before.
    static const struct {
        const char* key;
        int text;
    } detailed[] = {{"title", TC_TITLE}, {"artist", TC_ARTIST}, {"album", TC_ALBUM}};
    for (const auto& d : detailed) {
        const char* v = t != nullptr && t->details != nullptr ? t->details->tags.text[d.text] : "";
        struct status_field f = text_field(d.key, escaped(v));
        f.list = {v};
        out.push_back(std::move(f));
    }
    out.push_back(list_field("tags", status_song_tags()));
    std::vector<std::string> marked, marked_queries;
    for (struct link* l = tags_sel.next; l != nullptr; l = l->next) {
        const struct tag* row = entry_of<struct tag_ref>(l)->tag;
        (is_query_row(row) ? marked_queries : marked).emplace_back(row->fname);
    }
    out.push_back(list_field("marked", std::move(marked)));
    out.push_back(list_field("queries", std::move(marked_queries)));
    for (int id : {SET_MATCH, SET_CONTINUE, SET_SHUFFLE, SET_REPEAT})
        out.push_back(text_field(settings[static_cast<size_t>(id)].name, setting_value_name(id)));
    out.push_back(number_field("volume", player != nullptr ? player->volume : -1));
    return out;
}

std::string status_lines(void)
{
    std::string out;
    for (const struct status_field& f : status_fields())
        out += std::string(f.key) + ": " + f.text + "\n";
    return out;
}

// The length of the valid UTF-8 sequence at s[i], or 0 for a byte that starts none.
static size_t utf8_length(const std::string& s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    unsigned int cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    static const unsigned int least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

std::string status_json_string(const std::string& s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = utf8_length(s, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (n == 0 || c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
            n = 1;
        } else {
            out.append(s, i, n);
        }
        i += n == 0 ? 1 : n;
    }
    return out + "\"";
}

std::string status_json(void)
{
    std::string out = "{";
    bool first = true;
    for (const struct status_field& f : status_fields()) {
        out += (first ? "\"" : ",\"") + std::string(f.key) + "\":";
        first = false;
        if (f.is_number) {
            out += f.text;
        } else if (f.is_list) {
            out += "[";
            for (size_t i = 0; i < f.list.size(); i++)
                out += (i > 0 ? "," : "") + status_json_string(f.list[i]);
            out += "]";
        } else if (!f.list.empty()) {
            out += status_json_string(f.list[0]);
        } else {
            out += status_json_string(f.text);
        }
    }
    return out + "}";
}

} // namespace vorl
