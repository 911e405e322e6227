// SPDX-License-Identifier: GPL-2.0-or-later
// The tag edits as the commands run them on a loaded library: which songs, the answers, the
// library and the lists after the edit, and no song's last link ever removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "collection.h"
#include "main.h"
#include "library.h"
#include "main_edit.h"
#include "player.h"
#include "settings.h"
#include "tempdir.h"
#include "writer.h"

namespace vorl {
namespace {

using Names = std::vector<std::string>;

class Edit : public testing::Test {
  protected:
    test::TempDir tmp;
    std::string root = tmp / "lib";
    // A player of its own that plays nothing: whatever record an earlier test left is not ours.
    struct player idle {};
    struct player* player_was = nullptr;

    void SetUp() override
    {
        player_was = player;
        player = &idle;
        writer_state = {};
        // Ambient and Rain share Piano Dawn; Jazz holds a piano song of its own.
        test::write_file(root + "/Ambient/01 Piano Dawn.flac", "dawn");
        test::write_file(root + "/Ambient/02 Waves.flac", "waves");
        test::write_file(root + "/Ambient/03 Piano Night.flac", "night");
        test::write_file(root + "/Rain/04 Piano Rain.flac", "rain");
        EXPECT_EQ(::link((root + "/Ambient/01 Piano Dawn.flac").c_str(),
                       (root + "/Rain/01 Piano Dawn.flac").c_str()),
                  0);
        test::write_file(root + "/Jazz/05 Piano Jazz.flac", "jazz");
        datadir = root.c_str();
        data_load();
        tag_cursor.index = track_cursor.index = 0;
        tracks_shown_update();
    }
    void TearDown() override
    {
        test::library_release();
        settings_reset();
        track_filter.clear();
        datadir = nullptr;
        writer_state = {};
        player = player_was;
    }
    void mark(const Names& names)
    {
        for (const std::string& n : names) {
            for (struct tag* t : lib.tags) {
                if (n == t->fname)
                    tagrefs_add(&tags_sel, t);
            }
        }
        tracks_shown_update();
    }
    static Names marked(void)
    {
        Names out;
        for (struct link* l = tags_sel.next; l != nullptr; l = l->next)
            out.emplace_back(entry_of<tag_ref>(l)->tag->fname);
        return out;
    }
    static Names shown(void)
    {
        Names out;
        for (struct track* t : tracks_shown)
            out.emplace_back(t->fname);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Each file's inode with its paths.
    std::map<ino_t, std::set<std::string>> files(void) const
    {
        std::map<ino_t, std::set<std::string>> out;
        for (const char* tag : {"Ambient", "Rain", "Jazz", "Calm"}) {
            for (const char* f : {"01 Piano Dawn.flac", "02 Waves.flac", "03 Piano Night.flac",
                                  "04 Piano Rain.flac", "05 Piano Jazz.flac"}) {
                struct stat st;
                std::string p = root + "/" + tag + "/" + f;
                if (lstat(p.c_str(), &st) == 0)
                    out[st.st_ino].insert(std::string(tag) + "/" + f);
            }
        }
        return out;
    }
    void cursor_on(const char* fname)
    {
        for (size_t i = 0; i < tracks_shown.size(); i++) {
            if (strcmp(tracks_shown[i]->fname, fname) == 0)
                track_cursor.index = static_cast<int>(i);
        }
        ASSERT_STREQ(tracks_shown[static_cast<size_t>(track_cursor.index)]->fname, fname);
    }
    bool has_tag(const char* name)
    {
        for (struct tag* t : lib.tags) {
            if (strcmp(t->fname, name) == 0)
                return true;
        }
        return false;
    }
};

TEST_F(Edit, TagTheListedSongsUntagOneAndUndoIt)
{
    mark({"Ambient", "Rain"});
    cmd_exec("filter piano");
    ASSERT_EQ(shown(), (Names{"01 Piano Dawn.flac", "03 Piano Night.flac", "04 Piano Rain.flac"}));
    auto before = files();

    struct cmd_result r = cmd_exec("tag -l Calm");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.msg, "Tagged 3 songs: Calm");
    EXPECT_TRUE(has_tag("Calm"));
    EXPECT_EQ(marked(), (Names{"Ambient", "Rain"}));
    EXPECT_EQ(shown(), (Names{"01 Piano Dawn.flac", "03 Piano Night.flac", "04 Piano Rain.flac"}));
    // Each listed song is the same file in Calm; the rest is as it was.
    auto after = files();
    auto want = before;
    for (auto& [ino, paths] : want) {
        std::string f = paths.begin()->substr(paths.begin()->find('/') + 1);
        if (f.find("Piano") != std::string::npos && f != "05 Piano Jazz.flac")
            paths.insert("Calm/" + f);
    }
    EXPECT_EQ(after, want);
    // The library knows Calm's songs as the same songs: marking Calm alone lists them.
    mark({"Calm"});
    EXPECT_EQ(lib.song_count, 5);

    cursor_on("03 Piano Night.flac");
    r = cmd_exec("untag Calm");
    EXPECT_EQ(r.msg, "Untagged 1 song: Calm");
    auto untagged = want;
    for (auto& [ino, paths] : untagged)
        paths.erase("Calm/03 Piano Night.flac");
    EXPECT_EQ(files(), untagged);
    r = cmd_exec("undo");
    EXPECT_EQ(r.msg, "Undone: Untagged 1 song: Calm");
    EXPECT_EQ(files(), want);
    r = cmd_exec("undo");
    EXPECT_EQ(r.msg, "Undone: Tagged 3 songs: Calm");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(cmd_exec("undo").msg, "Nothing to undo");
}

TEST_F(Edit, AnswersCountEachOutcome)
{
    struct Case {
        const char* line;
        const char* cursor; // null: no cursor move
        const char* msg;
        bool ok;
    };
    const Case cases[] = {
        {"untag Ambient", "02 Waves.flac",
         "Cannot untag: Ambient holds the only copy of 02 Waves.flac", false},
        {"untag -l Jazz", nullptr,
         "Untagged 0 songs: Jazz; 4 not there; 1 refused: Cannot untag: Jazz holds the only copy of "
         "05 Piano Jazz.flac",
         false},
        {"tag -l Rain", nullptr,
         "Tagged 3 songs: Rain; 2 already there", true},
        {"mvtag Ambient Jazz", "02 Waves.flac", "Moved 1 song: Ambient to Jazz", true},
        {"tag ../x", nullptr, "Not a tag name: \"../x\"", false},
        {"tag Calm ..", nullptr, "Not a tag name: \"..\"", false},
        {"tag", nullptr, "Usage: tag [-p|-l] NAME...", false},
        {"mvtag Rain", nullptr, "Usage: mvtag [-p|-l] FROM TO", false},
        {"tag -p Calm", nullptr, "Nothing is playing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.cursor != nullptr)
            cursor_on(c.cursor);
        auto before = files();
        struct cmd_result r = cmd_exec(c.line);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(r.ok, c.ok);
        // Whatever an edit did, no file lost its last path.
        for (const auto& [ino, paths] : before)
            EXPECT_TRUE(files().count(ino)) << *paths.begin();
    }
    EXPECT_FALSE(has_tag("Calm"));
}

// The library as a reading leaves it: tags, tracks (by path, in order) and songs.
struct reading_result {
    Names tags, tracks;
    std::vector<int> songs;
    bool operator==(const reading_result&) const = default;
};
reading_result library_now(void)
{
    reading_result r;
    for (struct tag* t : lib.tags)
        r.tags.emplace_back(t->fname);
    for (size_t i = 0; i < lib.tracks.size(); i++) {
        r.tracks.emplace_back(lib.tracks[i]->fpath);
        r.songs.push_back(library_track_song(i));
    }
    return r;
}

TEST_F(Edit, AnEditReadsOnlyTheTouchedTagsAgainAsARescanWould)
{
    // A change to an untouched tag behind vorl's back: the edit does not read Jazz again.
    test::write_file(root + "/Jazz/06 Later.flac", "later");
    cursor_on("01 Piano Dawn.flac");
    struct track* cursor = tracks_shown[static_cast<size_t>(track_cursor.index)];
    EXPECT_EQ(cmd_exec("tag Calm").msg, "Tagged 1 song: Calm");
    reading_result partial = library_now();
    EXPECT_EQ(std::count(partial.tracks.begin(), partial.tracks.end(), root + "/Jazz/06 Later.flac"),
              0);
    EXPECT_EQ(tracks_shown[static_cast<size_t>(track_cursor.index)], cursor);
    // Without that change, the re-read is what a rescan makes.
    ASSERT_EQ(unlink((root + "/Jazz/06 Later.flac").c_str()), 0);
    int unreadable = 0;
    ASSERT_TRUE(data_rescan(&unreadable));
    EXPECT_EQ(library_now(), partial);
    // Songs shared through the new link are one song: Piano Dawn in Ambient, Rain and Calm.
    int dawn = -1, paths = 0;
    for (size_t i = 0; i < partial.tracks.size(); i++) {
        if (partial.tracks[i].find("01 Piano Dawn") == std::string::npos)
            continue;
        paths++;
        EXPECT_TRUE(dawn < 0 || partial.songs[i] == dawn);
        dawn = partial.songs[i];
    }
    EXPECT_EQ(paths, 3);
}

TEST_F(Edit, TabCompletesTagNames)
{
    std::vector<std::string> got = tag_complete({"tag", "-l"});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"Ambient", "Jazz", "Rain"}));
    got = tag_complete({"untag"});
    EXPECT_EQ(got.size(), 5u);
}

} // namespace
} // namespace vorl
