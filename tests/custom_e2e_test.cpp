// SPDX-License-Identifier: GPL-2.0-or-later
// A user's own set-up through the real program in a terminal against a private MPD: tags marked,
// keys bound and colours chosen by the start-up file, and read back cell by cell.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mpd.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// A 80x12 screen: list rows 1..8, the bottom pane on the last three rows; the track pane starts
// right of the separator at column 24.
constexpr int LINE = 11, TRACKS_X = 25;

class Custom : public testing::Test {
  protected:
    TempDir lib;
    TempDir config; // XDG_CONFIG_HOME
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        for (const char* name : {"alpha.wav", "bravo.wav"})
            write_wav(lib / ("Jazz/" + std::string(name)), 30);
        write_wav(lib / "Late Night/charlie.wav", 30);
        write_wav(lib / "rock/delta.wav", 30);
        Mpd::Options opts;
        opts.music_dir = lib.path();
        mpd = std::make_unique<Mpd>(opts);
    }

    TempDir state; // XDG_STATE_HOME

    std::unique_ptr<Term> launch(const std::string& rc,
                                 const std::map<std::string, std::string>& env = {})
    {
        write_file(config / "vorl/rc", rc);
        std::map<std::string, std::string> extra = env;
        extra["XDG_CONFIG_HOME"] = config.path();
        extra["XDG_STATE_HOME"] = state.path();
        auto term = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12, extra));
        EXPECT_TRUE(term->wait_text(" Tracks")) << term->screen();
        return term;
    }
    void start(const std::string& rc, const std::map<std::string, std::string>& env = {})
    {
        t = launch(rc, env);
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }

    // The track pane's rows, top down, up to the first blank one.
    std::string tracks(void)
    {
        std::string out;
        for (int y = 1; y < 9 && !t->text(y, TRACKS_X).empty(); y++)
            out += (out.empty() ? "" : " ") + t->text(y, TRACKS_X);
        return out;
    }
};

TEST_F(Custom, StartUpFileMarksQuotedTagsAndReportsAnUnknownOne)
{
    start("set sort name\nmark Jazz \"Late Night\" gone\n");
    EXPECT_TRUE(t->wait_row(LINE, "rc line 2: Unknown tag: gone"));
    EXPECT_TRUE(t->wait_for([&] { return tracks() == "alpha.wav bravo.wav charlie.wav"; }))
        << t->screen();
    t->send(":unmark all");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] { return tracks().find("delta.wav") != std::string::npos; }))
        << t->screen();
}

// The example start-up file that ships with the package runs without a failure on a collection
// that has its tags, and its bindings act.
TEST_F(Custom, ExampleStartUpFileRunsClean)
{
    std::ifstream in(VORL_SOURCE_DIR "/packaging/examples/rc");
    std::string rc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(rc.empty());
    start("set sort name\n" + rc);
    EXPECT_TRUE(t->wait_for([&] { return tracks() == "alpha.wav bravo.wav charlie.wav"; }))
        << t->screen();
    t->settle();
    EXPECT_EQ(t->text(LINE), "") << "no line of it failed";
    t->send("Q");
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST_F(Custom, BoundKeysRunTheirCommandsAndTheHelpShowsThem)
{
    start("set sort name\nbind tracks x top\nbind ^N volume +5\nbind q next\nbind F5 quit\n");
    t->key(Key::Tab); // the track pane
    t->key(Key::Down);
    t->key(Key::Down);
    EXPECT_TRUE(t->wait_for([&] { return t->cell(3, TRACKS_X).bg == 4; })) << t->screen();
    t->send("x");
    EXPECT_TRUE(t->wait_for([&] { return t->cell(1, TRACKS_X).bg == 4; })) << t->screen();
    t->send("q"); // no longer quits
    t->send(":bind");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "bind Ctrl-N volume +5; bind q next; bind F5 quit; bind tracks x top"))
        << "the program still runs, and lists what differs";
    // The help lists the bindings after the keys of their place: scrolled to, a row shows the
    // key and its command. (The bind report above holds the same words until the help is drawn.)
    t->send("?");
    ASSERT_TRUE(t->wait_text("Help (")) << t->screen();
    auto binding_shown = [&] {
        for (int y = 1; y < LINE - 2; y++) {
            std::string row = t->row(y);
            if (row.find("Ctrl-N") != std::string::npos &&
                row.find("volume +5") != std::string::npos)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 60 && !binding_shown(); i++) {
        std::string top = t->row(1);
        t->key(Key::Down);
        if (!t->wait_for([&] { return t->row(1) != top; }))
            break; // the end of the help
    }
    EXPECT_TRUE(binding_shown()) << t->screen();
    t->key(Key::Escape);
    t->send(":unbind q");
    t->key(Key::Enter);
    t->send("q"); // now does nothing at all
    t->send("\033[15~"); // F5
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST_F(Custom, ColoursByNameNumberAndDefaultAndNoneUnderNoColor)
{
    const std::string rc = "color title red default underline\n"
                           "color separator 200 brightgreen\n";
    start(rc);
    EXPECT_TRUE(t->wait_for([&] {
        Cell c = t->cell(0, 30);
        return c.fg == 1 && c.bg == -1 && !c.bold;
    })) << t->screen();
    Cell sep = t->cell(3, 24);
    EXPECT_EQ(sep.fg, 200);
    EXPECT_EQ(sep.bg, 10);
    t->send(":color title blue yellow bold");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] {
        Cell c = t->cell(0, 30);
        return c.fg == 4 && c.bg == 3 && c.bold;
    })) << t->screen();
    t->send(":color title 300");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "Unknown colour: 300"));
    t->send(":color titles red");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "Unknown element: titles"));
    t->quit_if_running();

    start(rc, {{"NO_COLOR", "1"}});
    t->settle();
    Cell title = t->cell(0, 30);
    EXPECT_EQ(title.fg, -1);
    EXPECT_EQ(title.bg, -1);
    EXPECT_FALSE(title.bold) << "the title's own attributes, underline only";
    Cell cursor = t->cell(1, 10);
    EXPECT_TRUE(cursor.reverse) << "the cursor shows in reverse video, as without colours";
    EXPECT_EQ(cursor.bg, -1);
}

// A kept history outlives a run ended by SIGTERM, and the next run recalls it with Up.
TEST_F(Custom, KeptHistoryOutlivesASignalAndComesBackAKeyAway)
{
    start("set history keep\n");
    t->send(":set mouse");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "mouse=on"));
    t->send("/bravo");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, ""));
    t->settle();
    t->signal(SIGTERM);
    EXPECT_EQ(t->wait_exit(), 2);
    std::ifstream in(state / "vorl/history");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "vorl state 1\ncommand set mouse\nsearch bravo\n");

    start("set history keep\n");
    t->send(":");
    t->key(Key::Up);
    EXPECT_TRUE(t->wait_row(LINE, ":set mouse"));
    t->key(Key::Escape);
    t->key(Key::Escape);
    t->send("/");
    t->key(Key::Up);
    EXPECT_TRUE(t->wait_row(LINE, "/bravo"));
}

// A file that is not a state file: one message on the first frame, an empty history, and the
// file left alone by a run that kept nothing.
TEST_F(Custom, ACorruptHistoryIsReportedOnceAndLeftAlone)
{
    write_file(state / "vorl/history", "garbage\n");
    start("set history keep\n");
    EXPECT_TRUE(t->wait_row(
        LINE, ("History not read: " + state.path() + "/vorl/history is not a state file of vorl")
                  .substr(0, 79)));
    t->quit_if_running();
    std::ifstream in(state / "vorl/history");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "garbage\n");
}

// Two runs that end at the same moment: the file is one run's whole history, never a mix.
TEST_F(Custom, TwoRunsEndingAtOnceLeaveOneWholeHistory)
{
    std::unique_ptr<Term> a = launch("set history keep\n");
    std::unique_ptr<Term> b = launch("set history keep\n");
    for (int i = 0; i < 50; i++) {
        a->send(":filter a" + std::to_string(i));
        a->key(Key::Enter);
        b->send(":filter b" + std::to_string(i));
        b->key(Key::Enter);
    }
    EXPECT_TRUE(a->wait_text("Tracks (filter: a49)"));
    EXPECT_TRUE(b->wait_text("Tracks (filter: b49)"));
    a->signal(SIGTERM);
    b->signal(SIGTERM);
    EXPECT_EQ(a->wait_exit(), 2);
    EXPECT_EQ(b->wait_exit(), 2);
    std::ifstream in(state / "vorl/history");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string want_a = "vorl state 1\n", want_b = want_a;
    for (int i = 0; i < 50; i++) {
        want_a += "command filter a" + std::to_string(i) + "\n";
        want_b += "command filter b" + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(kept == want_a || kept == want_b) << kept;
}

// The marks, the filter and the cursor come back at the next start; a tag that is gone is dropped
// without a word, and the start-up file's own marks add to what came back.
TEST_F(Custom, RememberedSessionComesBackUnderTheStartUpFilesMarks)
{
    start("set sort name\nset remember on\n");
    t->send(":mark \"Late Night\" rock");
    t->key(Key::Enter);
    t->send(":filter a");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] { return tracks() == "charlie.wav delta.wav"; })) << t->screen();
    t->key(Key::Right);
    t->key(Key::Down);
    EXPECT_TRUE(t->wait_for([&] { return t->cell(2, TRACKS_X).bg == 4; })) << t->screen();
    t->quit_if_running();
    std::ifstream in(state / "vorl/session");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "vorl state 1\nmark Late Night\nmark rock\nmatch any\nfilter a\ntag Jazz\n"
                    "track " + lib.path() + "/rock/delta.wav\n");

    std::filesystem::remove_all(lib / "Late Night");
    start("set sort name\nset remember on\nmark Jazz\n");
    EXPECT_TRUE(t->wait_for([&] { return tracks() == "alpha.wav bravo.wav delta.wav"; }))
        << t->screen();
    EXPECT_TRUE(t->wait_text("Tracks (filter: a)"));
    EXPECT_EQ(t->text(LINE), "");
    t->key(Key::Right);
    EXPECT_TRUE(t->wait_for([&] { return t->cell(3, TRACKS_X).bg == 4; })) << t->screen();
}

// A tag is marked or excluded, never both, whichever came last: in the start-up file, typed, and
// over a remembered session's marks.
TEST_F(Custom, MarkAfterExcludeAndExcludeAfterMarkLeaveOnlyTheLast)
{
    auto title = [&] {
        std::string row = t->text(0, TRACKS_X);
        return row.substr(row.find_first_not_of(' ') == std::string::npos ? row.size()
                                                                           : row.find_first_not_of(' '));
    };
    start("set sort name\nset remember on\nexclude Jazz\nmark Jazz\n");
    EXPECT_TRUE(t->wait_for([&] {
        return tracks() == "alpha.wav bravo.wav" && title() == "Tracks";
    })) << t->screen();
    EXPECT_EQ(t->text(LINE), "");
    t->send(":exclude Jazz");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] {
        return tracks() == "charlie.wav delta.wav" && title() == "Tracks (not 1)";
    })) << t->screen();
    t->send(":mark Jazz");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] {
        return tracks() == "alpha.wav bravo.wav" && title() == "Tracks";
    })) << t->screen();
    t->quit_if_running();

    // The session keeps the mark; the start-up file's exclusion runs over it and takes it away.
    start("set sort name\nset remember on\nexclude Jazz\n");
    EXPECT_TRUE(t->wait_for([&] {
        return tracks() == "charlie.wav delta.wav" && title() == "Tracks (not 1)";
    })) << t->screen();
    t->quit_if_running();
    std::ifstream in(state / "vorl/session");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.find("mark Jazz"), std::string::npos) << kept;
}

// A saved query is kept with the session and comes back defined, and marked when it was.
TEST_F(Custom, RememberedSessionKeepsTheQueries)
{
    start("set sort name\nset remember on\n"); // the songs in one order wherever the tree lies
    t->send(":query calm = rock or \"Late Night\"");
    t->key(Key::Enter);
    t->send(":mark calm");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_for([&] { return tracks() == "charlie.wav delta.wav"; })) << t->screen();
    std::string listed = tracks();
    t->quit_if_running();
    std::ifstream in(state / "vorl/session");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(kept.find("\nquery calm = rock or \"Late Night\"\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\nmark calm\n"), std::string::npos) << kept;

    start("set sort name\nset remember on\n");
    EXPECT_TRUE(t->wait_text("calm")) << t->screen();
    EXPECT_TRUE(t->wait_for([&] { return tracks() == listed; })) << t->screen();
    EXPECT_EQ(t->text(LINE), "");
}

} // namespace
} // namespace vorl::test
