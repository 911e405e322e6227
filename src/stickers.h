// SPDX-License-Identifier: GPL-2.0-or-later
// stickers: the songs' ratings read from the server's stickers and written back by `rate`, so
// that every sticker-aware client sees the same. Under `ratings on` the ratings are read in one
// request after the first frame, and again after each reading of the collection; a server that
// keeps no stickers gets one message a run. Owns when the ratings are asked for; the values are
// the rating module's, the connection the player's.
#pragma once

namespace vorl {

// Reads the ratings when they are due (ratings on, connected, none taken for the collection as
// read now, none asked for since it was read). True when the lists were rebuilt with them, or
// the message says the server keeps none.
bool stickers_turn(void);
// The action of `set ratings`: off forgets the ratings, on has them read at the next turn.
void ratings_apply(void);

} // namespace vorl
