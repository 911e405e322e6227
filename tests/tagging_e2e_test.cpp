// SPDX-License-Identifier: GPL-2.0-or-later
// Tag edits through the real program in a terminal, against a private MPD server: the listed
// songs linked into a new tag that appears in the tag pane, one taken out and put back by undo,
// and the tree checked on disk; then what another program puts in an edit's way, with the whole
// tree compared before and after.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"
#include "snapshot.h"

namespace vorl::test {
namespace {

constexpr int TRACKS_X = 25; // the track pane's first column at 80 columns

class Tagging : public testing::Test {
  protected:
    TempDir lib;
    TempDir config;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }
    bool command(const std::string& line, const std::string& report)
    {
        SCOPED_TRACE(line);
        return t->command(line, report);
    }
    bool tag_listed(const std::string& name)
    {
        for (int y = 1; y < 9; y++) {
            std::string left = t->row(y).substr(0, TRACKS_X);
            if (left.find(name) != std::string::npos)
                return true;
        }
        return false;
    }
    ino_t ino(const std::string& rel)
    {
        struct stat st;
        return lstat((lib / rel).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    void start(void)
    {
        mpd = std::make_unique<Mpd>();
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                                   {{"XDG_CONFIG_HOME", config.path()}}));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }
    void link_as(const std::string& from, const std::string& to)
    {
        make_dirs(lib / to.substr(0, to.rfind('/')));
        ASSERT_EQ(link((lib / from).c_str(), (lib / to).c_str()), 0) << to;
    }
    // Expects the tree to be before less the path removed (its file's other paths one link
    // fewer).
    void expect_removed(const Tree& before, const std::string& removed)
    {
        Tree want = before;
        ASSERT_TRUE(want.count(removed)) << removed;
        uint64_t i = want[removed].ino;
        want.erase(removed);
        for (auto& [p, e] : want) {
            if (e.ino == i && e.type == 'f')
                e.nlink--;
        }
        Tree got = tree_list(lib.path());
        for (auto* l : {&want, &got}) {
            for (auto& [p, e] : *l) {
                if (e.type == 'd')
                    e.nlink = e.size = e.ino = 0;
            }
        }
        EXPECT_EQ(tree_diff(want, got), "");
    }
};

TEST_F(Tagging, ListedSongsGoIntoANewTagAndUndoPutsOneBack)
{
    write_file(lib / "Ambient/Piano Dawn.wav", "dawn");
    write_file(lib / "Ambient/Waves.wav", "waves");
    write_file(lib / "Rain/Piano Rain.wav", "rain");
    mpd = std::make_unique<Mpd>();
    t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                               {{"XDG_CONFIG_HOME", config.path()}}));
    ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    EXPECT_FALSE(tag_listed("Calm"));

    t->send(":filter piano");
    t->key(Key::Enter);
    ASSERT_TRUE(command("tag -l Calm", "Tagged 2 songs: Calm"));
    EXPECT_TRUE(t->wait_for([&] { return tag_listed("Calm"); })) << t->screen();
    EXPECT_EQ(ino("Calm/Piano Dawn.wav"), ino("Ambient/Piano Dawn.wav"));
    EXPECT_EQ(ino("Calm/Piano Rain.wav"), ino("Rain/Piano Rain.wav"));
    EXPECT_EQ(ino("Calm/Waves.wav"), 0u);

    // The cursor's song, now in Calm too, leaves its first tag, and undo puts it back.
    EXPECT_TRUE(command("untag Ambient Rain", "Untagged 1 song: Ambient, Rain"));
    EXPECT_TRUE(ino("Ambient/Piano Dawn.wav") == 0 || ino("Rain/Piano Rain.wav") == 0);
    EXPECT_TRUE(command("undo", "Undone: Untagged 1 song: Ambient, Rain"));
    EXPECT_NE(ino("Ambient/Piano Dawn.wav"), 0u);
    EXPECT_NE(ino("Rain/Piano Rain.wav"), 0u);
    EXPECT_TRUE(command("tag ..", "Not a tag name: \"..\""));
    EXPECT_TRUE(t->running());
}

// An entry of a killed run's aside name is no track, and start-up says so once; a file that holds
// the name vorl would have used (its process id and a count from 1) survives an untag whole.
TEST_F(Tagging, AsideNamesInUseSurviveAndLeftoversAreNoTracks)
{
    write_file(lib / "A/s1.wav", "one");
    write_file(lib / "A/s2.wav", "two");
    link_as("A/s1.wav", "B/s1.wav");
    link_as("A/s2.wav", "B/s2.wav");
    link_as("A/s2.wav", "A/.vorl-untag-4242-1"); // left by a run killed mid-untag
    start();
    // The report is cut to the row.
    EXPECT_TRUE(t->wait_row(11, "A/.vorl-untag-4242-1 is left from an untag cut short, not "
                                "listed; its song is s"))
        << t->screen();
    EXPECT_EQ(t->screen().find("vorl-untag"), t->screen().rfind("vorl-untag"))
        << "an aside entry is listed: " << t->screen();
    // The names a run would have used, each holding the only copy of a file.
    for (int n = 1; n <= 3; n++)
        write_file(lib / ("A/.vorl-untag-" + std::to_string(t->pid()) + "-" + std::to_string(n)),
                   "precious " + std::to_string(n));
    Tree before = tree_list(lib.path());
    t->send(":filter s1");
    t->key(Key::Enter);
    ASSERT_TRUE(command("untag A", "Untagged 1 song: A"));
    expect_removed(before, "A/s1.wav");
    t->send(":filter");
    t->key(Key::Enter);
    // Again, a leftover is no song of the list: `untag -l` touches only the listed songs.
    before = tree_list(lib.path());
    ASSERT_TRUE(command("untag -l A", "Untagged 1 song: A; 1 not there"));
    expect_removed(before, "A/s2.wav");
}

// Another program replaces the file that kept an untagged song until the freed inode number is
// given back (bounded): undo refuses what is no longer that file, and writes nothing.
TEST_F(Tagging, UndoRefusesALaterFileThatTookTheFreedInode)
{
    write_file(lib / "A/s1.wav", "one");
    link_as("A/s1.wav", "B/s1.wav");
    ino_t was = ino("B/s1.wav");
    start();
    ASSERT_TRUE(command("untag A", "Untagged 1 song: A"));
    bool repeated = false;
    for (int i = 0; i < 200 && !repeated; i++) {
        ASSERT_EQ(unlink((lib / "B/s1.wav").c_str()), 0);
        write_file(lib / "B/s1.wav", "new"); // the same size
        repeated = ino("B/s1.wav") == was;
    }
    std::cout << "the inode number " << (repeated ? "repeated" : "did not repeat in 200 files")
              << "\n";
    Tree before = tree_list(lib.path());
    EXPECT_TRUE(command("undo", "Undo stopped after 0 of 1 steps: B/s1.wav is no longer that file"));
    EXPECT_EQ(tree_diff(before, tree_list(lib.path())), "");
    EXPECT_EQ(ino("A/s1.wav"), 0u);
}

// Moving between a tag and itself, or a link to it, moves nothing; a link to the data directory
// itself is no tag to edit.
TEST_F(Tagging, MovingIntoTheSameTagAndTheDataDirectoryAsATag)
{
    write_file(lib / "A/s1.wav", "one");
    link_as("A/s1.wav", "B/s1.wav");
    ASSERT_EQ(symlink("A", (lib / "Alias").c_str()), 0);
    ASSERT_EQ(symlink(".", (lib / "Self").c_str()), 0);
    start();
    Tree before = tree_list(lib.path());
    struct Case {
        const char* line;
        const char* report;
    };
    for (const Case& c : {
             Case{"mvtag A A", "Nothing to move: A is both FROM and TO"},
             Case{"set links on", "links=on"},
             Case{"mvtag A Alias", "Nothing to move: A and Alias are one tag"},
             Case{"mvtag Alias A", "Nothing to move: Alias and A are one tag"},
             Case{"tag Self", "The tag Self leads to the data directory itself"},
             Case{"mvtag A Self", "The tag Self leads to the data directory itself"},
         }) {
        EXPECT_TRUE(command(c.line, c.report));
        EXPECT_EQ(tree_diff(before, tree_list(lib.path())), "") << c.line;
    }
    EXPECT_TRUE(t->running());
}

// The songs the server's database holds in the directory dir of its music directory.
unsigned server_songs_in(const std::string& socket, const std::string& dir)
{
    struct mpd_connection* c = mpd_connection_new(socket.c_str(), 0, 5000);
    unsigned n = 0;
    if (c != nullptr && mpd_connection_get_error(c) == MPD_ERROR_SUCCESS &&
        mpd_send_list_meta(c, dir.c_str())) {
        while (struct mpd_entity* e = mpd_recv_entity(c)) {
            n += mpd_entity_get_type(e) == MPD_ENTITY_TYPE_SONG;
            mpd_entity_free(e);
        }
    }
    if (c != nullptr)
        mpd_connection_free(c);
    return n;
}

// A server that plays from the collection is asked to read the tag directories an edit touched
// again, so that it knows the new paths before anyone plays them.
TEST_F(Tagging, AnEditHasTheServerReadTheTouchedTagsAgain)
{
    write_wav(lib / "Ambient/one.wav", 30);
    write_wav(lib / "Ambient/two.wav", 30);
    Mpd::Options opts;
    opts.music_dir = lib.path();
    mpd = std::make_unique<Mpd>(opts);
    mpd->update_db();
    t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                               {{"XDG_CONFIG_HOME", config.path()}}));
    ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    EXPECT_EQ(server_songs_in(mpd->socket(), "Calm"), 0u);
    // The program asks for the update before it reports the edit; the server runs updates at
    // idle priority, so on a busy machine one may take a while: its end is what is waited for.
    ASSERT_TRUE(command("tag -l Calm", "Tagged 2 songs: Calm"));
    mpd->wait_updates();
    EXPECT_EQ(server_songs_in(mpd->socket(), "Calm"), 2u);
    ASSERT_TRUE(command("untag -l Ambient", "Untagged 2 songs: Ambient"));
    mpd->wait_updates();
    EXPECT_EQ(server_songs_in(mpd->socket(), "Ambient"), 0u);
}

} // namespace
} // namespace vorl::test
