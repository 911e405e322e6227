// SPDX-License-Identifier: GPL-2.0-or-later
// A whole tree as the file system holds it, to compare before and after a program writes it:
// every entry's path, type, inode, link count, size and content (a symbolic link's target).
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

namespace vorl::test {

struct SnapEntry {
    char type; // 'd', 'f', 'l' or '?' (FIFO, device, socket)
    ino_t ino;
    nlink_t nlink;
    off_t size;
    std::string content; // a file's bytes, a link's target; empty for the rest
    bool operator==(const SnapEntry&) const = default;
};

// Every entry under root (root itself left out) by its path relative to root, symbolic links
// not followed; without contents, files' bytes are left out (for trees of many files).
using Snapshot = std::map<std::string, SnapEntry>;
Snapshot snapshot(const std::string& root, bool contents = true);
// What differs between a and b, one line per path ("+ PATH", "- PATH", "~ PATH: what"), sorted.
std::string snapshot_diff(const Snapshot& a, const Snapshot& b);

} // namespace vorl::test
