// SPDX-License-Identifier: GPL-2.0-or-later
// The harness's trees list in layout order wherever they lie: on a tmpfs (/dev/shm, where it can
// be written) as made, and on a file system that lists by a hash of the names (ext4, as /tmp
// often is) through the order the harness names; a directory it did not lay out lists as its file
// system lists it.
#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection.h"
#include "tempdir.h"

namespace vorl::test {
namespace {

TEST(Harness, LaidOutTreesListInLayoutOrderWhereverTheyLie)
{
    const std::vector<TagSpec> layout = {
        {"rock", {"zulu", "alpha", "mike", "bravo", "x@jazz"}},
        {"jazz", {"kilo", "x", "echo", "yankee"}},
        {"blues", {}},
        {"ambient", {"golf", "delta", "papa"}},
    };
    std::vector<std::string> bases = {ordered_temp_base(),
                                      std::filesystem::temp_directory_path().string()};
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        TempDir dir(base);
        std::string root = tree_lay_out(dir, layout);
        std::vector<std::string> tags;
        for (const TagSpec& t : layout) {
            tags.push_back(t.name);
            std::vector<std::string> names;
            for (const std::string& n : t.tracks)
                names.push_back(n.substr(0, n.find('@')));
            EXPECT_EQ(listed(root + "/" + t.name), names) << t.name;
        }
        EXPECT_EQ(listed(root), tags);
        // The store beside it is no tree of a layout: listed as its file system lists it, whole.
        std::vector<std::string> store = listed(dir / "store");
        EXPECT_EQ(store.size(), 1u);
    }
}

} // namespace
} // namespace vorl::test
