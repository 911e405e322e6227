// SPDX-License-Identifier: GPL-2.0-or-later
// The tables of keys, commands and settings hold with what the program does: every key a table
// row names is taken where the row says, every key a handler takes has its row, the help screen
// has a line for every key, command and setting, and the manual's entries and the fuzz oracle's
// lists name every colour element, command, setting and key of the tables and no other.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history.h"
#include "oracle.h"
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
        tag_cursor.index = track_cursor.index = 0;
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

// What a key or command may change, as one comparable text: the cursors, the marks, the selected
// pane, the help screen and its scroll, the command line's mode, quitting and the player's message.
std::string session_state(void)
{
    std::string marks;
    for (struct tag* tag : tags_shown)
        marks += tagrefs_incl(&tags_sel, tag) ? "*" : "-";
    const char* sel = pane_sel == &pane_left    ? "tags"
                      : pane_sel == &pane_right ? "tracks"
                      : pane_sel == &pane_bot   ? "cmdline"
                      : pane_sel == &pane_help  ? "help"
                                                : "none";
    return "tag " + std::to_string(tag_cursor.index) + " track " +
           std::to_string(track_cursor.index) + " marks " + marks + " sel " + sel + " help " +
           std::to_string(help_shown()) + "/" + std::to_string(help_scroll) + " mode " +
           std::to_string(cmd_mode) + " quit " + std::to_string(quit) + " player " +
           (player->msg != nullptr ? player->msg : "");
}

// Every key's command has the key's effect: from the same state, pressing the key and running its
// command leave the same state.
TEST_F(Tables, EveryKeysCommandDoesWhatTheKeyDoes)
{
    for (const struct key_binding& k : key_bindings) {
        if (k.command == nullptr)
            continue;
        SCOPED_TRACE(key_name(k.code) + " in " + keys_where_name(k.where) + ": " + k.command);
        auto after = [&](bool by_key) {
            quit = 0;
            if (help_shown())
                help_close();
            while (tags_sel.next != nullptr)
                tagrefs_rm(&tags_sel, entry_of<struct tag_ref>(tags_sel.next)->tag);
            tracks_shown_update();
            tag_cursor.index = track_cursor.index = 1;
            cmd_mode = IMODE_EXECUTE;
            player_clear_msg();
            pane_sel = k.where == KEYS_TAGS ? &pane_left : &pane_right;
            if (k.where == KEYS_HELP) {
                help_open();
                help_scroll = 2;
            }
            if (by_key)
                main_dispatch(k.code);
            else
                EXPECT_TRUE(cmd_exec(k.command).ok || player->msg != nullptr);
            return session_state();
        };
        std::string by_key = after(true);
        EXPECT_EQ(after(false), by_key);
    }
}

// A binding replaces the key's action at its place only; unbind leaves the key doing nothing; the
// command line is never reached; errors name the wrong word.
TEST_F(Tables, BindingsActWhereTheySayAndNowhereElse)
{
    struct Case {
        const char* line;   // run first
        const char* report; // what it answers
        int sel;            // KEYS_* selected when the key comes
        wint_t key;
        int tag, track; // the cursors after the key, from 0 and 0
        int quits;
    };
    const Case cases[] = {
        {"bind j down", "", KEYS_TAGS, 'j', 1, 0, 0},
        {"bind j down", "", KEYS_TRACKS, 'j', 0, 1, 0},
        {"bind tags j down", "", KEYS_TRACKS, 'j', 0, 0, 0},
        {"bind tracks Down up", "", KEYS_TAGS, KEY_DOWN, 1, 0, 0},
        {"bind tags Down bottom", "", KEYS_TAGS, KEY_DOWN, 1, 0, 0},
        {"bind q down", "", KEYS_TRACKS, 'q', 0, 1, 0},
        {"bind z quit", "", KEYS_TAGS, 'z', 0, 0, 1},
        {"bind ^X quit", "", KEYS_TAGS, 24, 0, 0, 1},
        {"bind F5 select tracks", "", KEYS_TAGS, KEY_F(5), 0, 0, 0},
        {"unbind q", "", KEYS_TAGS, 'q', 0, 0, 0},
        {"unbind tags Down", "", KEYS_TAGS, KEY_DOWN, 0, 0, 0},
        {"unbind tags Down", "", KEYS_TRACKS, KEY_DOWN, 0, 1, 0},
        {"bind j down", "", KEYS_CMDLINE, 'j', 0, 0, 0},
        {"bind F99 quit", "Unknown key: F99", KEYS_TAGS, KEY_DOWN, 1, 0, 0},
        {"bind z nosuch", "Unknown command: nosuch", KEYS_TAGS, 'z', 0, 0, 0},
        {"bind tags", "Usage: bind [WHERE] KEY COMMAND...", KEYS_TAGS, 'q', 0, 0, 1},
        {"unbind cmdline q", "Unknown key: cmdline", KEYS_TAGS, 'q', 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        key_overrides_reset();
        quit = 0;
        tag_cursor.index = track_cursor.index = 0;
        struct cmd_result r = cmd_exec(c.line);
        EXPECT_EQ(r.msg, c.report);
        EXPECT_EQ(r.ok, std::string(c.report).empty());
        pane_sel = c.sel == KEYS_TAGS     ? &pane_left
                   : c.sel == KEYS_TRACKS ? &pane_right
                                          : &pane_bot;
        main_dispatch(c.key);
        EXPECT_EQ(tag_cursor.index, c.tag);
        EXPECT_EQ(track_cursor.index, c.track);
        EXPECT_EQ(quit, c.quits);
        if (c.sel == KEYS_CMDLINE) {
            EXPECT_EQ(command_history.cmd->len, 1); // typed, not bound
            history_free(&command_history);
            history_init(&command_history);
        }
    }
    pane_sel = &pane_left;
    key_overrides_reset();
}

// The heading under which the help screen and the manual list the keys of where.
std::string keys_heading(int where, bool manual)
{
    if (where == KEYS_GLOBAL && manual)
        return "Global keys";
    return keys_where_name(where);
}

// The help screen's lines under each heading ("Tag pane", "Commands (type : first)", ...).
std::map<std::string, std::vector<std::string>> help_sections(void)
{
    std::map<std::string, std::vector<std::string>> out;
    std::string heading;
    for (const std::string& line : help_lines()) {
        if (!line.empty() && line[0] != ' ' && line.back() == ':')
            heading = line.substr(0, line.size() - 1);
        else if (!line.empty())
            out[heading].push_back(line);
    }
    return out;
}

std::vector<std::string> words_of(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// A help row is "  NAMES  help": the names column, then the help after two blanks or more.
bool help_row_is(const std::string& row, const std::string& name, const std::string& help,
                 bool name_is_a_word)
{
    size_t gap = row.find("  ", 2);
    if (row.compare(0, 2, "  ") != 0 || gap == std::string::npos)
        return false;
    std::string names = row.substr(2, gap - 2);
    size_t h = row.find_first_not_of(' ', gap);
    if (h == std::string::npos || row.substr(h) != help)
        return false;
    if (!name_is_a_word)
        return names == name;
    std::vector<std::string> words = words_of(names);
    return std::find(words.begin(), words.end(), name) != words.end();
}

bool help_has_row(const std::vector<std::string>& rows, const std::string& name,
                  const std::string& help, bool name_is_a_word)
{
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
        return help_row_is(row, name, help, name_is_a_word);
    });
}

// `bind` alone lists what differs, as lines that make it; the help screen shows the keys in force.
TEST_F(Tables, BindListsTheBindingsAndHelpShowsTheKeysInForce)
{
    key_overrides_reset();
    EXPECT_EQ(cmd_exec("bind").msg, "No bindings differ from the defaults");
    EXPECT_TRUE(cmd_exec("bind j down").ok);
    EXPECT_TRUE(cmd_exec("bind tracks Space mark \"Late Night\"").ok);
    EXPECT_TRUE(cmd_exec("unbind q").ok);
    EXPECT_EQ(cmd_exec("bind").msg,
              "bind j down; unbind q; bind tracks Space mark \"Late Night\"");
    std::map<std::string, std::vector<std::string>> help = help_sections();
    EXPECT_TRUE(help_has_row(help["Everywhere"], "j", "down", false));
    EXPECT_TRUE(help_has_row(help["Track pane"], "Space", "mark \"Late Night\"", false));
    EXPECT_FALSE(help_has_row(help["Everywhere"], "q", "quit", true));
    EXPECT_TRUE(help_has_row(help["Help screen"], "q", "close the help", true));
    key_overrides_reset();
    EXPECT_TRUE(help_has_row(help_sections()["Everywhere"], "q", "quit", true));
}

TEST_F(Tables, HelpScreenHasALineForEveryKeyCommandAndSetting)
{
    std::map<std::string, std::vector<std::string>> help = help_sections();
    for (const struct key_binding& k : key_bindings) {
        std::string heading = keys_heading(k.where, false);
        EXPECT_TRUE(help_has_row(help[heading], key_name(k.code), k.help, true))
            << key_name(k.code) << " has no line \"" << k.help << "\" under " << heading;
    }
    for (const struct cmd& c : cmds) {
        EXPECT_TRUE(help_has_row(help["Commands (type : first)"], c.usage, c.help, false))
            << c.usage << " has no line of its own on the help screen";
    }
    for (size_t id = 0; id < settings.size(); id++) {
        std::string shown =
            std::string(settings[id].name) + "=" + setting_value_name(static_cast<int>(id));
        EXPECT_TRUE(help_has_row(help["Settings (:set NAME VALUE; now in force)"], shown,
                                 settings[id].help, false))
            << shown << " has no line of its own on the help screen";
    }
}

// A roff argument as text: font changes out, escaped hyphens, backslashes and zero widths plain.
std::string roff_plain(const std::string& roff)
{
    std::string out;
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

// The arguments of a roff request line: blank-separated, or in double quotes.
std::vector<std::string> roff_args(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        i = line.find_first_not_of(' ', i);
        if (i == std::string::npos)
            break;
        size_t end;
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            args.push_back(line.substr(i + 1, end == std::string::npos ? end : end - i - 1));
            i = end == std::string::npos ? end : end + 1;
            continue;
        }
        end = line.find(' ', i);
        args.push_back(line.substr(i, end == std::string::npos ? end : end - i));
        i = end;
    }
    return args;
}

// The names an entry's tag line sets in bold: ".B set [NAME [VALUE]]" names "set [NAME [VALUE]]",
// ".BR Up \", \" Down" names Up and Down.
std::vector<std::string> roff_bold_names(const std::string& line)
{
    std::vector<std::string> args = roff_args(line);
    std::vector<std::string> names;
    if (line.rfind(".B ", 0) == 0) {
        std::string joined;
        for (const std::string& a : args)
            joined += (joined.empty() ? "" : " ") + roff_plain(a);
        names.push_back(joined);
        return names;
    }
    size_t first = line.rfind(".BR ", 0) == 0 || line.rfind(".BI ", 0) == 0   ? 0
                   : line.rfind(".RB ", 0) == 0 || line.rfind(".IB ", 0) == 0 ? 1
                                                                              : args.size();
    for (size_t i = first; i < args.size(); i += 2)
        names.push_back(roff_plain(args[i]));
    return names;
}

// The manual's entries (the names in bold on the line after each .TP) by section: .SH and .SS
// headings, as written ("COMMANDS", "Tag pane").
std::map<std::string, std::set<std::string>> manual_entries(std::istream& in)
{
    std::map<std::string, std::set<std::string>> out;
    std::string section, line;
    bool tag_line = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
            std::vector<std::string> args = roff_args(line);
            section.clear();
            for (const std::string& a : args)
                section += (section.empty() ? "" : " ") + a;
            tag_line = false;
            continue;
        }
        if (tag_line) {
            for (const std::string& name : roff_bold_names(line))
                out[section].insert(name);
            tag_line = false;
            continue;
        }
        tag_line = line == ".TP" || line.rfind(".TP ", 0) == 0;
    }
    return out;
}

std::map<std::string, std::set<std::string>> manual_entries(void)
{
    std::ifstream in(VORL_SOURCE_DIR "/docs/vorl.1");
    return manual_entries(in);
}

// The entries are the whole names in bold on the line after a .TP, under the heading they stand
// in: a word of the text, a name only part of an entry, or bold text outside an entry is none.
TEST(Manual, EntriesAreTheWholeBoldNamesAfterEachTP)
{
    std::istringstream page(R"(.SH COMMANDS
Text that says wrap and set.
.TP
.B set [NAME [VALUE]]
Set a setting; wrapping is not one.
.TP 12
.BR Backspace " (or " DEL ", " Ctrl\-H )
.B bold
.SS "Tag pane"
.TP
.BR Up ", " Down
.SH SETTINGS
.TP
.B wrapping
.PP
.B wrap
.TP
.BI "Cannot play " name
)");
    std::map<std::string, std::set<std::string>> want = {
        {"COMMANDS", {"set [NAME [VALUE]]", "Backspace", "DEL", "Ctrl-H"}},
        {"Tag pane", {"Up", "Down"}},
        {"SETTINGS", {"wrapping", "Cannot play "}},
    };
    EXPECT_EQ(manual_entries(page), want);
}

// text with each NAME in it replaced by name.
std::string with_name(std::string text, const std::string& name)
{
    for (size_t at; (at = text.find("NAME")) != std::string::npos;)
        text.replace(at, 4, name);
    return text;
}

// Names that one side lists and the other lacks, both ways, each failure saying where the
// missing name must go.
void expect_same_names(const std::string& kind, const std::set<std::string>& table,
                       const std::string& table_is, const std::set<std::string>& other,
                       const std::string& other_is, const std::string& add_there)
{
    for (const std::string& name : table) {
        if (other.count(name) == 0)
            ADD_FAILURE() << kind << " \"" << name << "\" (" << table_is << ") is missing from "
                          << other_is << ": " << with_name(add_there, name);
    }
    for (const std::string& name : other) {
        if (table.count(name) == 0)
            ADD_FAILURE() << other_is << " names " << kind << " \"" << name << "\" that "
                          << table_is << " has no row for: drop it there, or add the row";
    }
}

std::set<std::string> names_of(std::span<const char* const> list)
{
    return {list.begin(), list.end()};
}

const char* const manual_is = "docs/vorl.1";
const char* const oracle_is = "the fuzz oracle's lists in fuzz/oracle.cpp";

// Every colour element, command, setting and key of the tables has its entry in the manual and
// its name in the fuzz oracle's lists, and neither names one the tables lack.
TEST_F(Tables, ManualAndFuzzOracleNameWhatTheTablesHoldAndNothingElse)
{
    std::map<std::string, std::set<std::string>> man = manual_entries();
    ASSERT_FALSE(man["COMMANDS"].empty()) << "docs/vorl.1 has no COMMANDS entries";

    std::set<std::string> elements;
    for (int id = 1; id < STYLE_COUNT; id++)
        elements.insert(style_rows[id].name);
    const char* styles_are = "VORL_STYLES in src/main_pane.h";
    expect_same_names("colour element", elements, styles_are, man["COLORS"], manual_is,
                      "add \".TP\" and \".B NAME\" under COLORS, then what it colours");
    expect_same_names("colour element", elements, styles_are, names_of(fuzz::colour_elements),
                      oracle_is, "add NAME to colour_elements");

    std::set<std::string> usages, commands;
    for (const struct cmd& c : cmds) {
        usages.insert(c.usage);
        commands.insert(c.name);
    }
    const char* commands_are = "VORL_COMMANDS in src/cmd.h";
    expect_same_names("command usage", usages, commands_are, man["COMMANDS"], manual_is,
                      "add \".TP\" and \".B NAME\" under COMMANDS, then what it does");
    expect_same_names("command", commands, commands_are, names_of(fuzz::commands_documented),
                      oracle_is, "add NAME to commands_documented");
    for (std::span<const char* const> part : {fuzz::key_commands_bare, fuzz::key_commands_args}) {
        for (const char* name : part)
            EXPECT_EQ(commands.count(name), 1u) << oracle_is << " names key command " << name
                                                << " that the command table lacks";
    }

    std::set<std::string> names;
    for (const struct setting& st : settings)
        names.insert(st.name);
    std::vector<fuzz::documented_setting> documented = fuzz::settings_documented(false);
    std::set<std::string> oracle_settings;
    for (const fuzz::documented_setting& d : documented) {
        oracle_settings.insert(d.name);
        if (setting_find(d.name) < 0)
            continue;
        std::vector<std::string> want = d.text || !d.choices.empty()
                                            ? d.choices
                                            : std::vector<std::string>{"on", "off"};
        EXPECT_EQ(setting_values(setting_find(d.name)), want)
            << oracle_is << " has other values for setting " << d.name;
    }
    const char* settings_are = "the settings table in src/settings.h";
    expect_same_names("setting", names, settings_are, man["SETTINGS"], manual_is,
                      "add \".TP\" and \".B NAME\" under SETTINGS, then its values and default");
    expect_same_names("setting", names, settings_are, oracle_settings, oracle_is,
                      "add NAME to settings_documented with its values and start");

    // Keys by the heading of the place they act in.
    const int places[] = {KEYS_GLOBAL, KEYS_TAGS, KEYS_TRACKS, KEYS_CMDLINE, KEYS_HELP};
    for (int where : places) {
        std::set<std::string> keys;
        for (const struct key_binding& k : key_bindings) {
            if (k.where == where)
                keys.insert(key_name(k.code));
        }
        std::string heading = keys_heading(where, true);
        expect_same_names("key", keys, "the key table in src/main_keys.cpp at " + heading,
                          man[heading], manual_is,
                          "add NAME to an entry under \"" + heading + "\" (.TP, then .B or .BR)");
    }
}

// The fuzz oracle names a key for bind exactly when the program does: every name a key code has,
// the oracle's own named keys, and the other forms either side might take or refuse.
TEST(Manual, FuzzOracleNamesTheKeysTheProgramNames)
{
    std::set<std::string> probes(fuzz::keys_named.begin(), fuzz::keys_named.end());
    for (wint_t c : probe_keys())
        probes.insert(key_name(c));
    for (const char* extra : {"^a", "^Z", "^1", "Ctrl-q", "Ctrl-", "F0", "F12", "F13", "F01", "Tabs",
                              " ", "space", "Ctrl-H"})
        probes.insert(extra);
    for (const std::string& name : probes) {
        wint_t code;
        EXPECT_EQ(fuzz::key_named(name), key_from_name(name, &code))
            << "the key name \"" << name << "\": the program's key_from_name (src/main_keys.cpp) and "
            << oracle_is << " disagree";
    }
}

} // namespace
} // namespace vorl::test
