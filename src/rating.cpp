// SPDX-License-Identifier: GPL-2.0-or-later
#include "rating.h"

#include <utility>

#include "library.h"

namespace vorl {

// Holds ratings and play counts in two vectors indexed by song number, both guarded by one stamp:
// ratings_put_all notes library_readings, and ratings_current compares against it. Once that
// counter moves on, lookups answer -1 although the old values are still stored. Play counts carry
// no stamp of their own.
static std::vector<int8_t> by_song;
static std::vector<int32_t> counts_by_song;
static unsigned long taken_for; // the library's reading they belong to, 0: none
static bool taken;

int rating_of_song(int song)
{
    if (!ratings_current() || song < 0 || static_cast<size_t>(song) >= by_song.size())
        return -1;
    return by_song[static_cast<size_t>(song)];
}

const std::vector<int8_t>& ratings_by_song(void)
{
    // Static, so the returned reference stays valid after the call.
    static const std::vector<int8_t> none;
    return ratings_current() ? by_song : none;
}

void ratings_put_all(std::vector<int8_t> values)
{
    by_song = std::move(values);
    // With 5 songs and 3 values, songs 3 and 4 become -1; surplus values are cut.
    by_song.resize(static_cast<size_t>(lib.song_count), -1);
    taken_for = library_readings;
    taken = true;
}

void rating_put(int song, int value)
{
    if (ratings_current() && song >= 0 && static_cast<size_t>(song) < by_song.size())
        by_song[static_cast<size_t>(song)] = static_cast<int8_t>(value);
}

bool ratings_current(void)
{
    return taken && taken_for == library_readings;
}

long playcount_of_song(int song)
{
    if (!ratings_current() || song < 0 || static_cast<size_t>(song) >= counts_by_song.size())
        return -1;
    return counts_by_song[static_cast<size_t>(song)];
}

void playcounts_put_all(std::vector<int32_t> values)
{
    counts_by_song = std::move(values);
    counts_by_song.resize(static_cast<size_t>(lib.song_count), -1);
}

void ratings_clear(void)
{
    by_song.clear();
    counts_by_song.clear();
    // taken_for keeps its old number, so this flag alone makes the ratings stale.
    taken = false;
}

} // namespace vorl
