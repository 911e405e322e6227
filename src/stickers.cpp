// SPDX-License-Identifier: GPL-2.0-or-later
#include "stickers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cmd.h"
#include "library.h"
#include "main_track.h"
#include "player.h"
#include "rating.h"
#include "settings.h"
#include "view.h"

namespace vorl {

static unsigned long asked_for; // the reading of the collection the ratings were last asked for
static bool asked;
static bool no_stickers_said;

// A sticker's value as a rating: a whole number from 0 to rating_max, else -1.
static int rating_value(const std::string& v)
{
    if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int n = atoi(v.c_str());
    return n <= rating_max ? n : -1;
}

static const char* const no_stickers =
    "The server keeps no stickers (its configuration names no sticker_file): no ratings";

// Where each sticker's song is: by path inside the data directory, by file identity elsewhere.
struct sticker_places {
    std::string inside; // the data directory below the database's root
    std::unordered_map<std::string_view, size_t> by_path; // "TAG/FILE" to the track's index
};

static void places_make(struct sticker_places* p)
{
    if (!player_server_dir(datadir, &p->inside))
        return;
    size_t skip = strlen(datadir) + 1;
    p->by_path.reserve(lib.tracks.size());
    for (size_t i = 0; i < lib.tracks.size(); i++) {
        if (strlen(lib.tracks[i]->fpath) > skip)
            p->by_path.emplace(std::string_view(lib.tracks[i]->fpath + skip), i);
    }
}

// The values of found (server path and value) by song, each parsed by parse (-1: none). A sticker
// on a path inside the data directory names its track by that path, with no look at the disk;
// any other (an imported song's source, a file linked from elsewhere) is found by the file's
// identity.
template <class T>
static std::vector<T> values_by_song(const std::vector<std::pair<std::string, std::string>>& found,
                                     const struct sticker_places& places,
                                     long (*parse)(const std::string&))
{
    std::vector<T> by_song(static_cast<size_t>(lib.song_count), -1);
    std::vector<std::pair<uint64_t, uint64_t>> files;
    std::vector<long> values;
    for (const auto& [uri, value] : found) {
        long v = parse(value);
        if (v < 0)
            continue;
        if (!places.by_path.empty() && uri.starts_with(places.inside)) {
            auto at = places.by_path.find(std::string_view(uri).substr(places.inside.size()));
            if (at != places.by_path.end()) {
                by_song[static_cast<size_t>(library_track_song(at->second))] = static_cast<T>(v);
                continue;
            }
        }
        std::string local = player_local_path(uri);
        struct stat st;
        if (local.empty() || stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
        values.push_back(v);
    }
    std::vector<int> songs = library_songs_of_files(files);
    for (size_t k = 0; k < songs.size(); k++) {
        if (songs[k] >= 0)
            by_song[static_cast<size_t>(songs[k])] = static_cast<T>(values[k]);
    }
    return by_song;
}

static long rating_parsed(const std::string& v)
{
    return rating_value(v);
}

// A play count: a whole number, at most nine digits.
static long count_parsed(const std::string& v)
{
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atol(v.c_str());
}

bool stickers_turn(void)
{
    if (!setting_value(SET_RATINGS) || !library_loaded || !player_connected() ||
        ratings_current() || (asked && asked_for == library_readings))
        return false;
    asked = true;
    asked_for = library_readings;
    std::vector<std::pair<std::string, std::string>> found;
    bool none = false;
    if (player_stickers_find("rating", &found, &none) != PLAYER_OK) {
        if (none && !no_stickers_said) {
            no_stickers_said = true;
            player_note(no_stickers);
            return true;
        }
        return false;
    }
    std::vector<std::pair<std::string, std::string>> counts;
    player_stickers_find("playCount", &counts, &none); // none or refused: no counts
    // The database's root, found from a track where the server does not name it.
    if ((!found.empty() || !counts.empty()) && !lib.tracks.empty())
        player_server_path(lib.tracks.front());
    struct sticker_places places;
    if (!found.empty() || !counts.empty())
        places_make(&places);
    ratings_put_all(values_by_song<int8_t>(found, places, rating_parsed));
    playcounts_put_all(values_by_song<int32_t>(counts, places, count_parsed));
    tracks_shown_update();
    return true;
}

void ratings_apply(void)
{
    ratings_clear();
    asked = false;
    tracks_shown_update();
}

struct cmd_result usercmd_rate(const struct cmd_args& args)
{
    std::vector<std::string> words = args.words;
    bool playing = !words.empty() && words[0] == "-p";
    if (playing)
        words.erase(words.begin());
    int value = words.size() == 1 ? rating_value(words[0]) : -1;
    if (value < 0)
        return cmd_usage(CMD_RATE);
    struct track* track = nullptr;
    if (playing)
        track = player != nullptr ? player->track : nullptr;
    else if (track_cursor.index >= 0 && static_cast<size_t>(track_cursor.index) < tracks_shown.size())
        track = tracks_shown[static_cast<size_t>(track_cursor.index)];
    if (track == nullptr)
        return {false, playing ? "Nothing is playing" : "No track under the cursor"};
    if (!player_connected())
        return {false, "Not connected"};
    std::string v = std::to_string(value);
    if (player_sticker_set(track, "rating", v.c_str()) != PLAYER_OK) {
        std::string msg = player->msg != nullptr ? player->msg : "";
        player_clear_msg();
        return {false, msg};
    }
    long i = library_track_at(track);
    if (i >= 0) {
        rating_put(library_track_song(static_cast<size_t>(i)), value);
        tracks_shown_update();
    }
    return {true, "Rated " + std::string(track->name) + ": " + v};
}

} // namespace vorl
