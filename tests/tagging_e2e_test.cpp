// SPDX-License-Identifier: GPL-2.0-or-later
// Tag edits through the real program in a terminal, against a private MPD server: the listed
// songs linked into a new tag that appears in the tag pane, one taken out and put back by undo,
// and the tree checked on disk.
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
