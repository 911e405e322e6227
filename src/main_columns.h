// SPDX-License-Identifier: GPL-2.0-or-later
// main_columns: the track pane's columns (`set columns`), their headers, and the texts that name a
// track wherever it is shown (a row, the now-playing line). Owns the parsed column list; reads
// the tracks' details and the library's songs, and asks the details module for rows in sight.
// Every text it gives is safe for the terminal: a file's tags pass through display_name, as
// file names do.
#pragma once

#include <string>
#include <vector>

#include "track.h"

namespace vorl {

enum column_field {
    COL_NAME,
    COL_TITLE,
    COL_ARTIST,
    COL_ALBUMARTIST,
    COL_ALBUM,
    COL_TRACK,
    COL_DISC,
    COL_YEAR,
    COL_GENRE,
    COL_LENGTH,
    COL_TAGS,
    COL_RATING,    // the song's rating from the server's stickers (`ratings on`)
    COL_PLAYCOUNT, // its play count from them, read only
    COL_FIELDS
};

struct column {
    enum column_field field;
    int width;    // 0: a share of what the fixed ones leave
    bool percent; // width is a percentage of the pane's
};

// The columns in force (the `columns` setting, parsed).
extern std::vector<struct column> columns_shown;

// The message for a `columns` value that names an unknown field or a bad width, else empty.
std::string columns_check(const char* value);
// Parses the `columns` setting into columns_shown; the setting's action.
void columns_apply(void);
// Whether the columns in force show anything but file names (and so need the details).
bool columns_detailed(void);
// Whether details are wanted at all: detailed columns, or an order by a detail.
bool details_wanted(void);
// The text of field for track, display-safe; the file name stands in for a missing title.
std::string column_text(const struct track* track, enum column_field field);
// The row of track in w columns, every column cut (with a mark) or padded to its width.
std::string columns_row(const struct track* track, int w);
// The headers laid out over the columns, in w columns.
std::string columns_header(int w);
// "Artist - Title" of track while detailed columns are in force (the file name where the tags
// give neither), else its name.
std::string track_label(const struct track* track);
// text cut to at most w display columns, ending in a mark when cut (and mark), padded with
// blanks to w (before the text when right).
std::string text_fit(const std::string& text, int w, bool right = false, bool mark = true);
// Whether track shows the folded needle (n characters) in one of the columns in force: the
// filter's and the search's match while details are shown.
bool columns_show(const struct track* track, const wchar_t* needle, size_t n);
// What the columns make of d's own texts for columns_show (VIEW_SHOWS_...): shown, not shown by
// any path of it, or not shown unless a path's name or tags show it.
int columns_record_shows(const struct track_details* d, const wchar_t* needle, size_t n);
// Each column's start and width in a pane w columns wide.
std::vector<std::pair<int, int>> columns_layout(int w);

} // namespace vorl
