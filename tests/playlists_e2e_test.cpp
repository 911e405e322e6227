// SPDX-License-Identifier: GPL-2.0-or-later
// The server's stored playlists written by the real program in a terminal, read back by another
// client: `playlist save` with the server's own paths in the order in force, the songs it does not
// know counted; `publish` and `publish --remove`, which takes back only what it made, in this run
// or an earlier one.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "audio.h"
#include "mpd.h"
#include "server.h"
#include "snapshot.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// The server's stored playlists, each with its paths in order, as another client reads them.
std::map<std::string, std::vector<std::string>> stored(const std::string& socket)
{
    std::map<std::string, std::vector<std::string>> out;
    conn_ptr c = server_connect(socket);
    std::vector<std::string> names;
    EXPECT_TRUE(mpd_send_list_playlists(c.get()));
    while (struct mpd_playlist* p = mpd_recv_playlist(c.get())) {
        names.emplace_back(mpd_playlist_get_path(p));
        mpd_playlist_free(p);
    }
    EXPECT_TRUE(mpd_response_finish(c.get())) << mpd_connection_get_error_message(c.get());
    for (const std::string& name : names) {
        std::vector<std::string>& paths = out[name];
        EXPECT_TRUE(mpd_send_list_playlist(c.get(), name.c_str()));
        while (struct mpd_pair* pair = mpd_recv_pair_named(c.get(), "file")) {
            paths.emplace_back(pair->value);
            mpd_return_pair(c.get(), pair);
        }
        EXPECT_TRUE(mpd_response_finish(c.get())) << mpd_connection_get_error_message(c.get());
    }
    return out;
}

// Another client's playlist of one song.
void other_client_saves(const std::string& socket, const std::string& name, const std::string& uri)
{
    conn_ptr c = server_connect(socket);
    ASSERT_TRUE(mpd_run_playlist_add(c.get(), name.c_str(), uri.c_str()))
        << mpd_connection_get_error_message(c.get());
}

// The collection lies one level inside the server's music directory ("tags/"), so that every
// path written must be mapped; one song comes after the server's last scan.
class Playlists : public testing::Test {
  protected:
    TempDir music;
    TempDir home;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        write_wav(music / "tags/Calm/b.wav", 1);
        write_wav(music / "tags/Calm/a 10.wav", 1);
        write_wav(music / "tags/Calm/a 9.wav", 1);
        write_wav(music / "tags/Jazz/\"quoted\" \\ song.wav", 1);
        Mpd::Options opts;
        opts.music_dir = music.path();
        mpd = std::make_unique<Mpd>(opts);
        mpd->update_db();
        write_wav(music / "tags/Jazz/late.wav", 1);
    }
    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }
    void start()
    {
        t = std::make_unique<Term>(program_options(music / "tags", mpd->socket(), 100, 16,
                                                   {{"XDG_STATE_HOME", home / "state"}}));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }
    bool command(const std::string& line, const std::string& report)
    {
        SCOPED_TRACE(line);
        return t->command(line, report);
    }
};

TEST_F(Playlists, SaveWritesTheServersPathsInTheOrderInForceAndCountsTheUnknown)
{
    start();
    ASSERT_TRUE(command("set sort name", "sort=name"));
    ASSERT_TRUE(command("playlist save Calm Mix", "Saved 4 songs as Calm Mix (1 not known to the server)"));
    std::vector<std::string> want = {"tags/Calm/a 9.wav", "tags/Calm/a 10.wav", "tags/Calm/b.wav",
                                     "tags/Jazz/\"quoted\" \\ song.wav"};
    EXPECT_EQ(stored(mpd->socket())["Calm Mix"], want);

    // Saved again it is replaced, not added to.
    ASSERT_TRUE(command("mark Jazz", ""));
    ASSERT_TRUE(command("playlist save \"Calm Mix\"",
                        "Saved 1 song as Calm Mix (1 not known to the server)"));
    EXPECT_EQ(stored(mpd->socket())["Calm Mix"],
              std::vector<std::string>{"tags/Jazz/\"quoted\" \\ song.wav"});

    EXPECT_TRUE(command("playlist save a/b", "Not a playlist name: a/b (no '/' or line break, 255 bytes at most)"));
    EXPECT_TRUE(command("playlist load x", "Usage: playlist save NAME"));
    EXPECT_EQ(stored(mpd->socket()).size(), 1u);
}

TEST_F(Playlists, PublishAndRemoveTouchOnlyThePlaylistsItMade)
{
    other_client_saves(mpd->socket(), "vorl: Mine", "tags/Calm/b.wav");
    start();
    ASSERT_TRUE(command("query both = Calm or Jazz", ""));
    ASSERT_TRUE(command("publish", "Published 3 playlists of 8 songs, 2 not known to the server"));
    std::map<std::string, std::vector<std::string>> lists = stored(mpd->socket());
    EXPECT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists["vorl: Calm"].size(), 3u);
    EXPECT_EQ(lists["vorl: Jazz"], std::vector<std::string>{"tags/Jazz/\"quoted\" \\ song.wav"});
    EXPECT_EQ(lists["vorl: both"].size(), 4u);
    EXPECT_EQ(lists["vorl: Mine"], std::vector<std::string>{"tags/Calm/b.wav"});

    // One tag under another prefix; the record survives the run.
    ASSERT_TRUE(command("set publish_prefix \"[v] \"", "publish_prefix=\"[v] \""));
    ASSERT_TRUE(command("publish Jazz", "Published 1 playlist of 1 song, 1 not known to the server"));
    EXPECT_TRUE(command("publish Nope", "Unknown tag: Nope"));
    t->send("q");
    ASSERT_EQ(t->wait_exit(), 0);
    start();
    ASSERT_TRUE(command("publish --remove", "Removed 4 playlists"));
    lists = stored(mpd->socket());
    EXPECT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists.count("vorl: Mine"), 1u);
    EXPECT_TRUE(command("publish --remove", "Removed 0 playlists"));
}

// Published in the order in force, a sort by a detail included, as the track pane lists it.
TEST(PlaylistsSorted, PublishFollowsASortByADetail)
{
    TempDir music, home;
    const std::pair<const char*, const char*> songs[] = {{"a.flac", "Zed"}, {"b.flac", "Abe"},
                                                         {"c.flac", "Moe"}};
    for (const auto& [name, artist] : songs)
        audio_make(music / ("tags/Calm/" + std::string(name)), AUDIO_FLAC, {{"ARTIST", {artist}}}, 1.0);
    Mpd::Options opts;
    opts.music_dir = music.path();
    Mpd mpd(opts);
    mpd.update_db();
    make_dirs(home / "config/vorl");
    write_file(home / "config/vorl/rc", "set columns artist,name\nset sort artist\n");
    Term t(program_options(music / "tags", mpd.socket(), 100, 16,
                           {{"XDG_CONFIG_HOME", home / "config"}, {"XDG_STATE_HOME", home / "state"},
                            {"XDG_CACHE_HOME", home / "cache"}}));
    ASSERT_TRUE(t.wait_for([&] { return t.row(1).find("Abe") != std::string::npos &&
                                        t.row(3).find("Zed") != std::string::npos; }))
        << t.screen();
    ASSERT_TRUE(t.command("publish Calm", "Published 1 playlist of 3 songs"));
    std::vector<std::string> want = {"tags/Calm/b.flac", "tags/Calm/c.flac", "tags/Calm/a.flac"};
    EXPECT_EQ(stored(mpd.socket())["vorl: Calm"], want);
    t.quit_if_running();
}

// A tree made by `vorl import` outside the server's music directory: its songs are saved, and
// rated, as their sources there, so that other clients see one song.
TEST(PlaylistsImported, SavedAndRatedAsTheirSources)
{
    TempDir dir;
    std::string music = dir / "music";
    audio_make(music + "/Miles/Blue/so what.flac", AUDIO_FLAC, {{"GENRE", {"Jazz"}}});
    audio_make(music + "/Miles/Blue/blue.flac", AUDIO_FLAC, {{"GENRE", {"Jazz", "Calm"}}});
    Mpd::Options opts;
    opts.music_dir = music;
    opts.stickers = true;
    Mpd mpd(opts);
    mpd.update_db();
    std::string tree = dir / "tags";
    {
        Term import(program_options(tree, mpd.socket()), {"import", music, "--into", tree});
        ASSERT_EQ(import.wait_exit(30000), 0) << import.err();
    }
    Term t(program_options(tree, mpd.socket(), 100, 16, {{"XDG_STATE_HOME", dir / "state"}}));
    ASSERT_TRUE(t.wait_text(" Tracks")) << t.screen();
    ASSERT_TRUE(t.command("set sort name", "sort=name"));
    ASSERT_TRUE(t.command("mark Jazz", ""));
    ASSERT_TRUE(t.command("playlist save Jazz", "Saved 2 songs as Jazz"));
    EXPECT_EQ(stored(mpd.socket())["Jazz"],
              (std::vector<std::string>{"Miles/Blue/blue.flac", "Miles/Blue/so what.flac"}));
    ASSERT_TRUE(t.command("rate 7", "Rated blue.flac: 7"));
    conn_ptr c = server_connect(mpd.socket());
    std::string value;
    ASSERT_TRUE(mpd_send_sticker_get(c.get(), "song", "Miles/Blue/blue.flac", "rating"));
    while (struct mpd_pair* p = mpd_recv_sticker(c.get())) {
        value = p->value;
        mpd_return_sticker(c.get(), p);
    }
    EXPECT_TRUE(mpd_response_finish(c.get())) << mpd_connection_get_error_message(c.get());
    EXPECT_EQ(value, "7");
    t.quit_if_running();
}

// A playlist file is a tag once playlists is on: its row counts what it misses, and it is published
// under its name without the extension.
TEST_F(Playlists, APlaylistFileIsATagThatPublishes)
{
    write_file(music / "tags/Best.m3u",
               "#EXTM3U\r\nCalm/b.wav\r\n../../outside.wav\r\ntags/Calm/a 9.wav\r\n");
    start();
    EXPECT_EQ(t->screen().find("Best"), std::string::npos);
    ASSERT_TRUE(command("set playlists on", "playlists=on"));
    ASSERT_TRUE(t->wait_text("Best (1 missing)")) << t->screen();
    ASSERT_TRUE(command("publish Best", "Published 1 playlist of 2 songs"));
    EXPECT_EQ(stored(mpd->socket())["vorl: Best"],
              (std::vector<std::string>{"tags/Calm/b.wav", "tags/Calm/a 9.wav"}));
}

// A tag edit that names a playlist file's tag is refused by name and writes nothing, into the
// file or beside it; a song listed there is edited through its path in the tree.
TEST_F(Playlists, TagEditsNamingAPlaylistFileWriteNothing)
{
    write_file(music / "tags/Best.m3u", "Calm/b.wav\n");
    start();
    ASSERT_TRUE(command("set playlists on", "playlists=on"));
    ASSERT_TRUE(command("set sort name", "sort=name"));
    ASSERT_TRUE(command("mark Calm", ""));
    const std::string why = ": tag edits change tag directories only";
    struct {
        const char* line;
        std::string report;
    } cases[] = {
        {"tag Best", "Best (Best.m3u) is a playlist file" + why},
        {"tag Jazz Best.m3u", "Best.m3u is a playlist file" + why},
        {"tag -l Best", "Best (Best.m3u) is a playlist file" + why},
        {"untag Best", "Best (Best.m3u) is a playlist file" + why},
        {"untag -l Best.m3u", "Best.m3u is a playlist file" + why},
        {"mvtag Best Jazz", "Best (Best.m3u) is a playlist file" + why},
        {"mvtag -l Calm Best", "Best (Best.m3u) is a playlist file" + why},
    };
    for (const auto& c : cases) {
        Tree before = tree_list(music / "tags");
        EXPECT_TRUE(command(c.line, c.report));
        EXPECT_EQ(tree_diff(before, tree_list(music / "tags")), "") << c.line;
    }
    // Listed through the playlist file, the song is tagged from its own path, the file left alone.
    ASSERT_TRUE(command("unmark all", ""));
    ASSERT_TRUE(command("mark Best", ""));
    Tree before = tree_list(music / "tags");
    ASSERT_TRUE(command("tag Jazz", "Tagged 1 song: Jazz"));
    Tree after = tree_list(music / "tags");
    ASSERT_EQ(after.count("Jazz/b.wav"), 1u) << tree_diff(before, after);
    EXPECT_EQ(after["Jazz/b.wav"].ino, before["Calm/b.wav"].ino);
    after.erase("Jazz/b.wav");
    after.erase("Jazz"); // its times and size changed, nothing else
    before.erase("Jazz");
    before["Calm/b.wav"].nlink++;
    EXPECT_EQ(tree_diff(before, after), "");
}

// A query and a tag, or a directory and a playlist file, that give one playlist name: the tag
// directory takes it, then the playlist file, then the query, and the others are said to be left
// out, whatever is named.
TEST_F(Playlists, PublishGivesANameTwoSourcesShareToTheTag)
{
    write_file(music / "tags/Best.m3u", "Calm/b.wav\n");
    write_file(music / "tags/Jazz.m3u", "Calm/b.wav\n");
    start();
    ASSERT_TRUE(command("query Best = Calm", ""));
    ASSERT_TRUE(command("set playlists on", "playlists=on"));
    const std::string left = "eft out for a tag of the same name: ";
    ASSERT_TRUE(command("publish", "Published 3 playlists of 5 songs, 1 not known to the server; l" +
                                       left + "query Best, Jazz.m3u"));
    std::map<std::string, std::vector<std::string>> lists = stored(mpd->socket());
    EXPECT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists["vorl: Best"], std::vector<std::string>{"tags/Calm/b.wav"});
    EXPECT_EQ(lists["vorl: Jazz"], std::vector<std::string>{"tags/Jazz/\"quoted\" \\ song.wav"});
    EXPECT_EQ(lists["vorl: Calm"].size(), 3u);
    // Named, likewise: a word naming both publishes the tag; one naming only the loser fails.
    other_client_saves(mpd->socket(), "vorl: Best", "tags/Calm/a 9.wav");
    ASSERT_TRUE(command("publish Best", "Published 1 playlist of 1 song; l" + left + "query Best"));
    EXPECT_EQ(stored(mpd->socket())["vorl: Best"], std::vector<std::string>{"tags/Calm/b.wav"});
    ASSERT_TRUE(command("publish Jazz.m3u", "L" + left + "Jazz.m3u"));
    EXPECT_EQ(stored(mpd->socket()), lists);
    ASSERT_TRUE(command("publish --remove", "Removed 3 playlists"));
    EXPECT_TRUE(stored(mpd->socket()).empty());
}

} // namespace
} // namespace vorl::test
