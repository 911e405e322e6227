// SPDX-License-Identifier: GPL-2.0-or-later
// details: each track's details (title, artist, album, length, ...) from its file's tags, read
// on worker threads and kept in the tag cache. Owns the reader threads and their queue, the
// records of what each file said (one per file: a song under several tags shares it) and each
// track's `details` pointer, which only the main thread sets. Asked for rows in sight (read
// first, the cache's answers at once), then the cursor's neighbourhood, then a background fill
// of the whole library; the main thread takes what arrived once a turn. Knows no screen: the
// panes ask and are told what arrived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tagcache.h"
#include "track.h"

namespace vorl {

// What a track's file said. Made once and never changed; lives as long as the process.
struct track_details {
    struct tagcache_entry tags; // the texts (never null), length, track and disc
    uint16_t year;              // from the date; 0 for none
    bool unreadable;            // the tags could not be read: the file name stands for the title
    uint32_t serial;            // 1, 2, ... in the order made (0: the stand-in of unreadable files)
};

// How many records have been made: every serial is below it.
uint32_t details_serials(void);

// Raised whenever a track got its details: whoever orders or narrows by them follows it.
extern unsigned long details_generation;

// Starts the readers (once) over the cache in cache_dir (empty: none); until then nothing is read.
// Returns at once.
void details_start(const std::string& cache_dir);
// Whether details_start ran.
bool details_started(void);
// Asks for the details of rows (those in sight first, then those near the cursor): what the
// cache holds is set before this returns, the rest goes ahead of anything asked before. Starts
// the background fill of the library's tracks on its first call, and again after a rescan.
void details_want(struct track* const* rows, size_t n);
// Takes what the readers finished since the last turn; true when any track got its details.
bool details_turn(void);
// A descriptor that is readable while finished details wait for details_turn; -1 before start.
int details_fd(void);
// "Reading tags: 41% of 100,000" while the fill runs, empty otherwise.
std::string details_progress(void);
// Whether every track of the library has its details.
bool details_filled(void);
// A sentence about the cache (set aside, not written) for the feedback row, once; else empty.
std::string details_note(void);
// Stops the readers (within a file's read), waits for them and writes the cache when anything
// new was read. Safe to call when never started, and again.
void details_stop(void);

} // namespace vorl
