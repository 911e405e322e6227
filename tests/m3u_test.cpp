// SPDX-License-Identifier: GPL-2.0-or-later
// Playlist files as tags: a collection read with `playlists on` against .m3u files whose entries
// are relative, absolute, the server's paths, file URIs, duplicates, missing and hostile, with a
// byte-order mark and CRLF line ends; the tags' songs, their missing counts, and a rescan.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "collection.h"
#include "library.h"
#include "m3u.h"
#include "settings.h"
#include "tempdir.h"

namespace vorl {
namespace {

class PlaylistFiles : public testing::Test {
  protected:
    test::TempDir tmp;
    std::string data;

    void SetUp() override
    {
        test::library_release();
        settings_reset();
        data = tmp / "music/data";
        for (const char* f : {"Calm/a.wav", "Calm/b.wav", "Calm/e f.wav", "Jazz/c.wav"})
            test::write_file(data + "/" + f, f);
        ASSERT_EQ(::link((data + "/Calm/a.wav").c_str(), (data + "/Jazz/d.wav").c_str()), 0);
        test::write_file(data + "/Calm/inner.m3u", "a.wav\n");
        test::write_file(tmp / "music/outside/x.wav", "x");
        std::string m3u = "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Artist - Title\r\n";
        for (std::string entry : {
                 std::string("Calm/a.wav"),              // beside the file
                 data + "/Jazz/c.wav",                   // absolute
                 std::string("data/Calm/b.wav"),         // the server's path, from its root
                 "file://" + data + "/Calm/e%20f.wav",   // a file URI
                 std::string("Calm/a.wav"),              // the same path again
                 std::string("Jazz/d.wav"),              // the same file by another path
                 std::string(""),                        // blank
                 std::string("Calm/none.wav"),           // missing
                 std::string("../outside/x.wav"),        // a file outside the collection
                 std::string("../../../../../../../../etc/passwd"),
                 std::string("Calm/a\x1b[2J.wav"),       // a control byte
                 std::string(1 << 20, 'a'),              // a line of 1 MiB
                 std::string("http://example.com/stream"),
                 std::string("Calm"),                    // a directory
             })
            m3u += entry + "\r\n";
        test::write_file(data + "/Best.m3u", m3u);
        test::write_file(data + "/Empty.M3U8", "");
        ASSERT_EQ(mkfifo((data + "/Pipe.m3u").c_str(), 0600), 0);
        datadir = data.c_str();
    }
    void TearDown() override
    {
        test::library_release();
        datadir = nullptr;
        settings_reset();
    }
    struct tag* tag_named(const char* fname)
    {
        for (struct tag* t : lib.tags) {
            if (std::string(t->fname) == fname)
                return t;
        }
        return nullptr;
    }
    // The tag's tracks as "TAG/FILE" of their paths.
    std::vector<std::string> paths_of(const struct tag* t)
    {
        std::vector<std::string> out;
        size_t g = static_cast<size_t>(lib.tag_at.at(t));
        for (size_t i = lib.tag_first[g]; i < lib.tag_first[g + 1]; i++)
            out.push_back(std::string(lib.tracks[i]->fpath).substr(data.size() + 1));
        return out;
    }
};

TEST_F(PlaylistFiles, AFileIsATagOfTheCollectionsSongsItNamesEachOnce)
{
    bool ok;
    setting_set("playlists", "on", &ok);
    data_load();
    struct tag* best = tag_named("Best.m3u");
    ASSERT_NE(best, nullptr);
    EXPECT_STREQ(best->name, "Best");
    EXPECT_EQ(paths_of(best),
              (std::vector<std::string>{"Calm/a.wav", "Jazz/c.wav", "Calm/b.wav", "Calm/e f.wav"}));
    // none, outside, passwd, the control byte, the long line, the stream and the directory.
    EXPECT_EQ(library_playlist_missing(best), 7);
    struct tag* empty = tag_named("Empty.M3U8");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(paths_of(empty).empty());
    EXPECT_EQ(library_playlist_missing(empty), 0);
    EXPECT_EQ(tag_named("Pipe.m3u"), nullptr); // a FIFO is never opened
    EXPECT_EQ(library_playlist_missing(tag_named("Calm")), -1);
    // A playlist file inside a tag is no track; a playlist's track is the song its tag holds.
    EXPECT_EQ(paths_of(tag_named("Calm")).size(), 3u);
    size_t g = static_cast<size_t>(lib.tag_at.at(best));
    long a = library_track_at(lib.tracks[lib.tag_first[g]]);
    ASSERT_GE(a, 0);
    bool shares = false;
    for (size_t i = 0; i < lib.tracks.size(); i++) {
        if (static_cast<long>(i) != a && library_track_song(i) == library_track_song(a))
            shares = shares || std::string(lib.tracks[i]->fpath) == data + "/Calm/a.wav";
    }
    EXPECT_TRUE(shares);

    // A rescan keeps the tag's record and reads the file again.
    test::write_file(data + "/Best.m3u", "Jazz/c.wav\nnone\n");
    int unreadable = 0;
    ASSERT_TRUE(data_rescan(&unreadable));
    EXPECT_EQ(tag_named("Best.m3u"), best);
    EXPECT_EQ(paths_of(best), std::vector<std::string>{"Jazz/c.wav"});
    EXPECT_EQ(library_playlist_missing(best), 1);
}

TEST_F(PlaylistFiles, OffByDefaultAPlaylistFileIsNoTag)
{
    data_load();
    EXPECT_EQ(tag_named("Best.m3u"), nullptr);
    EXPECT_EQ(paths_of(tag_named("Calm")).size(), 4u); // inner.m3u is a track, as ever
}

TEST(M3uNames, ExtensionsInAnyCase)
{
    EXPECT_TRUE(m3u_named("a.m3u"));
    EXPECT_TRUE(m3u_named("a.M3U8"));
    EXPECT_FALSE(m3u_named(".m3u"));
    EXPECT_FALSE(m3u_named("a.m3u.wav"));
    EXPECT_EQ(m3u_tag_name("Late Night.m3u8"), "Late Night");
}

} // namespace
} // namespace vorl
