// SPDX-License-Identifier: GPL-2.0-or-later
// main_playlist: the commands that write vorl's tags as the server's stored playlists, which every
// client shows: `playlist save NAME` (the listed tracks) and `publish` (a playlist per tag and
// query, named with `publish_prefix`). Owns the record of the playlists `publish` made (the state
// file "published", one per server), so that `publish --remove` takes back only those: a playlist
// another client made stays, whatever its name. Talks to the server only through the player; reads
// the library and the view, never changes them.
#pragma once

#include <string>
#include <vector>

#include "main_cmd.h"

namespace vorl {

// The commands' handlers and completers are declared in main_cmd.h, whose table names them.

// n with its thousands grouped: "1,234".
std::string grouped(size_t n);

} // namespace vorl
