// SPDX-License-Identifier: GPL-2.0-or-later
// The listing order of the trees the harness lays out. On a file system that lists a directory in
// the order its entries were made (tmpfs) a layout is its own listing; one that lists them by a
// hash of their names (ext4, Debian's default for /tmp) lists the same tree in another order. The
// harness then names each directory's order here, and readdir in this test program gives that
// directory's real entries in that order, as tmpfs would: the loader still opens, lists and
// reads the real tree, and only the order the entries come in no longer depends on where the
// tests run. Directories not named here are listed as the file system lists them.
#pragma once

#include <string>
#include <vector>

namespace vorl::test {

// From now on dir (a directory) lists the names in order first, in that order, then any other
// entries as the file system lists them; "." and ".." come first.
void listing_order_set(const std::string& dir, const std::vector<std::string>& order);

} // namespace vorl::test
