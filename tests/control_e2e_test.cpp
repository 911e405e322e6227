// SPDX-License-Identifier: GPL-2.0-or-later
// The control surface through the real program in a terminal against a private MPD: the set
// command, the start-up file, the help screen, the mouse and the command-line arguments.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "eventually.h"
#include "mpd.h"
#include "server.h"
#include "settings.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// A 80x12 screen: list rows 1..8, the bottom pane on the last three rows; the track pane starts
// right of the separator at column 24.
constexpr int NOW = 9, LINE = 11, TRACKS_X = 25;

class Control : public testing::Test {
  protected:
    TempDir lib;
    TempDir config; // XDG_CONFIG_HOME
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        for (const char* name : {"alpha.wav", "bravo.wav", "charlie.wav"})
            write_wav(lib / ("jazz/" + std::string(name)), 30);
        write_wav(lib / "rock/delta.wav", 30);
        Mpd::Options opts;
        opts.music_dir = lib.path();
        mpd = std::make_unique<Mpd>(opts);
    }

    void start(const std::vector<std::string>& args = {})
    {
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                                   {{"XDG_CONFIG_HOME", config.path()}}),
                                   args);
    }

    void start_screen()
    {
        start();
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    }

    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }

    bool command(const std::string& line, const std::string& report)
    {
        return t->command(line, report);
    }

    // The row on which text stands in the track pane, or -1.
    int track_row(const std::string& text)
    {
        for (int y = 1; y < NOW; y++) {
            if (t->row(y).find(text, TRACKS_X) != std::string::npos)
                return y;
        }
        return -1;
    }

    server_view server()
    {
        return view(mpd->socket());
    }
};

TEST_F(Control, SetInEachFormAndEachError)
{
    start_screen();
    static constexpr struct {
        const char* line;
        const char* report;
    } cases[] = {
        {"set",
         "mouse=off continue=off shuffle=off repeat=off names=ascii match=any links=off sort=disk"},
        {"set mouse", "mouse=on"}, // an on/off setting flips
        {"set mouse", "mouse=off"},
        {"set mouse yes", "mouse=on"},
        {"set mouse 0", "mouse=off"},
        {"set mouse true", "mouse=on"},
        {"set   mouse   off  ", "mouse=off"},
        {"set mouse maybe", "Bad value for mouse: maybe (on or off)"},
        {"set volume 3", "Unknown setting: volume"},
        {"set mouse on now", "Usage: set [NAME [VALUE]]"},
        {"help me", "Usage: help"},
        {"save all of it", ""},
        {"set repeat on", "repeat=on"},
        {"set",
         "mouse=off continue=on shuffle=off repeat=on names=ascii match=any links=off sort=disk"},
        {"set continue", "continue=off"}, // and off turns shuffle and repeat off
        {"set names", "names=ascii"},
        {"set names utf8", "names=utf8 takes effect at the next start"},
        {"set names ascii", "names=ascii"},
        {"set names latin1", "Bad value for names: latin1 (ascii, utf8 or auto)"},
        {"set match all", "match=all"},
        {"set match", "match=all"}, // a choice is shown, not changed
        {"set sort name", "sort=name"},
        {"set match some", "Bad value for match: some (any or all)"},
        {"set match any", "match=any"},
        {"set sort disk", "sort=disk"},
        {"set", "mouse=off continue=off shuffle=off repeat=off names=ascii match=any links=off "
                "sort=disk"}, // no error changed anything, nor names while running
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (std::string(c.line) == "set") // the settings' view, one a row
            EXPECT_EQ(t->settings_shown(), c.report);
        else
            EXPECT_TRUE(command(c.line, c.report));
        t->send("x"); // the report stays until the next key
        EXPECT_TRUE(t->wait_row(LINE, ""));
    }
}

TEST_F(Control, TabCompletesCommandSettingAndValue)
{
    start_screen();
    t->send(":se");
    t->key(Key::Tab); // set, seek, select, search: nothing beyond the se, then each in turn
    EXPECT_TRUE(t->wait_row(LINE, ":se"));
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_row(LINE, ":set"));
    t->send(" m");
    t->key(Key::Tab); // mouse, match: nothing in common beyond the m, then each in turn
    EXPECT_TRUE(t->wait_row(LINE, ":set m"));
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_row(LINE, ":set mouse"));
    t->send(" o");
    t->key(Key::Tab); // on, off: the common part, then each in turn
    EXPECT_TRUE(t->wait_row(LINE, ":set mouse o"));
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_row(LINE, ":set mouse on"));
    t->key(Key::Tab);
    EXPECT_TRUE(t->wait_row(LINE, ":set mouse off"));
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LINE, "mouse=off"));
}

TEST_F(Control, StartUpFileRunsGoesOnAfterABadLineAndReportsTheFirst)
{
    write_file(config / "vorl/rc", "# my settings\n"
                                   "\n"
                                   "   set mouse on\n"
                                   "set colour blue\n"
                                   "frobnicate\n");
    start_screen();
    EXPECT_TRUE(t->wait_row(LINE, "rc line 4: Unknown setting: colour"));
    t->send("x");
    EXPECT_TRUE(t->wait_row(LINE, ""));
    EXPECT_TRUE(command("set mouse", "mouse=off")) << "the good line was in force";
}

TEST_F(Control, StartUpFileThatCannotBeReadIsReportedAndStartUpGoesOn)
{
    make_dirs(config / "vorl/rc");
    start_screen();
    EXPECT_TRUE(
        t->wait_row(LINE, "rc: cannot read " + config.path() + "/vorl/rc: it is a directory"));
}

// The system's files run first, the least important of XDG_CONFIG_DIRS first, and the user's
// last, so that the user's lines win; a failing system line is named by its file.
TEST_F(Control, SystemStartUpFilesRunBeforeTheUsersOwn)
{
    TempDir sys;
    write_file(sys / "first/vorl/rc", "set sort name\nset match all\n");
    write_file(sys / "second/vorl/rc", "set match any\nset mouse on\nset colour blue\n");
    write_file(config / "vorl/rc", "set mouse off\n");
    t = std::make_unique<Term>(program_options(
        lib.path(), mpd->socket(), 80, 12,
        {{"XDG_CONFIG_HOME", config.path()},
         {"XDG_CONFIG_DIRS", sys / "first" + "::relative/dir:" + sys / "second"}}));
    ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    // As the row shows it, cut at the screen's width wherever the temporary directory lies.
    EXPECT_TRUE(t->wait_row(
        LINE, (sys / "second/vorl/rc" + " line 3: Unknown setting: colour").substr(0, 79)));
    EXPECT_EQ(t->settings_shown(),
              "mouse=off continue=off shuffle=off repeat=off names=ascii match=all links=off sort=name");
}

// A start-up file that is not a regular file, or is too large, is refused without waiting on it,
// and start-up goes on with the next file; a line holding a control character is a failing line.
TEST_F(Control, StartUpFilesThatAreNoFilesAreRefusedAtOnce)
{
    TempDir sys;
    std::string fifo = sys / "fifo/vorl/rc";
    make_dirs(sys / "fifo/vorl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    make_dirs(sys / "zero/vorl");
    ASSERT_EQ(symlink("/dev/zero", (sys / "zero/vorl/rc").c_str()), 0);
    write_file(sys / "huge/vorl/rc", std::string((1 << 20) + 1, '#'));
    const struct {
        std::string dir;
        std::string report;
    } cases[] = {
        {sys / "fifo", "rc: " + fifo + " is not a regular file"},
        {sys / "zero", "rc: " + sys / "zero/vorl/rc" + " is not a regular file"},
        {sys / "huge", "rc: " + sys / "huge/vorl/rc" + " is larger than 1 MiB"},
    };
    write_file(config / "vorl/rc", "set mouse on\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        t = std::make_unique<Term>(program_options(
            lib.path(), mpd->socket(), 80, 12,
            {{"XDG_CONFIG_HOME", config.path()}, {"XDG_CONFIG_DIRS", c.dir}}));
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
        EXPECT_TRUE(t->wait_row(LINE, c.report));
        EXPECT_TRUE(command("set mouse", "mouse=off")) << "the user's file still ran";
        t->quit_if_running();
    }
    // Lengths of their own: the first line holds a zero byte.
    const std::string lines[] = {std::string("set mouse o\x00n", 13), "set mouse on\rset",
                                 "set\bmouse on"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        write_file(config / "vorl/rc", "# one\n" + line + "\n");
        start_screen();
        EXPECT_TRUE(t->wait_row(LINE, "rc line 2: control character in the line"));
        EXPECT_TRUE(command("set mouse", "mouse=on")) << "the line did not run";
        t->quit_if_running();
    }
}

// names auto is utf8 in a UTF-8 locale and ascii otherwise, without a word either way.
TEST_F(Control, NamesAutoFollowsTheLocale)
{
    write_wav(lib / "Björk/東京 Ελληνικά.wav", 30);
    write_file(config / "vorl/rc", "set names auto\n");
    const struct {
        const char* locale;
        const char* tag;
        const char* track;
    } cases[] = {
        {"C.UTF-8", "Björk", "東京 Ελληνικά.wav"},
        {"C", "Bjrk", "\u2502.wav"}, // nothing of the name is ASCII but its extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        t = std::make_unique<Term>(program_options(
            lib.path(), mpd->socket(), 80, 12,
            {{"XDG_CONFIG_HOME", config.path()}, {"LC_ALL", c.locale}}));
        ASSERT_TRUE(t->wait_text(c.tag)) << t->screen();
        EXPECT_TRUE(t->wait_text(c.track)) << t->screen();
        EXPECT_TRUE(t->wait_row(LINE, ""));
        EXPECT_TRUE(command("set names", "names=auto"));
        t->quit_if_running();
    }
}

// A setting's default as `set` shows it: a text in quotes where it holds a blank.
std::string default_shown(const struct setting& s)
{
    std::string def = s.def;
    return s.kind == SETTING_TEXT && def.find_first_of(" \t") != std::string::npos ? "\"" + def + "\""
                                                                                 : def;
}

// The start-up file that ships runs without a failure and sets what a listener expects; it names
// every other setting with its built-in default, so that it follows the table.
TEST_F(Control, ShippedStartUpFileRunsCleanAndNamesEveryDefault)
{
    t = std::make_unique<Term>(
        program_options(lib.path(), mpd->socket(), 80, 12,
                        {{"XDG_CONFIG_HOME", config.path()},
                         {"XDG_CONFIG_DIRS", VORL_SOURCE_DIR "/packaging/xdg"}}));
    ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen();
    t->settle(200);
    EXPECT_EQ(t->row(LINE).find_first_not_of(' '), std::string::npos) << t->screen();
    EXPECT_EQ(t->settings_shown(),
              "mouse=off continue=on shuffle=off repeat=off names=auto match=any links=off sort=name");
    std::ifstream in(VORL_SOURCE_DIR "/packaging/xdg/vorl/rc");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const struct setting& s : settings) {
        SCOPED_TRACE(s.name);
        bool set = text.find(std::string("\nset ") + s.name + " ") != std::string::npos;
        bool named = text.find(std::string("\n# set ") + s.name + " " + default_shown(s) + " ") !=
                     std::string::npos;
        bool def_said = text.find(std::string("(built-in default: ") + s.def) != std::string::npos;
        EXPECT_TRUE(named || (set && def_said));
    }
}

TEST_F(Control, NoStartUpFileIsSilence)
{
    start_screen();
    EXPECT_TRUE(t->wait_row(LINE, ""));
    EXPECT_EQ(t->settings_shown(),
              "mouse=off continue=off shuffle=off repeat=off names=ascii match=any links=off sort=disk");
}

TEST_F(Control, HelpOpensScrollsClosesWithoutQuittingAndSurvivesResizes)
{
    start_screen();
    t->key(Key::Right); // the track pane is selected
    t->send("?");
    ASSERT_TRUE(t->wait_text("Help")) << t->screen();
    EXPECT_TRUE(t->wait_text("switch between the tag and the track pane"));
    t->key(Key::End); // the last line: the last setting with its value
    const struct setting& last = settings.back();
    EXPECT_TRUE(t->wait_text(std::string(last.name) + "=" + default_shown(last))) << t->screen();
    t->key(Key::Home);
    EXPECT_TRUE(t->wait_text("Everywhere:")) << t->screen();
    t->resize(20, 3); // below the small-terminal notice
    EXPECT_TRUE(t->wait_text("Term too small"));
    t->resize(80, 12);
    EXPECT_TRUE(t->wait_text("Everywhere:")) << t->screen();
    t->send("q"); // closes the help, does not quit
    EXPECT_TRUE(t->wait_text(" Tracks")) << t->screen();
    EXPECT_TRUE(t->running());
    // Back on the track pane: its title stands out.
    EXPECT_TRUE(t->wait_for([&] { return t->cell(0, TRACKS_X).reverse; })) << t->screen();

    t->key(Key::Escape);
    EXPECT_TRUE(command("help", ""));
    EXPECT_TRUE(t->wait_text("Everywhere:"));
    t->key(Key::Escape);
    EXPECT_TRUE(t->wait_text(" Tracks"));
    t->send("\x1bOP"); // F1
    EXPECT_TRUE(t->wait_text("Everywhere:"));
    t->send("?");
    EXPECT_TRUE(t->wait_text(" Tracks"));
}

TEST_F(Control, MouseClicksSelectDoubleClicksPlayAndTheWheelMoves)
{
    start_screen();
    ASSERT_GT(track_row("bravo.wav"), 0);
    int bravo = track_row("bravo.wav");
    t->click(TRACKS_X + 2, bravo); // off: the terminal keeps the mouse, nothing happens
    EXPECT_FALSE(t->wait_for([&] { return t->cell(bravo, TRACKS_X).bg == 4; }, 300));

    EXPECT_TRUE(command("set mouse on", "mouse=on"));
    t->click(TRACKS_X + 2, bravo);
    EXPECT_TRUE(t->wait_for([&] { return t->cell(bravo, TRACKS_X).bg == 4; })) << t->screen();
    EXPECT_TRUE(t->cell(0, TRACKS_X).reverse) << "the click selects the track pane";
    EXPECT_EQ(server().state, MPD_STATE_STOP) << "a single click does not play";

    t->click(TRACKS_X + 2, bravo);
    t->click(TRACKS_X + 2, bravo);
    EXPECT_TRUE(t->wait_row(NOW, " bravo.wav"));
    EXPECT_TRUE(eventually([&] { return server().uri.find("bravo.wav") != std::string::npos; }));

    // The wheel over the tag pane moves its cursor, as far as the list lets it, and leaves the
    // selection alone.
    t->mouse(5, 2, 5, true);
    t->key(Key::Left);
    EXPECT_TRUE(t->wait_for([&] { return t->cell(2, 23).bg == 4; })) << t->screen();

    EXPECT_TRUE(command("set mouse off", "mouse=off"));
    int charlie = track_row("charlie.wav");
    t->click(TRACKS_X + 2, charlie);
    EXPECT_FALSE(t->wait_for([&] { return t->cell(charlie, TRACKS_X).bg == 4; }, 300));
}

TEST_F(Control, ArgumentsAreAnsweredWithoutTouchingTheServer)
{
    // A song waits in the user's queue: vorl must leave it there.
    mpd->update_db();
    {
        conn_ptr c(mpd->connect());
        ASSERT_TRUE(mpd_run_add(c.get(), "jazz/alpha.wav"))
            << mpd_connection_get_error_message(c.get());
    }
    static constexpr struct {
        const char* arg;
        int status;
        const char* out; // the start of standard output or error
    } cases[] = {
        {"--help", 0, "Usage: vorl"},
        {"-h", 0, "Usage: vorl"},
        {"--help", 0, "/etc/xdg/vorl/rc (one in each directory of $XDG_CONFIG_DIRS)"},
        {"--help", 0, "$XDG_CONFIG_HOME/vorl/rc (~/.config/vorl/rc)"},
        {"--version", 0, "vorl " VORL_VERSION},
        {"-V", 0, "vorl " VORL_VERSION},
        {"/home/me/music", 2, "vorl: unknown argument: /home/me/music (see vorl --help)"},
        // Control bytes would act on the terminal the message goes to: shown escaped.
        {"\x1b]0;X\x07\r", 2, "vorl: unknown argument: \\x1b]0;X\\x07\\x0d (see vorl --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        start({c.arg});
        EXPECT_EQ(t->wait_exit(), c.status);
        std::string text = c.status == 0 ? printed_text(t->raw()) : t->err();
        EXPECT_NE(text.find(c.out), std::string::npos) << text;
        EXPECT_FALSE(t->altscreen());
        EXPECT_EQ(server().queue_len, 1u);
    }
}

} // namespace
} // namespace vorl::test
