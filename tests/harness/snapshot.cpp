// SPDX-License-Identifier: GPL-2.0-or-later
// The listing of a whole tree and the difference of two.
#include "snapshot.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace vorl::test {

namespace fs = std::filesystem;

// Records a directory tree as a map from relative path to entry, and compares two such maps as
// text. A test lists the tree before and after an action; an empty difference means nothing
// recorded has changed. File contents are read only on request, so without them a rewrite that
// keeps inode, links and size goes unnoticed.
Tree tree_list(const std::string& root, bool contents)
{
    Tree out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string p = it->path().string();
        struct stat st;
        // lstat describes a symbolic link itself; stat would follow it and the type 'l' could
        // never appear.
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        TreeEntry e{S_ISDIR(st.st_mode)   ? 'd'
                    : S_ISLNK(st.st_mode) ? 'l'
                    : S_ISREG(st.st_mode) ? 'f'
                                          : '?',
                static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_nlink),
                S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size), ""};
        if (e.type == 'l') {
            e.content = fs::read_symlink(it->path()).string();
        } else if (e.type == 'f' && contents) {
            std::ifstream in(p, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            e.content = s.str();
        }
        // Cuts off the root and the slash after it: with root "/tmp/a", "/tmp/a/b/c" becomes
        // "b/c". The root must therefore be given without a trailing slash.
        out[p.substr(root.size() + 1)] = e;
    }
    return out;
}

std::string tree_diff(const Tree& a, const Tree& b)
{
    std::string out;
    auto show = [](const TreeEntry& e) {
        return std::string(1, e.type) + " ino " + std::to_string(e.ino) + " links " +
               std::to_string(e.nlink) + " size " + std::to_string(e.size);
    };
    for (const auto& [p, e] : a) {
        auto f = b.find(p);
        if (f == b.end())
            out += "gone: " + p + "\n";
        else if (!(f->second == e))
            out += "changed: " + p + ": " + show(e) + " -> " + show(f->second) + "\n";
    }
    // The first pass covered the paths in a, so this one adds just those found in b alone.
    for (const auto& [p, e] : b) {
        if (a.find(p) == a.end())
            out += "new: " + p + " " + show(e) + "\n";
    }
    return out;
}

} // namespace vorl::test
