// SPDX-License-Identifier: GPL-2.0-or-later
// The bottom pane's handler and updater, drawn into a curses screen on /dev/null and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "history.h"
#include "main.h"
#include "panes_fixture.h"
#include "player.h"
#include "screen.h"
#include "settings.h"

namespace vorl {
namespace {

class BottomPane : public testing::Test {
  protected:
    std::unique_ptr<test::Screen> screen;
    struct player rec {};
    struct player* saved_player = nullptr;
    std::unique_ptr<test::Library> lib_;

    void SetUp() override
    {
        saved_player = player;
        screen = std::make_unique<test::Screen>(24, 55, 21);
        pane_sel = &pane_bot;
    }

    void TearDown() override
    {
        screen.reset();
        player = saved_player;
        lib_.reset();
        settings_reset();
    }

    // Reads a library of these tracks, in order, and lists them all in the track pane: a name
    // that a tag holds already opens the next tag.
    void library(const std::vector<const char*>& names)
    {
        std::vector<test::TagSpec> layout;
        for (const char* name : names) {
            if (layout.empty() ||
                std::find(layout.back().tracks.begin(), layout.back().tracks.end(), name) !=
                    layout.back().tracks.end())
                layout.push_back({"tag" + std::to_string(layout.size()), {}});
            layout.back().tracks.push_back(name);
        }
        layout_load(layout);
    }
    void layout_load(const std::vector<test::TagSpec>& layout)
    {
        lib_.reset();
        lib_ = std::make_unique<test::Library>(layout);
    }

    // The bottom pane w columns wide.
    void set_width(int w)
    {
        screen->layout(w / 3, w - w / 3 - 1, 21);
    }

    void keys(const char* text)
    {
        for (const char* p = text; *p != '\0'; p++)
            cmd_input(static_cast<wint_t>(static_cast<unsigned char>(*p)));
    }

    std::string row(int y, int sel = 1)
    {
        cmd_vis(&pane_bot, sel);
        std::vector<char> buf(static_cast<size_t>(pane_bot.w) + 1, '\0');
        mvwinnstr(pane_bot.win, y, 0, buf.data(), pane_bot.w);
        return std::string(buf.data());
    }

    // The row's text without its padding.
    std::string trimmed(int y, int sel = 1)
    {
        std::string s = row(y, sel);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }

    chtype at(int y, int x)
    {
        return mvwinch(pane_bot.win, y, x);
    }

    std::string line_text()
    {
        const struct inputln* line = history->cmd;
        std::string s;
        for (int i = 0; i < line->len; i++)
            s.push_back(static_cast<char>(line->buf[i]));
        return s;
    }
};

TEST_F(BottomPane, NowPlayingRowIsATitleRow)
{
    // No player at all, then a player that has not played yet, then one with a track.
    EXPECT_EQ(trimmed(0), "");
    rec.volume = -1;
    player = &rec;
    EXPECT_EQ(trimmed(0), "");
    library({"alpha"});
    rec.track = test::Library::track_at(0);
    EXPECT_EQ(row(0), " alpha" + std::string(74, ' '));
    for (int x = 0; x < 80; x++)
        EXPECT_EQ(PAIR_NUMBER(at(0, x) & A_COLOR), STYLE_NOW_PLAYING) << "column " << x;
    EXPECT_EQ(trimmed(1), "");
    EXPECT_EQ(trimmed(2), ":");
}

TEST_F(BottomPane, StatusLineTexts)
{
    struct Case {
        int state;
        bool timed;
        int volume;
        unsigned int pos, end;
        const char* msg;
        int width;
        const char* want;
    };
    static constexpr Case cases[] = {
        {PLAYER_STATE_PLAYING, true, 80, 65, 200, "Setting volume failed", 80,
         "> 01:05 / 03:20 - vol: 80% | [PLAYER] Setting volume failed"},
        {PLAYER_STATE_PAUSED, true, 0, 65, 200, nullptr, 80, "| 01:05 / 03:20 - vol: 0%"},
        {PLAYER_STATE_PLAYING, true, -1, 65, 200, nullptr, 80, "> 01:05 / 03:20"},
        {PLAYER_STATE_PAUSED, true, -1, 1, 59, "Playback failed", 80,
         "| 00:01 / 00:59 | [PLAYER] Playback failed"},
        {PLAYER_STATE_PLAYING, true, 100, 3725, 7200, nullptr, 80,
         "> 01:02:05 / 02:00:00 - vol: 100%"},
        {PLAYER_STATE_PLAYING, true, 80, 65, 200, nullptr, 12, "> 01:05 / 03"},
        // A song just begun (or paused there) has no elapsed second yet, and is shown all the same.
        {PLAYER_STATE_PLAYING, true, 80, 0, 200, nullptr, 80, "> 00:00 / 03:20 - vol: 80%"},
        {PLAYER_STATE_PAUSED, true, 80, 0, 200, nullptr, 80, "| 00:00 / 03:20 - vol: 80%"},
        // Nothing playing or paused (stopped, even on a current song): blank, unless there is a
        // message to show.
        {PLAYER_STATE_PAUSED, false, 80, 0, 200, nullptr, 80, ""},
        {PLAYER_STATE_PAUSED, false, 80, 0, 0, "Playback failed", 80, "[PLAYER] Playback failed"},
    };
    player = &rec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        set_width(c.width);
        rec.state = c.state;
        rec.timed = c.timed;
        rec.volume = c.volume;
        rec.time_pos = c.pos;
        rec.time_end = c.end;
        rec.msg = const_cast<char*>(c.msg);
        EXPECT_EQ(trimmed(1, 0), c.want);
        // Shown text is padded in reverse video to the pane's last column.
        bool shown = c.want[0] != '\0';
        for (int x = 0; x < c.width; x++)
            EXPECT_EQ((at(1, x) & A_REVERSE) != 0, shown) << "column " << x;
        EXPECT_EQ(trimmed(2, 0), ""); // nothing drew into the last row
    }
    rec.msg = nullptr;
}

TEST_F(BottomPane, PromptAndTextFollowTheMode)
{
    keys("abc");
    EXPECT_EQ(trimmed(2), ":abc");
    EXPECT_EQ(trimmed(2, 0), "");
    EXPECT_EQ(cmd_input(27), 0); // the global keys take it and leave the pane

    cmd_mode = IMODE_SEARCH;
    EXPECT_EQ(trimmed(2), "/"); // drawn from the mode's own history before any key
    keys("xy");
    EXPECT_EQ(history, &search_history);
    EXPECT_EQ(completion, track_name_generator);
    EXPECT_EQ(trimmed(2), "/xy");

    cmd_mode = IMODE_EXECUTE;
    cmd_input(0); // an idle turn makes the histories follow the mode
    EXPECT_EQ(history, &command_history);
    EXPECT_EQ(completion, command_name_generator);
    EXPECT_EQ(trimmed(2), ":abc");
}

TEST_F(BottomPane, CursorCell)
{
    struct Case {
        const char* text;
        int cur;
        int width;
        int x;
        char shows;
    };
    static constexpr Case cases[] = {
        {"", 0, 80, 1, ' '},
        {"abc", 3, 80, 4, ' '},
        {"abc", 1, 80, 2, 'b'},
        {"abc", 0, 80, 1, 'a'},
        {"abcdefghi", 0, 10, 1, 'a'}, // exactly as long as the pane has room for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " cur " << c.cur << " width " << c.width);
        set_width(c.width);
        history_free(&command_history);
        history_init(&command_history);
        keys(c.text);
        command_history.cmd->cur = c.cur;
        std::string shown = row(2);
        // The line starts in column 1.
        std::string want = ":";
        want += c.text;
        want.resize(static_cast<size_t>(c.width), ' ');
        want[static_cast<size_t>(c.x)] = c.shows;
        EXPECT_EQ(shown, want);
        for (int x = 0; x < c.width; x++)
            EXPECT_EQ((at(2, x) & A_REVERSE) != 0, x == c.x) << "column " << x;
    }
}

// A line longer than the pane scrolls with the cursor, a frame after every key: typed to its end,
// the end is in sight with the cursor after it; the part stays while the cursor moves within it
// and follows a cursor that leaves it; a shorter line fills the pane again.
TEST_F(BottomPane, LongLineScrollsWithTheCursor)
{
    struct Step {
        wint_t key; // 0: type the line
        const char* shown;
        int x;
    };
    static constexpr Step steps[] = {
        {0, ":hijklmno ", 9},        {KEY_LEFT, ":hijklmno ", 8}, {KEY_LEFT, ":hijklmno ", 7},
        {KEY_LEFT, ":hijklmno ", 6}, {KEY_LEFT, ":hijklmno ", 5}, {KEY_LEFT, ":hijklmno ", 4},
        {KEY_LEFT, ":hijklmno ", 3}, {KEY_LEFT, ":hijklmno ", 2}, {KEY_LEFT, ":hijklmno ", 1},
        {KEY_LEFT, ":ghijklmno", 1}, {KEY_RIGHT, ":ghijklmno", 2}, {CH_CTRL_W, ":hijklmno ", 1},
    };
    set_width(10);
    setting_put(SET_CMDLINE, CMDLINE_SCROLL);
    history_free(&command_history);
    history_init(&command_history);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << s.key << ", cursor " << command_history.cmd->cur);
        if (s.key == 0) {
            for (const char* p = "abcdefghijklmno"; *p != '\0'; p++) {
                cmd_input(static_cast<wint_t>(*p));
                row(2);
            }
        } else {
            cmd_input(s.key);
        }
        std::string want = s.shown;
        want.resize(10, ' ');
        EXPECT_EQ(row(2), want);
        for (int x = 0; x < 10; x++)
            EXPECT_EQ((at(2, x) & A_REVERSE) != 0, x == s.x) << "column " << x;
    }
}


// Under `cmdline cut`, the built-in default, a long line shows from its first character, cut at
// the pane's edge, and a cursor beyond it is drawn in the last column with its own character.
TEST_F(BottomPane, LongLineIsCutByDefault)
{
    struct Step {
        wint_t key; // 0: type the line
        int x;      // the cursor cell's column
        char under; // what it shows
    };
    static constexpr Step steps[] = {
        {0, 9, ' '},        {KEY_LEFT, 9, 'o'}, {KEY_LEFT, 9, 'n'}, {KEY_LEFT, 9, 'm'},
        {KEY_LEFT, 9, 'l'}, {KEY_LEFT, 9, 'k'}, {KEY_LEFT, 9, 'j'}, {KEY_LEFT, 9, 'i'},
        {KEY_LEFT, 8, 'h'}, {KEY_LEFT, 7, 'g'}, {CH_CTRL_W, 1, 'g'},
    };
    set_width(10);
    history_free(&command_history);
    history_init(&command_history);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << s.key << ", cursor " << command_history.cmd->cur);
        if (s.key == 0) {
            for (const char* p = "abcdefghijklmno"; *p != '\0'; p++)
                cmd_input(static_cast<wint_t>(*p));
        } else {
            cmd_input(s.key);
        }
        std::string want = s.key == CH_CTRL_W ? ":ghijklmno" : ":abcdefghi";
        want[static_cast<size_t>(s.x)] = s.under;
        EXPECT_EQ(row(2), want);
        for (int x = 0; x < 10; x++)
            EXPECT_EQ((at(2, x) & A_REVERSE) != 0, x == s.x) << "column " << x;
    }
}
TEST_F(BottomPane, KeyTable)
{
    struct Case {
        wint_t key;
        int cur; // on the line "ab cd"
        int result;
        const char* text;
        int want_cur;
    };
    static constexpr Case cases[] = {
        {'q', 5, 1, "ab cdq", 6},
        {'/', 2, 1, "ab/ cd", 3},
        {':', 0, 1, ":ab cd", 1},
        {'~', 5, 1, "ab cd~", 6},
        {263, 3, 1, "abcd", 2},  // KEY_BACKSPACE
        {127, 3, 1, "abcd", 2},  // DEL, what most terminals send for Backspace
        {8, 3, 1, "abcd", 2},    // Ctrl-H
        {263, 0, 1, "ab cd", 0}, // nothing before the cursor
        {23, 3, 1, "cd", 0},     // Ctrl-W at the second word
        {23, 5, 1, "", 0},
        {23, 0, 1, "ab cd", 0},
        {260, 3, 1, "ab cd", 2},
        {260, 0, 1, "ab cd", 0},
        {261, 3, 1, "ab cd", 4},
        {261, 5, 1, "ab cd", 5},
        {258, 2, 1, "ab cd", 2}, // nothing to browse
        {259, 2, 1, "ab cd", 2},
        {9, 5, 1, "ab cd", 5},  // a blank before the cursor: no command
                                // name to complete
        {27, 2, 0, "ab cd", 2}, // on the query line: left to the global keys
        {0, 2, 0, "ab cd", 2},
        {1, 2, 0, "ab cd", 2},
        {13, 2, 0, "ab cd", 2},
        {31, 2, 0, "ab cd", 2},
        {262, 2, 0, "ab cd", 2}, // KEY_HOME
        {264, 2, 0, "ab cd", 2}, // KEY_F0
        {343, 2, 0, "ab cd", 2}, // KEY_ENTER
        {0xe9, 2, 0, "ab cd", 2},
        {0x263a, 2, 0, "ab cd", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " cur " << c.cur);
        history_free(&command_history);
        history_init(&command_history);
        keys("ab cd");
        command_history.cmd->cur = c.cur;
        EXPECT_EQ(cmd_input(c.key), c.result);
        EXPECT_EQ(line_text(), c.text);
        EXPECT_EQ(command_history.cmd->cur, c.want_cur);
        EXPECT_EQ(pane_sel, &pane_bot);
        EXPECT_EQ(command_history.list.next, nullptr); // nothing was submitted
    }
}

TEST_F(BottomPane, EnterAndEscapeLeaveThePane)
{
    EXPECT_EQ(cmd_input(10), 1); // an empty line is filed too
    EXPECT_EQ(pane_sel, nullptr);
    EXPECT_EQ(list_len(&command_history.list), 2);
    EXPECT_EQ(trimmed(2, 0), "");

    pane_sel = &pane_bot;
    keys("typed");
    cmd_input(259); // the filed empty line does not contain "typed"
    EXPECT_EQ(line_text(), "typed");
    cmd_input(23);
    cmd_input(259); // an empty query matches every line
    EXPECT_NE(command_history.cmd, command_history.query);
    keys("x");
    EXPECT_EQ(cmd_input(27), 1);
    EXPECT_EQ(command_history.cmd, command_history.query);
    EXPECT_EQ(pane_sel, &pane_bot);
    EXPECT_EQ(cmd_input(27), 0);
    const struct inputln* recalled = entry_of<struct inputln>(command_history.list.next->next);
    EXPECT_EQ(recalled->len, 1); // the recalled line keeps its edit
    EXPECT_EQ(recalled->buf[0], L'x');
}

TEST_F(BottomPane, RunsCommands)
{
    player = &rec;
    rec.state = PLAYER_STATE_PLAYING;
    rec.timed = true;
    rec.volume = 50;
    rec.time_pos = 5;
    rec.time_end = 10;
    struct Case {
        const char* line;
        const char* feedback;
    };
    static constexpr Case cases[] = {
        {"save", ""},
        {"  save   with args  ", ""},
        {"", ""},
        {"   ", ""},
        {"foo", "Unknown command: foo"},
        {" foo bar", "Unknown command: foo"},
        {"Save", "Unknown command: Save"},
        {"sav", "Unknown command: sav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        pane_sel = &pane_bot;
        cmd_feedback_clear();
        keys(c.line);
        EXPECT_EQ(cmd_input(10), 1);
        EXPECT_EQ(pane_sel, nullptr);
        EXPECT_EQ(trimmed(2, 0), c.feedback);
        EXPECT_EQ(trimmed(1, 0), "> 00:05 / 00:10 - vol: 50%"); // feedback never hides status
        EXPECT_EQ(trimmed(2, 1), ":");                          // an open line hides feedback
    }
    cmd_feedback_clear();
    EXPECT_EQ(trimmed(2, 0), "");
}

TEST(CommandWords, BlanksSplitAndDoubleQuotesHoldAWord)
{
    struct Case {
        const char* line;
        std::vector<std::string> want;
        bool open = false; // a quote left open, which cmd_words_quoted refuses
    };
    const Case cases[] = {
        {"set  mouse\ton ", {"set", "mouse", "on"}},
        {"mark Jazz \"Late Night\"", {"mark", "Jazz", "Late Night"}},
        {"mark \"a \\\"b\\\" \\\\c\"", {"mark", "a \"b\" \\c"}},
        {"mark \"\" x", {"mark", "", "x"}},
        {"mark \"open to the end", {"mark", "open to the end"}, true},
        {"mark it\"s ok", {"mark", "it\"s", "ok"}}, // a quote inside a word is a character
        {"mark \"a\"b", {"mark", "a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(cmd_words(c.line), c.want);
        // The commands that refuse an open quote read the other lines the same.
        std::string error;
        std::vector<std::string> strict = cmd_words_quoted(c.line, &error);
        EXPECT_EQ(error, c.open ? "Unclosed quote at column 6" : "");
        EXPECT_EQ(strict, c.open ? std::vector<std::string>() : c.want);
    }
    for (const char* word : {"plain", "Late Night", "", "a\"b", "back\\slash", "\"lead"})
        EXPECT_EQ(cmd_words("mark " + cmd_quoted(word)), (std::vector<std::string>{"mark", word}));
}

// A text setting takes any line of text, shows it as a command line reads it back, and refuses
// control characters and long texts, changing nothing.
TEST(TextSetting, SetShownAndRefused)
{
    settings_reset();
    settings_actions_register(); // the check publish_prefix takes
    const struct {
        std::string line;
        std::string report;
        std::string text; // the text in force afterwards
    } cases[] = {
        {"set publish_prefix", "publish_prefix=\"vorl: \"", "vorl: "},
        {"set publish_prefix vl-", "publish_prefix=vl-", "vl-"},
        {"set publish_prefix \"say \\\"hi\\\" \"", "publish_prefix=\"say \\\"hi\\\" \"", "say \"hi\" "},
        {"set publish_prefix \"a\x1b[2Jb\"", "Bad value for publish_prefix: control characters",
         "say \"hi\" "},
        {"set publish_prefix " + std::string(256, 'x'),
         "Bad value for publish_prefix: longer than 255 bytes", "say \"hi\" "},
        {"set publish_prefix \"\"", "publish_prefix=\"\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(cmd_exec(c.line).msg, c.report);
        EXPECT_EQ(setting_text(SET_PUBLISH_PREFIX), c.text);
    }
    settings_reset();
}

// A choice refused names every value it takes (wider than a screen's feedback row for sort).
TEST(ChoiceSetting, ARefusedValueNamesEveryValue)
{
    settings_reset();
    EXPECT_EQ(cmd_exec("set sort size").msg,
              "Bad value for sort: size (disk, name, artist, album, title, year, length, rating or "
              "playcount)");
    EXPECT_EQ(setting_value(SET_SORT), SORT_DISK);
    settings_reset();
}

// Every command that reads words reads them alike: a quote left open is refused before the
// command runs, and changes nothing; a command that takes text keeps the quote as written.
TEST_F(BottomPane, AQuoteLeftOpenIsRefusedAlikeByEveryCommandOfWords)
{
    layout_load({{"Jazz", {"a.wav"}}, {"Rock", {"b.wav"}}});
    tracks_shown_update();
    struct Case {
        const char* line;
        const char* msg;
    };
    const Case cases[] = {
        {"mark \"Jazz", "Unclosed quote at column 6"},
        {"exclude \"Rock", "Unclosed quote at column 9"},
        {"unmark \"Jazz", "Unclosed quote at column 8"},
        {"  set \"mouse", "Unclosed quote at column 7"},
        {"bind j mark \"Jazz", "Unclosed quote at column 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        struct cmd_result r = cmd_exec(c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, c.msg);
    }
    EXPECT_EQ(list_len(&tags_sel), 0u);
    EXPECT_EQ(list_len(&tags_excl), 0u);
    EXPECT_EQ(cmd_exec("bind").msg, "No bindings differ from the defaults");
    EXPECT_TRUE(cmd_exec("filter \"a").ok);
    EXPECT_EQ(track_filter, "\"a");
    EXPECT_TRUE(cmd_exec("filter").ok);
}

// A tag is marked or excluded, never both, whichever comes last: typed lines, Enter each.
TEST_F(BottomPane, MarkAfterExcludeAndExcludeAfterMarkLeaveOnlyTheLast)
{
    layout_load({{"Jazz", {"a.wav"}}, {"Rock", {"b.wav"}}});
    tracks_shown_update();
    struct tag* jazz = view_tag_named("Jazz");
    ASSERT_NE(jazz, nullptr);
    struct Case {
        const char* line;
        const char* jazz; // marked, excluded or neither, after the line
        size_t listed;
    };
    const Case cases[] = {
        {"exclude Jazz", "excluded", 1}, {"mark Jazz", "marked", 1},
        {"exclude Jazz", "excluded", 1},   {"mark", "marked", 1}, // the cursor is on Jazz
        {"exclude", "excluded", 1},        {"exclude", "neither", 2},
        {"mark Jazz Rock", "marked", 2},   {"exclude Jazz", "excluded", 1},
        {"unmark all", "excluded", 1},     {"toggle", "marked", 1},
    };
    tag_cursor.index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        keys(c.line);
        EXPECT_EQ(cmd_input(CH_ENTER), 1);
        pane_sel = &pane_bot;
        EXPECT_EQ(cmd_feedback(), "");
        bool marked = tagrefs_incl(&tags_sel, jazz), excluded = tagrefs_incl(&tags_excl, jazz);
        EXPECT_FALSE(marked && excluded);
        EXPECT_EQ(marked ? "marked" : excluded ? "excluded" : "neither", std::string(c.jazz));
        EXPECT_EQ(tracks_shown.size(), c.listed);
    }
}

TEST_F(BottomPane, MarkAndUnmarkByNameUnderTheCursorAndAll)
{
    layout_load({{"Jazz", {"a.wav"}}, {"Late Night", {"b.wav"}}, {"all", {"c.wav"}},
                 {"Rock", {"d.wav"}}});
    tracks_shown_update();
    auto marked = [] {
        std::string out;
        for (struct tag* tag : tags_shown)
            out += tagrefs_incl(&tags_sel, tag) ? "*" : "-";
        return out;
    };
    struct Case {
        const char* line;
        bool ok;
        const char* msg;
        const char* marks; // after, in listing order
    };
    const Case cases[] = {
        {"mark Jazz \"Late Night\"", true, "", "**--"},
        {"mark Jazz", true, "", "**--"}, // marking stays marking
        {"unmark \"Late Night\"", true, "", "*---"},
        {"mark Nope Rock", false, "Unknown tag: Nope", "*--*"},
        {"mark", true, "", "*--*"}, // the cursor is on Jazz
        {"unmark", true, "", "---*"},
        {"mark all Jazz", true, "", "*-**"}, // a tag called all is a tag
        {"unmark all", true, "", "*--*"},     // ...which unmark all unmarks alone
        {"toggle", true, "", "---*"},
        {"unmark Rock Jazz", true, "", "----"},
    };
    tag_cursor.index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        struct cmd_result r = cmd_exec(c.line);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(marked(), c.marks);
    }
    EXPECT_TRUE(cmd_exec("mark Jazz Rock").ok);
    EXPECT_EQ(tracks_shown.size(), 2u);
    lib_.reset();
    layout_load({{"Jazz", {"a.wav"}}, {"Rock", {"d.wav"}}});
    tracks_shown_update();
    EXPECT_TRUE(cmd_exec("mark Jazz Rock").ok);
    EXPECT_TRUE(cmd_exec("unmark all").ok);
    EXPECT_EQ(marked(), "--");
    EXPECT_EQ(tracks_shown.size(), 2u);
}

TEST_F(BottomPane, SearchMovesTheTrackCursor)
{
    library({"alpha", "Bravo", "charlie", "alphabet"});
    cmd_mode = IMODE_SEARCH;
    struct Case {
        const char* text;
        int index;
        const char* feedback;
    };
    static constexpr Case cases[] = {
        {"alp", 3, ""},                 // the next match after the cursor
        {"ALP", 0, ""},                 // wraps round, ignores case
        {"bra", 1, ""}, {"bra", 1, ""}, // the only match is the cursor's own track
        {"rli", 2, ""}, {"zzz", 2, "Not found: zzz"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pane_sel = &pane_bot;
        cmd_feedback_clear();
        keys(c.text);
        EXPECT_EQ(cmd_input(10), 1);
        EXPECT_EQ(track_cursor.index, c.index);
        bool found = c.feedback[0] == '\0' && c.text[0] != '\0';
        EXPECT_EQ(pane_sel, found ? &pane_right : nullptr);
        EXPECT_EQ(trimmed(2, 0), c.feedback);
    }
    EXPECT_EQ(list_len(&search_history.list), 8);

    tracks_shown.clear();
    pane_sel = &pane_bot;
    keys("alp");
    cmd_input(10);
    EXPECT_EQ(trimmed(2, 0), "Not found: alp");
}

// Over half a million names a search and the filter look through the list in parts: they find
// what a walk in order finds, at the parts' edges too.
TEST_F(BottomPane, SearchAndFilterOnALongListFindWhatAWalkInOrderFinds)
{
    constexpr size_t n = 540000;
    // Where four parts begin, among others: a search from 0 looks from 135,000 on in its second
    // part, the filter from 269,952 on in its third (its parts begin at multiples of 64).
    const std::vector<size_t> hits = {0,      135000, 269952, 269999, 270000,
                                      404992, 404999, 405000, n - 1};
    std::vector<std::string> names(n);
    std::vector<test::TagSpec> layout = {{"tag", {}}};
    for (size_t i = 0, h = 0; i < n; i++) {
        bool hit = h < hits.size() && hits[h] == i;
        h += hit;
        char buf[32];
        snprintf(buf, sizeof buf, "track%06zu%s", i, hit ? "Hit" : "");
        names[i] = buf;
        layout[0].tracks.push_back(buf);
    }
    layout_load(layout);
    cmd_mode = IMODE_SEARCH;
    for (size_t cursor :
         {size_t{0}, size_t{1}, size_t{2}, size_t{135000}, size_t{300000}, n - 2, n - 1}) {
        size_t want = cursor;
        for (size_t k = 1; k <= n; k++) {
            if (names[(cursor + k) % n].ends_with("Hit")) {
                want = (cursor + k) % n;
                break;
            }
        }
        track_cursor.index = static_cast<int>(cursor);
        pane_sel = &pane_bot;
        keys("hIT");
        cmd_input(10);
        EXPECT_EQ(track_cursor.index, static_cast<int>(want)) << "from " << cursor;
    }
    track_cursor.index = 7;
    pane_sel = &pane_bot;
    cmd_feedback_clear();
    keys("hits");
    cmd_input(10);
    EXPECT_EQ(trimmed(2, 0), "Not found: hits");
    EXPECT_EQ(track_cursor.index, 7);

    bool ok;
    for (const char* sort : {"disk", "name"}) {
        SCOPED_TRACE(sort);
        setting_set("sort", sort, &ok);
        track_filter = "HIT";
        tracks_shown_update();
        std::vector<std::string> shown;
        for (struct track* t : tracks_shown)
            shown.emplace_back(t->name);
        std::vector<std::string> want;
        for (size_t h : hits)
            want.push_back(names[h]);
        EXPECT_EQ(shown, want);
    }
    track_filter.clear();
    settings_reset();
}

TEST_F(BottomPane, TabCompletesCommandNames)
{
    struct Case {
        const char* typed;
        int cur;
        const char* want;
    };
    static constexpr Case cases[] = {
        {"sa", 2, "save"},         {"", 0, ""},           {"save", 4, "save"},
        {"h", 1, "help"},          {"s", 1, "s"},         {"x", 1, "x"},
        {"Sa", 2, "Sa"},           {"saves", 5, "saves"}, {"sa now", 6, "sa now"},
        {"sa now", 2, "save now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        history_free(&command_history);
        history_init(&command_history);
        keys(c.typed);
        command_history.cmd->cur = c.cur;
        EXPECT_EQ(cmd_input(9), 1);
        EXPECT_EQ(line_text(), c.want);
        EXPECT_EQ(pane_sel, &pane_bot);
    }
}

TEST_F(BottomPane, TabCyclesTrackNames)
{
    library({"alpha", "bravo", "alpine", "alphabet", "alpha"});
    cmd_mode = IMODE_SEARCH;
    keys("al");
    static constexpr const char* tabs[] = {"alp", "alpha", "alpine", "alphabet", "alpha", "alpine"};
    for (const char* want : tabs) {
        cmd_input(9);
        cmd_input(0); // idle turns between presses keep the cycle
        EXPECT_EQ(line_text(), want);
        EXPECT_EQ(search_history.cmd->cur, static_cast<int>(std::string(want).size()));
    }
    keys("x"); // any other key ends the cycle
    cmd_input(9);
    EXPECT_EQ(line_text(), "alpinex");

    cmd_input(23);
    keys("b");
    cmd_input(9);
    EXPECT_EQ(line_text(), "bravo");
    cmd_input(9);
    EXPECT_EQ(line_text(), "bravo");
}

// With tags marked, Tab offers the names of the listed tracks only, each name once however many
// listed tracks carry it, and a name it completes is one that the search then finds.
TEST_F(BottomPane, TabOffersTheListedNamesThatSearchFinds)
{
    // sonic and sway in rock, solo and swing in jazz, swing and stomp in blues.
    layout_load(
        {{"rock", {"sonic", "sway"}}, {"jazz", {"solo", "swing"}}, {"blues", {"swing", "stomp"}}});
    tagrefs_add(&tags_sel, test::Library::tag_at(1));
    tagrefs_add(&tags_sel, test::Library::tag_at(2));
    tracks_shown_update();
    EXPECT_EQ(tracks_shown.size(), 4u);

    cmd_mode = IMODE_SEARCH;
    keys("s");
    static constexpr const char* tabs[] = {"s", "solo", "swing", "stomp", "solo"};
    for (const char* want : tabs) {
        cmd_input(9);
        EXPECT_EQ(line_text(), want);
    }

    cmd_input(23);
    keys("so");
    cmd_input(9);
    EXPECT_EQ(line_text(), "solo");
    track_cursor.index = 3;
    cmd_input(10);
    EXPECT_EQ(trimmed(2, 0), "");
    EXPECT_EQ(pane_sel, &pane_right);
    EXPECT_EQ(track_cursor.index, 0);
}

// Many names, listed in order and then again backwards: each is offered once, in the order first
// listed, and after the last the cycle goes round from the first again.
TEST_F(BottomPane, TabOffersEachOfManyNamesOnce)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++)
        names.push_back("n" + std::to_string(1000 + i));
    std::vector<const char*> listed;
    for (const std::string& n : names)
        listed.push_back(n.c_str());
    for (auto n = names.rbegin(); n != names.rend(); ++n)
        listed.push_back(n->c_str());
    library(listed);
    cmd_mode = IMODE_SEARCH;
    keys("n");
    cmd_input(9);
    EXPECT_EQ(line_text(), "n1");
    for (size_t k = 0; k < names.size() + 2; k++) {
        cmd_input(9);
        EXPECT_EQ(line_text(), names[k % names.size()]);
    }
}

// Tab on a tag argument matches the names as the commands read them, and writes the name so that
// they read it back: quoted where it holds a blank, a quote or a backslash, or where a quote was
// typed; while several names share the text, in a quote left open if any of them needs one.
TEST_F(BottomPane, TabCompletesTagArgumentsQuotedAsTheCommandsReadThem)
{
    // Names utf8, where names show their blanks, in the C.UTF-8 locale; both put back at the end.
    struct Utf8Names {
        std::string saved = setlocale(LC_CTYPE, nullptr);
        Utf8Names()
        {
            names_mode = NAMES_UTF8;
            EXPECT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is missing";
        }
        ~Utf8Names()
        {
            names_mode = NAMES_ASCII;
            setlocale(LC_CTYPE, saved.c_str());
        }
    } utf8;
    layout_load({{"Jazz", {"a.wav"}},
                 {"Late Night", {"b.wav"}},
                 {"Lately", {"c.wav"}},
                 {"Ska", {"d.wav"}},
                 {"Ska Punk", {"e.wav"}},
                 {"say \"hi\"", {"f.wav"}},
                 {"back\\slash", {"g.wav"}},
                 {"Soul Jazz", {"h.wav"}}});
    tracks_shown_update();
    // The marked tags, and the excluded ones after a '!'.
    auto state = [] {
        std::string out;
        for (struct tag* tag : tags_shown) {
            if (tagrefs_incl(&tags_sel, tag))
                out += std::string(out.empty() ? "" : ",") + tag->name;
            if (tagrefs_incl(&tags_excl, tag))
                out += std::string(out.empty() ? "!" : ",!") + tag->name;
        }
        return out;
    };
    struct Case {
        const char* typed;
        std::vector<const char*> tabs; // the line after each Tab
        const char* after;             // state() once the line has run; null: not run
    };
    const Case cases[] = {
        {"mark Ja", {"mark Jazz", "mark Jazz"}, "Jazz"},
        {"mark So", {"mark \"Soul Jazz\""}, "Soul Jazz"},
        {"mark \"So", {"mark \"Soul Jazz\""}, "Soul Jazz"},
        {"mark \"Soul J", {"mark \"Soul Jazz\""}, "Soul Jazz"},
        {"mark \"Late N", {"mark \"Late Night\""}, "Late Night"},
        {"mark sa", {"mark \"say \\\"hi\\\"\""}, "say \"hi\""},
        {"mark \"say \\\"h", {"mark \"say \\\"hi\\\"\""}, "say \"hi\""},
        {"mark ba", {"mark \"back\\\\slash\""}, "back\\slash"},
        {"mark \"Ja", {"mark \"Jazz\""}, "Jazz"}, // a typed quote stays, and closes
        // Several names: the quote opens for the one with a blank, so that typing on past the
        // blank stays in the word; then each whole name in turn, written as it needs.
        {"mark La",
         {"mark \"Late", "mark \"Late Night\"", "mark Lately", "mark \"Late Night\""},
         "Late Night"},
        {"mark Sk", {"mark \"Ska", "mark Ska", "mark \"Ska Punk\"", "mark Ska"}, "Ska"},
        {"mark Ska", {"mark \"Ska", "mark Ska"}, "Ska"},
        {"mark Jazz \"Late N", {"mark Jazz \"Late Night\""}, "Jazz,Late Night"},
        {"mark \"Late Night\" So", {"mark \"Late Night\" \"Soul Jazz\""}, "Late Night,Soul Jazz"},
        {"mark \"Late Night\"", {"mark \"Late Night\""}, "Late Night"},
        {"mark ", {"mark "}, nullptr},    // the names share nothing: the line stays
        {"mark Xy", {"mark Xy"}, nullptr}, // and so it does when none matches
        {"unmark So", {"unmark \"Soul Jazz\""}, ""},
        {"exclude b", {"exclude \"back\\\\slash\""}, "!back\\slash"},
        {"exclude Jazz So", {"exclude Jazz \"Soul Jazz\""}, "!Jazz,!Soul Jazz"},
        {"tag -p So", {"tag -p \"Soul Jazz\""}, nullptr},
        {"untag \"Late", {"untag \"Late", "untag \"Late Night\"", "untag \"Lately\""}, nullptr},
        {"mvtag Jazz sa", {"mvtag Jazz \"say \\\"hi\\\"\""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        history_free(&command_history);
        history_init(&command_history);
        keys(c.typed);
        for (const char* want : c.tabs) {
            EXPECT_EQ(cmd_input(9), 1);
            cmd_input(0);
            EXPECT_EQ(line_text(), want);
            EXPECT_EQ(command_history.cmd->cur, command_history.cmd->len);
        }
        if (c.after == nullptr)
            continue;
        EXPECT_EQ(cmd_input(10), 1);
        EXPECT_EQ(trimmed(2, 0), "");
        EXPECT_EQ(state(), c.after);
        cmd_exec("unmark all");
        while (tags_excl.next != nullptr)
            selection_exclude_toggle(entry_of<struct tag_ref>(tags_excl.next)->tag);
        tracks_shown_update();
    }

    // Tab writes over the argument by characters, however many bytes they take.
    layout_load({{"Caf\xc3\xa9 Noir", {"a.wav"}}, {"Rock", {"b.wav"}}});
    tracks_shown_update();
    history_free(&command_history);
    history_init(&command_history);
    keys("mark \"Caf");
    cmd_input(L'\u00e9');
    cmd_input(9);
    const struct inputln* line = command_history.cmd;
    EXPECT_EQ(std::wstring(line->buf, static_cast<size_t>(line->len)), L"mark \"Caf\u00e9 Noir\"");
}

TEST(Generators, CommandNames)
{
    // Every command whose name starts with the text, in the table's order.
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"s", {"save", "set", "seek", "select", "search", "status"}},
        {"re", {"rescan", "restart"}},
        {"save", {"save"}},
        {"saves", {}},
        {"x", {}},
        {"S", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (char* m = command_name_generator(c.text, 1); m != nullptr;
             m = command_name_generator(c.text, 0)) {
            got.emplace_back(m);
            free(m);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(BottomPane, TrackNameGeneratorWalksTheListedTracks)
{
    library({"alpha", "bravo", "alpine"});
    std::vector<std::string> all, al;
    for (char* m = track_name_generator("", 1); m != nullptr; m = track_name_generator("", 0)) {
        all.emplace_back(m);
        free(m);
    }
    for (char* m = track_name_generator("al", 1); m != nullptr; m = track_name_generator("al", 0)) {
        al.emplace_back(m);
        free(m);
    }
    EXPECT_EQ(all, (std::vector<std::string>{"alpha", "bravo", "alpine"}));
    EXPECT_EQ(al, (std::vector<std::string>{"alpha", "alpine"}));
    EXPECT_EQ(track_name_generator("Al", 1), nullptr);
}

} // namespace
} // namespace vorl
