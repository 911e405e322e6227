// SPDX-License-Identifier: GPL-2.0-or-later
// The tag cache file: found again by key, rewritten by rename, and every bad file set aside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tagcache.h"
#include "tempdir.h"

namespace vorl {
namespace {

using entries_t = std::vector<std::pair<struct tagcache_key, const struct tagcache_entry*>>;

struct tagcache_entry entry_of(const char* title, uint32_t ms)
{
    struct tagcache_entry e{};
    e.text[TC_TITLE] = title;
    for (int i = 1; i < TC_TEXTS; i++)
        e.text[i] = "";
    e.text[TC_ARTIST] = "Artist";
    e.length_ms = ms;
    e.track = 7;
    return e;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TagCache : public testing::Test {
  protected:
    test::TempDir home;
    std::string dir = home / "cache/vorl";
    struct tagcache_entry a = entry_of("First", 1000), b = entry_of("Second", 2000);
    struct tagcache_key ka{1, 10, 100, 5}, kb{1, 11, 200, 6};

    void TearDown() override
    {
        tagcache_close();
    }
    // A cache holding a and b.
    void write_two()
    {
        ASSERT_EQ(tagcache_open(dir), "");
        ASSERT_EQ(tagcache_write({{ka, &a}, {kb, &b}}, true), "");
        tagcache_close();
    }
};

TEST_F(TagCache, FindsByKeyAndMissesAChangedFile)
{
    write_two();
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(tagcache_open(dir), "");
    EXPECT_EQ(tagcache_size(), 2u);
    struct tagcache_entry got;
    ASSERT_TRUE(tagcache_find(kb, &got));
    EXPECT_STREQ(got.text[TC_TITLE], "Second");
    EXPECT_STREQ(got.text[TC_ARTIST], "Artist");
    EXPECT_EQ(got.length_ms, 2000u);
    EXPECT_EQ(got.track, 7u);
    // A moved file keeps device and inode: still found. A changed one has another size or time.
    for (struct tagcache_key changed : {tagcache_key{1, 10, 101, 5}, tagcache_key{1, 10, 100, 6},
                                        tagcache_key{2, 10, 100, 5}, tagcache_key{1, 12, 100, 5}})
        EXPECT_FALSE(tagcache_find(changed, &got));
}

TEST_F(TagCache, AWriteKeepsTheEntriesItWasNotToldOfUnlessComplete)
{
    write_two();
    ASSERT_EQ(tagcache_open(dir), "");
    struct tagcache_entry c = entry_of("Third", 3000);
    struct tagcache_key kc{1, 9, 50, 1};
    // The run read only c: a partial write keeps a and b, a complete one drops them.
    ASSERT_EQ(tagcache_write({{kc, &c}}, false), "");
    // The mapping stays valid while the file is replaced under it.
    struct tagcache_entry got;
    ASSERT_TRUE(tagcache_find(ka, &got));
    EXPECT_STREQ(got.text[TC_TITLE], "First");
    ASSERT_EQ(tagcache_open(dir), "");
    EXPECT_EQ(tagcache_size(), 3u);
    ASSERT_TRUE(tagcache_find(kc, &got));
    EXPECT_STREQ(got.text[TC_TITLE], "Third");
    ASSERT_EQ(tagcache_write({{kc, &c}}, true), "");
    ASSERT_EQ(tagcache_open(dir), "");
    EXPECT_EQ(tagcache_size(), 1u);
    EXPECT_FALSE(tagcache_find(ka, &got));
}

TEST_F(TagCache, EveryBadFileIsSetAsideOnceAndNeverTrusted)
{
    write_two();
    const std::string good = slurp(dir + "/tags");
    std::string other_version = good;
    other_version[8] = 9;
    std::string unsorted_and_wild = good;
    // The first entry's text offset (after the 40-byte header and the entry's four keys) points
    // far outside the file: never followed.
    for (int i = 0; i < 8; i++)
        unsorted_and_wild[40 + 32 + i] = '\xff';
    struct bad_case {
        const char* what;
        std::string contents;
        const char* said; // empty: opened, but the broken entry is not found
    };
    const bad_case cases[] = {
        {"foreign", std::string(200, 'x'), "is not a tag cache"},
        {"empty", "", "is cut short"},
        {"truncated", good.substr(0, good.size() - 3), "is cut short"},
        {"header only", good.substr(0, 20), "is cut short"},
        {"other version", other_version, "is of another version"},
        {"longer", good + "more", "is cut short"},
        {"wild offset", unsorted_and_wild, ""},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir + "/tags.bad");
        test::write_file(dir + "/tags", c.contents);
        std::string said = tagcache_open(dir);
        if (c.said[0] == '\0') {
            EXPECT_EQ(said, "");
            struct tagcache_entry got;
            EXPECT_FALSE(tagcache_find(ka, &got));
            EXPECT_TRUE(tagcache_find(kb, &got));
            continue;
        }
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("set aside as " + dir + "/tags.bad"), std::string::npos) << said;
        EXPECT_EQ(tagcache_size(), 0u);
        EXPECT_EQ(slurp(dir + "/tags.bad"), c.contents);
        EXPECT_FALSE(std::filesystem::exists(dir + "/tags"));
        // Rebuilt at the next write.
        ASSERT_EQ(tagcache_write({{ka, &a}}, true), "");
        ASSERT_EQ(tagcache_open(dir), "");
        EXPECT_EQ(tagcache_size(), 1u);
    }
}

TEST_F(TagCache, AReadOnlyDirectoryKeepsTheOldCacheAndSaysSo)
{
    // A directory that cannot be one (a file stands where it would be made): said, not fatal.
    test::write_file(home / "file", "x");
    std::string said = tagcache_open(home / "file/vorl");
    EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
    said = tagcache_write({{ka, &a}}, true);
    EXPECT_NE(said.find("Tag cache not written"), std::string::npos) << said;
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory";
    write_two();
    ASSERT_EQ(tagcache_open(dir), "");
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    said = tagcache_write({{ka, &a}}, true);
    EXPECT_NE(said.find("Tag cache not written"), std::string::npos) << said;
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(tagcache_open(dir), "");
    EXPECT_EQ(tagcache_size(), 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left behind
}

TEST_F(TagCache, TwoRunsWritingAtOnceEachLeaveAWholeCache)
{
    write_two();
    // Two processes write caches of different sizes over and over; every cache a reader opens
    // meanwhile is whole: one or the other, never a mix.
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            std::vector<struct tagcache_entry> many(k == 0 ? 10 : 5000, entry_of("Many", 1));
            entries_t list;
            for (size_t i = 0; i < many.size(); i++)
                list.push_back({tagcache_key{3, i, 1, 1}, &many[i]});
            tagcache_open(dir);
            for (int round = 0; round < 40; round++) {
                if (!tagcache_write(list, true).empty())
                    _exit(1);
            }
            _exit(0);
        }
    }
    int opened = 0;
    for (;;) {
        int status;
        bool running = false;
        for (pid_t& kid : kids) {
            if (kid > 0 && waitpid(kid, &status, WNOHANG) == kid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                kid = -1;
            }
            running = running || kid > 0;
        }
        std::string said = tagcache_open(dir);
        EXPECT_EQ(said, "");
        size_t n = tagcache_size();
        EXPECT_TRUE(n == 2 || n == 10 || n == 5000) << n;
        opened++;
        if (!running)
            break;
    }
    EXPECT_GT(opened, 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/tags.bad"));
}

} // namespace
} // namespace vorl
