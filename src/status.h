// SPDX-License-Identifier: GPL-2.0-or-later
// status: what a script or a status bar reads of the running program, as fields: the player's
// state and times, the playing song's file, its title, artist and album (once its details are
// read) and the tags that hold it, the marked tags and queries,
// and the settings that shape play-on. Made fresh on each call from the player record, the library
// and the settings; changes none of them. Written as `key: value` lines (names escaped as messages
// show them, so each field stays one line) or as one JSON object.
#pragma once

#include <string>
#include <vector>

namespace vorl {

struct status_field {
    const char* key;
    std::string text;              // the value as text
    std::vector<std::string> list; // for a list field: its items (text joins them with ", ")
    bool is_list = false;
    bool is_number = false;        // written bare in JSON
};

// The fields, in the order they are written.
std::vector<struct status_field> status_fields(void);
// One `key: value` line a field, each ended by '\n'.
std::string status_lines(void);
// One JSON object on one line, without a line end.
std::string status_json(void);
// "playing", "paused" or "stopped".
const char* status_state(void);
// The tags that hold the playing song, as the commands name them; none without a song.
std::vector<std::string> status_song_tags(void);
// s as a JSON string, quotes included: control characters and bytes of no valid UTF-8 sequence
// written as \u00HH, so the object is always valid.
std::string status_json_string(const std::string& s);

} // namespace vorl
