// SPDX-License-Identifier: GPL-2.0-or-later
// m3u: playlist files (.m3u, .m3u8) read as lists of the files they name, for the library to
// match against its tracks. Owns the reading of one such file and the rules for its entries: a
// byte-order mark and carriage returns are dropped, comment lines ("#EXTM3U", "#EXTINF:...") and
// blank lines skipped, "file://" entries decoded; an entry holding a control byte or longer than
// a path can be is missing. A relative entry is taken against the file's directory first, then
// against each of the roots given in turn (where a music server's own paths begin). The files
// named are looked at with stat alone, never opened: an entry is only the identity of a regular
// file, or missing. Knows no list, no screen, no server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorl {

// The largest playlist file read; a larger one is read up to here.
constexpr size_t m3u_size_max = 16 << 20;

// A file an entry names: device and inode.
struct m3u_file {
    uint64_t dev;
    uint64_t ino;
};

struct m3u_list {
    std::vector<struct m3u_file> files; // the entries that name a regular file, in order
    size_t missing = 0;                 // the entries that name none
};

// Whether fname names a playlist file by its extension (.m3u or .m3u8, any case).
bool m3u_named(const char* fname);
// The tag name a playlist file gives: fname without its extension.
std::string m3u_tag_name(const char* fname);
// Reads the playlist file path into *out; false (and *why, the system's reason) when it cannot be
// read. roots are tried in order for a relative entry not found beside the file.
bool m3u_read(const char* path, const std::vector<std::string>& roots, struct m3u_list* out,
              std::string* why);

} // namespace vorl
