// SPDX-License-Identifier: GPL-2.0-or-later
// rating: the songs' ratings (and play counts) as the music server's stickers hold them ("rating", 0 to 10, as
// sticker-aware clients write it), by song of the library as it was read when they were taken; a
// song without one is unrated. Owns the values and the reading they belong to: after another
// reading of the collection they are stale until put again. The stickers' reader fills them; the
// queries read them. Knows no server, no screen; never reads the disk.
#pragma once

#include <cstdint>
#include <vector>

namespace vorl {

constexpr int rating_max = 10;

// The song's rating, -1 when it has none (or none is known for this reading).
int rating_of_song(int song);
// The ratings by song (-1: none); empty when none are current.
const std::vector<int8_t>& ratings_by_song(void);
// Every rating at once, by song of the library as read now (-1: none).
void ratings_put_all(std::vector<int8_t> by_song);
// One song's rating (0..rating_max, or -1 for none), when the ratings are current.
void rating_put(int song, int value);
// The song's play count (the `playCount` sticker, read only), -1 when it has none; the counts
// are put after the ratings, for the same reading.
long playcount_of_song(int song);
void playcounts_put_all(std::vector<int32_t> by_song);
// Whether the ratings were put for the library as read now.
bool ratings_current(void);
// Forgets every rating.
void ratings_clear(void);

} // namespace vorl
