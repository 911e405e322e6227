// SPDX-License-Identifier: GPL-2.0-or-later
// A whole tree as the tests compare it before and after an edit that writes a user's files: every
// entry's name, type, inode, link count, size and content (a file's bytes, a link's target).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vorl::test {

// One entry; a directory's size is left 0.
struct TreeEntry {
    char type; // d, f, l, or ? for a FIFO, device or socket
    uint64_t ino;
    uint64_t nlink;
    uint64_t size;
    std::string content; // a file's bytes, a link's target
    bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;

// Every entry under root, by path relative to it, links not followed; sorted by path. Without
// contents, files' bytes are left out (for trees of many files).
Tree tree_list(const std::string& root, bool contents = true);
// What changed from a to b, one line per path ("gone: ", "changed: ", "new: "), empty for nothing.
std::string tree_diff(const Tree& a, const Tree& b);

} // namespace vorl::test
