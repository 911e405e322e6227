// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_columns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "details.h"
#include "library.h"
#include "rating.h"
#include "settings.h"
#include "tag.h"
#include "util.h"
#include "viewfields.h"

namespace vorl {

// Turns the column setting into a list of fields and widths, and from that list makes the rows,
// the header and the label of a track and answers what the filter finds in them. columns_apply
// replaces columns_shown with what parse makes of the setting and raises columns_made, which tells
// record_shows to forget its stored answers. Rows and header take one path: columns_layout gives
// the widths, a callback gives each text and text_fit brings it to its width. Matching is split in
// two: record_shows looks at the texts of a details record, and columns_show adds what belongs to
// one path, its name and tags. Both must keep the fallbacks of column_text, or the filter would
// disagree with what is on screen.
std::vector<struct column> columns_shown = {{COL_NAME, 0, false}};

namespace {

// One entry per enum column_field, in the same order: parse casts the index it finds here to the
// enum, and columns_laid_out indexes by field. A new field needs its entry at the matching place.
struct field_row {
    const char* name;
    const char* header;
    int width;  // when none is given; 0: a share
    bool right; // numbers go to the right
};
const struct field_row fields[COL_FIELDS] = {
    {"name", "Name", 0, false},   {"title", "Title", 0, false},
    {"artist", "Artist", 0, false}, {"albumartist", "Album artist", 0, false},
    {"album", "Album", 0, false}, {"track", "#", 3, true},
    {"disc", "Disc", 4, true},    {"year", "Year", 4, true},
    {"genre", "Genre", 0, false}, {"length", "Length", 7, true},
    {"tags", "Tags", 0, false},   {"rating", "Rating", 6, true},
    {"playcount", "Plays", 5, true},
};

// Fills *out item by item, so on failure it holds the columns before the bad one; callers parse
// into a list of their own. "title,length:10%" gives {COL_TITLE, 0, false} and {COL_LENGTH, 10,
// true}. Blanks are not trimmed, and an empty item (an empty value, a trailing comma) is an
// unknown column.
bool parse(const char* value, std::vector<struct column>* out, std::string* why)
{
    out->clear();
    std::string v = value;
    size_t at = 0;
    for (;;) {
        size_t comma = v.find(',', at);
        std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::string name = item.substr(0, item.find(':'));
        struct column c{COL_NAME, 0, false};
        int f = 0;
        for (; f < COL_FIELDS; f++) {
            if (name == fields[f].name)
                break;
        }
        if (f == COL_FIELDS) {
            *why = "Unknown column: " + std::string(escaped(name.c_str())) +
                   " (name, title, artist, albumartist, album, track, disc, year, genre, length, "
                   "tags, rating or playcount)";
            return false;
        }
        c.field = static_cast<enum column_field>(f);
        c.width = fields[f].width;
        if (name.size() < item.size()) {
            std::string w = item.substr(name.size() + 1);
            c.percent = !w.empty() && w.back() == '%';
            if (c.percent)
                w.pop_back();
            char* end = nullptr;
            long n = w.empty() ? 0 : strtol(w.c_str(), &end, 10);
            // The test for an empty w comes first because end is still null then. The test of the
            // first character refuses the sign or leading blank that strtol would accept. 0 is
            // refused since it means a share, and a number too long for a long comes back as
            // LONG_MAX, above either limit.
            if (w.empty() || *end != '\0' || w[0] < '0' || w[0] > '9' || n < 1 ||
                n > (c.percent ? 100 : 1000)) {
                *why = "Bad column width: " + std::string(escaped(item.c_str())) +
                       " (:N columns or :N% of the pane)";
                return false;
            }
            c.width = static_cast<int>(n);
        }
        out->push_back(c);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

// The song's tags but the one this path is in, by library index: made once a library.
std::unordered_map<int, std::vector<int>> song_tags;
const void* song_tags_of;
size_t song_tags_size;

void song_tags_make(void)
{
    if (song_tags_of == lib.tracks.data() && song_tags_size == lib.tracks.size())
        return;
    song_tags.clear();
    song_tags_of = lib.tracks.data();
    song_tags_size = lib.tracks.size();
    if (lib.track_song.empty())
        return; // every path a song of its own
    // Counts the entries of each song first, so that a song with one path gets no list. With
    // track_song {0, 1, 0} the counts are {2, 1}, and only song 0 gets its tags stored.
    std::vector<int> paths(static_cast<size_t>(lib.song_count));
    for (int s : lib.track_song)
        paths[static_cast<size_t>(s)]++;
    for (size_t i = 0; i < lib.tracks.size(); i++) {
        int s = lib.track_song[i];
        if (paths[static_cast<size_t>(s)] > 1)
            song_tags[s].push_back(library_track_tag(i));
    }
}

// A tag's text as the terminal may show it: under names utf8 as display names are made (a
// character the terminal would act on, or no character at all, becomes U+FFFD); under ascii the
// printable ASCII bytes, blanks included, and '?' for any other.
std::string safe(const char* text)
{
    if (text[0] == '\0')
        return "";
    if (names_mode == NAMES_UTF8) {
        // One byte may grow into U+FFFD, which takes three bytes in UTF-8; the string is then cut
        // to the length returned.
        std::string s(3 * strlen(text) + 2, '\0');
        s.resize(utf8_sanitize_into(s.data(), text));
        return s;
    }
    std::string s;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        s += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return s;
}

// The tags of the song's other paths, joined by ", ": a song under rock, live and jazz, asked for
// its path in live, gives "rock, jazz". Empty when the track is not in the library or its song has
// one path.
std::string tags_of(const struct track* track)
{
    song_tags_make();
    long i = library_track_at(track);
    if (i < 0 || lib.track_song.empty())
        return "";
    auto it = song_tags.find(lib.track_song[static_cast<size_t>(i)]);
    if (it == song_tags.end())
        return "";
    int own = library_track_tag(static_cast<size_t>(i));
    std::string out;
    for (int g : it->second) {
        if (g == own)
            continue;
        out += (out.empty() ? "" : ", ") + std::string(lib.tags[static_cast<size_t>(g)]->name);
    }
    return out;
}

// 0 stands for a number the file does not give, and shows as nothing.
std::string number(unsigned n)
{
    return n == 0 ? "" : std::to_string(n);
}

// Columns of one character under names_mode, and its bytes.
size_t char_at(const char* s, size_t n, int* cols)
{
    if (names_mode != NAMES_UTF8) {
        *cols = 1;
        return 1;
    }
    char32_t c;
    size_t k = utf8_decode(s, n, &c);
    // wcwidth gives -1 for what it cannot print, counted here as one column. A combining character
    // keeps its 0, so text_fit never parts it from the character before it for lack of room.
    int w = wcwidth(static_cast<wchar_t>(c));
    *cols = w < 0 ? 1 : w;
    return k;
}

} // namespace

std::string columns_check(const char* value)
{
    std::vector<struct column> cols;
    std::string why;
    return parse(value, &cols, &why) ? "" : why;
}

// Raised whenever columns_shown changes: what the filter found in them is asked again.
static unsigned long columns_made;

void columns_apply(void)
{
    // Parsed into a local list, so a bad value leaves both the columns in force and columns_made
    // as they were.
    std::vector<struct column> cols;
    std::string why;
    if (parse(setting_text(SET_COLUMNS).c_str(), &cols, &why)) {
        columns_shown = cols;
        columns_made++;
    }
}

bool columns_detailed(void)
{
    // These four fields come from the library and the song's rating data; any other needs the
    // file's details.
    for (const struct column& c : columns_shown) {
        if (c.field != COL_NAME && c.field != COL_TAGS && c.field != COL_RATING &&
            c.field != COL_PLAYCOUNT)
            return true;
    }
    return false;
}

bool details_wanted(void)
{
    // Relies on the order of the SORT_ values: SORT_ARTIST and those above it are taken as orders
    // by a detail.
    return columns_detailed() || setting_value(SET_SORT) >= SORT_ARTIST;
}

std::string column_text(const struct track* track, enum column_field field)
{
    // Null while the track has no details; the fields read from them are then empty, except the
    // title, which falls back to the name.
    const struct track_details* d = track->details;
    auto text = [d](int i) { return d != nullptr ? safe(d->tags.text[i]) : std::string(); };
    auto has = [d](int i) { return d != nullptr && d->tags.text[i][0] != '\0'; };
    switch (field) {
    case COL_NAME:
        return track->name;
    case COL_TITLE:
        return has(TC_TITLE) ? text(TC_TITLE) : track->name;
    case COL_ARTIST:
        return text(TC_ARTIST);
    case COL_ALBUMARTIST:
        return has(TC_ALBUMARTIST) ? text(TC_ALBUMARTIST) : text(TC_ARTIST);
    case COL_ALBUM:
        return text(TC_ALBUM);
    case COL_TRACK:
        return d != nullptr ? number(d->tags.track) : "";
    case COL_DISC:
        return d != nullptr ? number(d->tags.disc) : "";
    case COL_YEAR:
        return d != nullptr ? number(d->year) : "";
    case COL_GENRE:
        return text(TC_GENRE);
    case COL_LENGTH:
        return d != nullptr && d->tags.length_ms > 0 ? timestr(d->tags.length_ms / 1000) : "";
    case COL_TAGS:
        return tags_of(track);
    case COL_RATING: {
        long i = library_track_at(track);
        // Only a negative number means there is none: a rating or play count of 0 shows as "0",
        // unlike the 0 that number() leaves blank.
        int r = i >= 0 ? rating_of_song(library_track_song(static_cast<size_t>(i))) : -1;
        return r >= 0 ? std::to_string(r) : "";
    }
    case COL_PLAYCOUNT: {
        long i = library_track_at(track);
        long n = i >= 0 ? playcount_of_song(library_track_song(static_cast<size_t>(i))) : -1;
        return n >= 0 ? std::to_string(n) : "";
    }
    case COL_FIELDS:
        break;
    }
    return "";
}

std::string text_fit(const std::string& text, int w, bool right, bool mark)
{
    if (w <= 0)
        return "";
    const char* s = text.c_str();
    size_t n = text.size();
    // Measured in display columns, not bytes, since a character may take several bytes and two
    // columns, or none.
    int total = 0;
    for (size_t i = 0; i < n;) {
        int c;
        i += char_at(s + i, n - i, &c);
        total += c;
    }
    std::string out;
    if (total <= w) {
        if (right)
            out.assign(static_cast<size_t>(w - total), ' ');
        out += text;
        if (!right)
            out.append(static_cast<size_t>(w - total), ' ');
        return out;
    }
    // Cut: what fits in w - 1 columns, and the mark.
    int room = mark ? w - 1 : w;
    int cols = 0;
    size_t i = 0;
    while (i < n) {
        int c;
        size_t k = char_at(s + i, n - i, &c);
        if (cols + c > room)
            break;
        cols += c;
        i += k;
    }
    out.assign(s, i);
    // A wide character that does not fit leaves a column to fill. Three two-column characters in w
    // = 4 have room for 3 columns: one is taken, then one blank and the mark make up the 4.
    out.append(static_cast<size_t>(room - cols), ' ');
    if (mark)
        out += names_mode == NAMES_UTF8 ? "\u2026" : "~";
    return out;
}

std::vector<std::pair<int, int>> columns_layout(int w)
{
    std::vector<std::pair<int, int>> out;
    int n = static_cast<int>(columns_shown.size());
    int room = std::max(w - (n - 1), 0); // a blank between columns
    int fixed = 0, shares = 0;
    std::vector<int> widths;
    for (const struct column& c : columns_shown) {
        // For w = 80 and title, album, length: room is 78, fixed 7, and 71 is left for two shares.
        // Title gets 36 at 0, album 35 at 37 and length 7 at 73, ending exactly at 80.
        int cw = c.percent ? room * c.width / 100 : c.width;
        widths.push_back(cw);
        fixed += cw;
        shares += cw == 0;
    }
    int left = std::max(room - fixed, 0);
    int x = 0;
    for (int i = 0; i < n; i++) {
        int cw = widths[static_cast<size_t>(i)];
        // The same test as the one that counted shares, a percentage rounded down to 0 included,
        // so shares is at least 1 at the division. Each share rounds up and is taken off left, so
        // the last one uses up the remainder.
        if (cw == 0) {
            cw = left / shares + (left % shares > 0 ? 1 : 0);
            left -= cw;
            shares--;
        }
        // In a pane too narrow, columns are cut at the edge: widths 7 and 4 in w = 10 give {0, 7}
        // and {8, 2}. Those beyond it get width 0 but keep their entry, as callers pair the result
        // with columns_shown by index.
        cw = std::min(cw, std::max(w - x, 0));
        out.emplace_back(x, cw);
        x += cw + 1;
    }
    return out;
}

// The shown columns laid out in w cells, each the text text_of gives for its field, fitted.
template <class TextOf>
static std::string columns_laid_out(int w, TextOf text_of)
{
    std::vector<std::pair<int, int>> layout = columns_layout(w);
    std::string out;
    for (size_t i = 0; i < columns_shown.size(); i++) {
        // A column without room is left out together with the blank before it, so the row does not
        // run past w.
        if (layout[i].second <= 0)
            continue;
        if (i > 0)
            out += ' ';
        enum column_field f = columns_shown[i].field;
        out += text_fit(text_of(f), layout[i].second, fields[f].right);
    }
    return out;
}

std::string columns_row(const struct track* track, int w)
{
    // A lone name column skips the layout: the name comes back uncut and unpadded, whatever w is.
    if (columns_shown.size() == 1 && columns_shown[0].field == COL_NAME)
        return track->name;
    return columns_laid_out(w, [&](enum column_field f) { return column_text(track, f); });
}

std::string columns_header(int w)
{
    return columns_laid_out(w, [](enum column_field f) { return std::string(fields[f].header); });
}

// Whether the columns that show d's own texts hold the needle: the same for every path of the
// file, so asked once a record for each filter.
static bool record_shows(const struct track_details* d, const wchar_t* needle, size_t n)
{
    static std::vector<uint8_t> known; // by serial: 0 not asked, 1 no, 2 yes
    static std::wstring known_for;
    static unsigned long known_gen = ~0ul, known_columns = ~0ul;
    // A stored answer holds for one needle, one set of columns and one generation of details; a
    // change in any of them empties the table. The sizes are compared before wmemcmp, which would
    // otherwise read past the shorter text. known_columns starts unequal to columns_made, so the
    // first call sizes the table.
    if (known_gen != details_generation || known_columns != columns_made || known_for.size() != n ||
        wmemcmp(known_for.data(), needle, n) != 0) {
        known.assign(details_serials(), 0);
        known_for.assign(needle, n);
        known_gen = details_generation;
        known_columns = columns_made;
    }
    if (d->serial < known.size() && known[d->serial] != 0)
        return known[d->serial] == 2;
    bool yes = false;
    for (const struct column& c : columns_shown) {
        int text = -1;
        switch (c.field) {
        case COL_TITLE:
            text = TC_TITLE;
            break;
        case COL_ARTIST:
            text = TC_ARTIST;
            break;
        case COL_ALBUMARTIST:
            // The same fallback as in column_text, so the filter matches the artist shown in place
            // of a missing album artist.
            text = d->tags.text[TC_ALBUMARTIST][0] ? TC_ALBUMARTIST : TC_ARTIST;
            break;
        case COL_ALBUM:
            text = TC_ALBUM;
            break;
        case COL_GENRE:
            text = TC_GENRE;
            break;
        case COL_TRACK:
        case COL_DISC:
        case COL_YEAR:
        case COL_LENGTH: {
            unsigned v = c.field == COL_TRACK ? d->tags.track
                         : c.field == COL_DISC ? d->tags.disc
                         : c.field == COL_YEAR ? d->year
                                               : d->tags.length_ms / 1000;
            // Matched as the text on screen, so a needle finds a length as timestr writes it, not
            // as a count of seconds.
            std::string s = v == 0 ? "" : c.field == COL_LENGTH ? timestr(v) : std::to_string(v);
            yes = !s.empty() && text_has_folded(s.c_str(), needle, n);
            break;
        }
        default:
            break;
        }
        // text is still -1 for the number columns, which keeps their answer from being overwritten
        // here.
        if (text >= 0 && d->tags.text[text][0] != '\0')
            yes = text_has_folded(d->tags.text[text], needle, n);
        if (yes)
            break;
    }
    // Serial 0 and serials beyond the table are not stored; such records are searched at every
    // call.
    if (d->serial < known.size() && d->serial != 0)
        known[d->serial] = yes ? 2 : 1;
    return yes;
}

// Lets a caller settle all paths of a record at once where it can. With the columns title and
// length, a record that has a title but no match is VIEW_SHOWS_NOT for every path; adding the tags
// column makes it VIEW_SHOWS_PATH.
int columns_record_shows(const struct track_details* d, const wchar_t* needle, size_t n)
{
    if (record_shows(d, needle, n))
        return VIEW_SHOWS_YES;
    // Any column but the record's own texts may be a path's (its name, its tags, its song's):
    // columns_show decides for each path.
    for (const struct column& c : columns_shown) {
        switch (c.field) {
        case COL_TITLE:
            if (d->tags.text[TC_TITLE][0] == '\0')
                return VIEW_SHOWS_PATH; // the name stands for the title
            break;
        case COL_ARTIST:
        case COL_ALBUMARTIST:
        case COL_ALBUM:
        case COL_GENRE:
        case COL_TRACK:
        case COL_DISC:
        case COL_YEAR:
        case COL_LENGTH:
            break;
        default:
            return VIEW_SHOWS_PATH;
        }
    }
    return VIEW_SHOWS_NOT;
}

// The answer for tracks whose details are not there. The title counts as the name, which stands in
// for it, and a tags column wins wherever it stands in the list, since tags are known without
// details.
int columns_unread_shows(void)
{
    bool name = false;
    for (const struct column& c : columns_shown) {
        if (c.field == COL_TAGS)
            return VIEW_UNREAD_ASK;
        name = name || c.field == COL_NAME || c.field == COL_TITLE;
    }
    return name ? VIEW_UNREAD_NAME : VIEW_UNREAD_NOT;
}

bool columns_show(const struct track* track, const wchar_t* needle, size_t n)
{
    const struct track_details* d = track->details;
    if (d != nullptr && record_shows(d, needle, n))
        return true;
    // What belongs to the path: its name, its other tags, and the name standing for a title.
    for (const struct column& c : columns_shown) {
        bool name = c.field == COL_NAME ||
                    (c.field == COL_TITLE && (d == nullptr || d->tags.text[TC_TITLE][0] == '\0'));
        // The name is tried only where a column really shows it: a track with a title of its own
        // is not found by its file name under a title column alone.
        if (name && text_has_folded(track->name, needle, n))
            return true;
        if (c.field == COL_TAGS) {
            std::string text = tags_of(track);
            if (!text.empty() && text_has_folded(text.c_str(), needle, n))
                return true;
        }
    }
    return false;
}

// The artist alone is not enough to name a track: with an artist but no title the file name is
// used, with a title but no artist the title stands alone.
std::string track_label(const struct track* track)
{
    const struct track_details* d = track->details;
    if (!columns_detailed() || d == nullptr)
        return track->name;
    bool artist = d->tags.text[TC_ARTIST][0] != '\0';
    bool title = d->tags.text[TC_TITLE][0] != '\0';
    if (artist && title)
        return safe(d->tags.text[TC_ARTIST]) + " - " + safe(d->tags.text[TC_TITLE]);
    if (title)
        return safe(d->tags.text[TC_TITLE]);
    return track->name;
}

} // namespace vorl
