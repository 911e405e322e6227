// playnext: which listed track plays after the playing one while `continue` is on. In order it
// is the next listed track (after the end: the first again with `repeat`, else none); with
// `shuffle` it is drawn at random from the listed tracks not yet played in this round, and a round
// ends when each has played once or the list changes. Knows neither the server nor curses: the
// play loop asks it and queues the answer ahead on the server.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "track.h"

namespace vorl {

enum { PLAYNEXT_SHUFFLE = 1, PLAYNEXT_REPEAT = 2 };

// The tracks of the shuffle round that have played (or were passed over), and the draws.
struct playnext_round {
    std::unordered_set<const struct track*> played;
    uint64_t seed = 0x9e3779b97f4a7c15ull;
};

// The listed track that follows `from` (null: from the start), with the PLAYNEXT_* modes; null
// when playing ends there. A `from` that is not listed is followed by the first listed track after
// its place in the library. Marks the answer played in the round.
struct track* playnext_pick(const std::vector<struct track*>& listed, const struct track* from,
                            int modes, struct playnext_round* round);
// Starts a new shuffle round in which only `playing` has played.
void playnext_round_reset(struct playnext_round* round, const struct track* playing);

} // namespace vorl
