// SPDX-License-Identifier: GPL-2.0-or-later
// tagcache: the one file that keeps what the tags of each file said, so that a start reads a file
// only when it is new or changed. Entries are keyed by the file's device, inode, size and
// modification time (a song under several tags is one entry; a changed file misses). The file
// (vorl/tags under $XDG_CACHE_HOME or ~/.cache) opens read-only and is mapped, never copied; it
// is written whole to a temporary file and renamed over the old one, so that two runs at once
// each leave a whole file. A file that is not a cache of this version, or whose contents do not
// hold together, is set aside (renamed to tags.bad) and not trusted. Owns the mapping and its
// file; never touches the collection. Lookups may come from any thread once it is open; opening
// and writing are for one thread.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vorl {

struct tagcache_key {
    uint64_t dev, ino;
    int64_t size, mtime_ns;
    auto operator<=>(const tagcache_key&) const = default;
};

// The texts an entry holds, each the field's values joined by "; " (empty for none).
enum { TC_TITLE, TC_ARTIST, TC_ALBUMARTIST, TC_ALBUM, TC_GENRE, TC_DATE, TC_TEXTS };

// What a cached (or a newly read) file's tags said. The texts point into the mapping or into
// memory that lives as long as the process.
struct tagcache_entry {
    const char* text[TC_TEXTS];
    uint32_t length_ms;
    uint16_t track, disc; // 0 for none
    uint8_t notags;       // read, and held no tags
};

// The directory the cache lives in ($XDG_CACHE_HOME/vorl or $HOME/.cache/vorl), empty when
// neither is set.
std::string tagcache_dir(void);
// Opens and maps the cache in dir (made, mode 0700, when missing); a mapping opened before stays
// mapped, since its entries may still be pointed at. Returns the sentence to show
// when a cache was there and had to be set aside (or could not be read), else empty; either way
// the run goes on, with what could be mapped.
std::string tagcache_open(const std::string& dir);
// The cached entry for key, checked to lie within the mapping; false when there is none (or the
// entry does not hold together, which sets nothing aside: the file is read again).
bool tagcache_find(const struct tagcache_key& key, struct tagcache_entry* out);
// How many entries the mapped cache holds.
size_t tagcache_size(void);
// Writes a new cache of entries (sorted by key, no key twice), and, unless complete, every mapped
// entry whose key is not among them; by a temporary file renamed over the cache. Returns the
// sentence to show on failure, else empty. The mapping stays as it was.
std::string tagcache_write(const std::vector<std::pair<struct tagcache_key, const struct tagcache_entry*>>& entries,
                           bool complete);
// Unmaps the cache and every earlier mapping; tagcache_find finds nothing after. Only for a
// caller that holds no entry any more (the tests).
void tagcache_close(void);

} // namespace vorl
