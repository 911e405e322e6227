// SPDX-License-Identifier: GPL-2.0-or-later
// playnext: which listed track plays after the playing one while `continue` is on. In order it
// is the next listed track (after the end: the first again with `repeat`, else none); with
// `shuffle` it is drawn at random from the listed tracks not yet played in this round, and a round
// ends when each has played once or the list changes. Each pick costs the same at any size of
// list: the view says where a track stands, and a round is a permutation of the list's positions
// drawn a step at a time. Reads the view; knows neither the server nor curses: the play loop asks
// it and queues the answer ahead on the server.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "track.h"
#include "view.h"

namespace vorl {

enum { PLAYNEXT_SHUFFLE = 1, PLAYNEXT_REPEAT = 2 };

// The shuffle round over a list of the view: positions [0, drawn) of the permutation have played
// (or were passed over), the rest are yet to. The permutation is the identity but where `at`
// and `where` (its inverse) say otherwise, so that a round costs what it draws, not the list.
struct playnext_round {
    unsigned long generation = ~0ul; // the view's generation the round is over
    size_t drawn = 0;
    std::unordered_map<size_t, size_t> at;    // permutation index -> list position
    std::unordered_map<size_t, size_t> where; // list position -> permutation index
    uint64_t seed = 0x9e3779b97f4a7c15ull;
};

// The listed track of v that follows `from` (null: from the start), with the PLAYNEXT_* modes;
// null when playing ends there. A `from` that is not listed is followed by the first listed track
// after its place in the library. Marks the answer played in the round.
struct track* playnext_pick(struct view* v, const struct track* from, int modes,
                            struct playnext_round* round);
// Starts a new shuffle round over v's list in which only `playing` has played.
void playnext_round_reset(struct playnext_round* round, struct view* v,
                          const struct track* playing);
// Whether t is listed in v and has not played in the round.
bool playnext_round_left(struct playnext_round* round, struct view* v, const struct track* t);

} // namespace vorl
