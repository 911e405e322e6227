// The tables of keys, commands and settings hold with what the program does: every key a table
// row names is taken where the row says, every key a handler takes has its row, and the help
// screen and the manual name every key, command and setting.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history.h"
#include "main.h"
#include "panes_fixture.h"
#include "player.h"
#include "screen.h"
#include "settings.h"

namespace vorl::test {
namespace {

// The keys a handler might be offered: every byte, and every key curses names.
std::vector<wint_t> probe_keys()
{
    std::vector<wint_t> keys;
    for (wint_t c = 1; c < 256; c++)
        keys.push_back(c);
    for (wint_t c = KEY_MIN; c <= KEY_MAX; c++) {
        if (c != KEY_RESIZE && c != KEY_MOUSE)
            keys.push_back(c);
    }
    return keys;
}

bool in_table(wint_t c, int where)
{
    for (const struct key_binding& k : key_bindings) {
        if (k.code == c && k.where == where)
            return true;
    }
    return false;
}

// A session as start-up leaves it, with a small library and the real player connected to no
// server: every command it sends fails at once and leaves its message.
class Tables : public testing::Test {
  protected:
    Library lib{{{"rock", {"a.wav", "b.wav"}}, {"jazz", {"c.wav"}}}};
    Screen screen{20, 40, 12};

    void SetUp() override
    {
        setenv("MPD_HOST", "/nonexistent/vorl-test/socket", 1);
        player_init();
        tracks_shown_update();
        quit = 0;
    }
    void TearDown() override
    {
        if (help_shown())
            help_close();
        player_free();
        quit = 0;
    }

    // Whether the handler of `where` takes c, from a fresh state for that place.
    int takes(int where, wint_t c)
    {
        quit = 0;
        if (help_shown())
            help_close();
        tag_index = track_index = 0;
        history = &command_history;
        cmd_mode = IMODE_EXECUTE;
        switch (where) {
        case KEYS_GLOBAL:
            pane_sel = nullptr;
            return main_input(c);
        case KEYS_TAGS:
            pane_sel = &pane_left;
            return tag_input(c);
        case KEYS_TRACKS:
            pane_sel = &pane_right;
            return track_input(c);
        case KEYS_CMDLINE: {
            // A line recalled from the history, so that Escape has a typed line to go back to.
            cmd_input('x');
            cmd_input(CH_ENTER);
            pane_sel = &pane_bot;
            cmd_input(KEY_UP);
            int took = cmd_input(c);
            cmd_input(CH_ESCAPE);
            history_free(&command_history);
            history_init(&command_history);
            return took;
        }
        default:
            help_open();
            return help_input(c);
        }
    }
};

TEST_F(Tables, EveryKeyOfTheTableIsTakenWhereItSays)
{
    for (const struct key_binding& k : key_bindings) {
        SCOPED_TRACE(key_name(k.code) + " in " + keys_where_name(k.where));
        EXPECT_NE(takes(k.where, k.code), 0);
    }
}

TEST_F(Tables, EveryKeyAHandlerTakesIsInTheTable)
{
    const int places[] = {KEYS_GLOBAL, KEYS_TAGS, KEYS_TRACKS, KEYS_CMDLINE, KEYS_HELP};
    for (int where : places) {
        for (wint_t c : probe_keys()) {
            // The command line types every printable character; its table row says so once.
            if (where == KEYS_CMDLINE && iswprint(c))
                continue;
            if (takes(where, c) && !in_table(c, where))
                ADD_FAILURE() << keys_where_name(where) << " takes key " << c << " (" << key_name(c)
                              << ") that the table does not list";
        }
    }
}

std::vector<std::string> names_to_find(void)
{
    std::vector<std::string> names;
    for (const struct key_binding& k : key_bindings)
        names.push_back(key_name(k.code));
    for (const struct cmd& c : cmds)
        names.emplace_back(c.usage);
    for (const struct setting& s : settings)
        names.emplace_back(s.name);
    return names;
}

TEST_F(Tables, HelpScreenNamesEveryKeyCommandAndSetting)
{
    std::string text;
    for (const std::string& line : help_lines())
        text += line + "\n";
    for (const std::string& name : names_to_find())
        EXPECT_NE(text.find(name), std::string::npos) << name << " is not on the help screen";
    for (const struct setting& s : settings)
        EXPECT_NE(text.find(s.help), std::string::npos) << s.name;
}

// The manual's text with its font changes taken out and its escaped hyphens plain.
std::string manual_text(void)
{
    std::ifstream in(VORL_SOURCE_DIR "/docs/vorl.1");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string roff = ss.str(), out;
    for (size_t i = 0; i < roff.size(); i++) {
        if (roff[i] == '\\' && i + 1 < roff.size()) {
            char n = roff[i + 1];
            if (n == 'f' && i + 2 < roff.size()) {
                i += 2;
                continue;
            }
            if (n == '-' || n == 'e' || n == '&') {
                out += n == '-' ? "-" : n == 'e' ? "\\" : "";
                i++;
                continue;
            }
        }
        out += roff[i];
    }
    return out;
}

TEST_F(Tables, ManualNamesEveryKeyCommandAndSetting)
{
    std::string man = manual_text();
    ASSERT_FALSE(man.empty());
    for (const std::string& name : names_to_find())
        EXPECT_NE(man.find(name), std::string::npos) << name << " is not in docs/vorl.1";
}

} // namespace
} // namespace vorl::test
