// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_set: the commands that set how the program behaves and looks: set (the settings' table),
// bind and unbind (the keys' overlay), color (the styles), and their completers.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "cmd.h"
#include "main_keys.h"
#include "main_pane.h"
#include "settings.h"

namespace vorl {

struct cmd_result usercmd_set(const struct cmd_args& args)
{
    const std::vector<std::string>& words = args.words;
    if (words.empty()) {
        help_open_at(HELP_SETTINGS); // one a row, as many as there are
        return {true, ""};
    }
    int id = setting_find(words[0].c_str());
    bool ok;
    // A text setting takes the rest of the line as it is written; one quoted word is unquoted,
    // so that "" empties it.
    if (id >= 0 && settings[static_cast<size_t>(id)].kind == SETTING_TEXT && words.size() >= 2) {
        std::string rest = args.text.substr(args.ends[0]);
        rest.erase(0, rest.find_first_not_of(" \t"));
        if (words.size() == 2 && rest[0] == '"')
            rest = words[1];
        std::string msg = setting_set(words[0].c_str(), rest.c_str(), &ok);
        return {ok, std::move(msg)};
    }
    if (words.size() > 2)
        return cmd_usage(CMD_SET);
    std::string msg =
        setting_set(words[0].c_str(), words.size() == 2 ? words[1].c_str() : nullptr, &ok);
    return {ok, std::move(msg)};
}

// After `set `: the setting names; after `set NAME `: its values.
std::vector<std::string> cmd_complete_set(const std::vector<std::string>& words)
{
    if (words.size() == 1) {
        std::vector<std::string> names;
        for (const struct setting& s : settings)
            names.emplace_back(s.name);
        return names;
    }
    int id = words.size() == 2 ? setting_find(words[1].c_str()) : -1;
    return id >= 0 ? setting_values(id) : std::vector<std::string>();
}

// ---- bindings ----

// The place and the key that words name from their start ([WHERE] KEY); *used is how many words
// they take. A failure's result names the word that is wrong.
static struct cmd_result bind_target(const std::vector<std::string>& words, int id, int* where,
                                     wint_t* code, size_t* used)
{
    size_t at = 0;
    *where = KEYS_GLOBAL;
    if (!words.empty() && keys_where_find(words[0]) >= 0) {
        *where = keys_where_find(words[0]);
        at = 1;
    }
    if (at >= words.size())
        return cmd_usage(id);
    if (!key_from_name(words[at], code))
        return {false, "Unknown key: " + words[at]};
    if (const char* does = key_signal(*code))
        return {false, std::string("Cannot ") + cmds[static_cast<size_t>(id)].name + " " +
                           key_name(*code) + ": the terminal turns it into a signal (it " + does +
                           ")"};
    *used = at + 1;
    return {true, ""};
}

// Every binding that differs from the table, as the lines that make it, "; "-separated.
static std::string bindings_list(void)
{
    std::string out;
    for (const struct key_override& b : key_overrides()) {
        std::string where =
            b.where == KEYS_GLOBAL ? "" : std::string(keys_where_word(b.where)) + " ";
        std::string line = b.command.empty() ? "unbind " + where + key_name(b.code)
                                             : "bind " + where + key_name(b.code) + " " + b.command;
        out += (out.empty() ? "" : "; ") + line;
    }
    return out.empty() ? "No bindings differ from the defaults" : out;
}

struct cmd_result usercmd_bind(const struct cmd_args& args)
{
    const std::vector<std::string>& words = args.words;
    if (words.empty())
        return {true, bindings_list()};
    int where;
    wint_t code;
    size_t used = 0;
    struct cmd_result r = bind_target(words, CMD_BIND, &where, &code, &used);
    if (!r.ok)
        return r;
    if (used >= words.size())
        return cmd_usage(CMD_BIND);
    // The command is the rest of the line as written, after the words of the place and key.
    std::string rest = args.text.substr(args.ends[used - 1]);
    rest.erase(0, rest.find_first_not_of(" \t"));
    std::string word = words[used];
    if (cmd_find(word) < 0)
        return {false, "Unknown command: " + word};
    key_bind(where, code, rest);
    return {true, ""};
}

struct cmd_result usercmd_unbind(const struct cmd_args& args)
{
    const std::vector<std::string>& words = args.words;
    int where;
    wint_t code;
    size_t used = 0;
    struct cmd_result r = bind_target(words, CMD_UNBIND, &where, &code, &used);
    if (!r.ok)
        return r;
    if (used != words.size())
        return cmd_usage(CMD_UNBIND);
    key_bind(where, code, "");
    return {true, ""};
}

// After `bind ` or `unbind `: the places and the named keys; after `bind [WHERE] KEY `: the
// commands.
std::vector<std::string> cmd_complete_bind(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    size_t at = words.size() > 1 && keys_where_find(words[1]) >= 0 ? 2 : 1;
    if (words.size() == at) {
        if (at == 1) {
            for (int where : {KEYS_GLOBAL, KEYS_TAGS, KEYS_TRACKS, KEYS_HELP})
                out.emplace_back(keys_where_word(where));
        }
        for (const struct key_binding& k : key_bindings) {
            std::string name = key_name(k.code);
            if (k.where != KEYS_CMDLINE && std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        }
    } else if (words.size() == at + 1 && words[0] == "bind") {
        for (const struct cmd& c : cmds)
            out.emplace_back(c.name);
    }
    return out;
}

// ---- colours ----

static const char* const colour_names[] = {"black", "red",     "green", "yellow",
                                           "blue",  "magenta", "cyan",  "white"};
static const struct {
    const char* name;
    attr_t attr;
} attribute_names[] = {{"bold", A_BOLD}, {"underline", A_UNDERLINE}, {"reverse", A_REVERSE},
                       {"dim", A_DIM},   {"italic", A_ITALIC},       {"normal", 0}};

// The colour word names (-1 for default) in *colour; false when it names none. *why says why a
// number is out of the terminal's reach. A bright colour the terminal lacks (it has 8) is its
// base colour, *bright then set: drawn bold, as terminals show bright text.
static bool colour_parse(const std::string& word, int* colour, std::string* why,
                         bool* bright = nullptr)
{
    if (word == "default") {
        *colour = -1;
        return true;
    }
    std::string name = word.compare(0, 6, "bright") == 0 ? word.substr(6) : word;
    for (int i = 0; i < 8; i++) {
        if (name == colour_names[i]) {
            *colour = name.size() == word.size() ? i : i + 8;
            break;
        }
        if (i == 7) {
            if (word.empty() || word.size() > 3 ||
                word.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(word.c_str()) > 255)
                return false;
            *colour = std::atoi(word.c_str());
        }
    }
    // Without colours nothing is drawn in one, so any colour will do.
    bool named_bright = name.size() != word.size();
    if (styles_coloured() && named_bright && *colour >= COLORS && *colour - 8 < COLORS) {
        *colour -= 8;
        if (bright != nullptr)
            *bright = true;
    }
    if (styles_coloured() && *colour >= COLORS) {
        *why = "The terminal has " + std::to_string(COLORS) + " colours, not " + word;
        return false;
    }
    return true;
}

struct cmd_result usercmd_color(const struct cmd_args& args)
{
    const std::vector<std::string>& words = args.words;
    int style = style_find(words[0].c_str());
    if (style < 0)
        return {false, "Unknown element: " + words[0]};
    int fg, bg;
    style_colours(style, &fg, &bg);
    std::string why;
    bool bright = false;
    if (!colour_parse(words[1], &fg, &why, &bright))
        return {false, why.empty() ? "Unknown colour: " + words[1] : why};
    size_t at = 2;
    if (at < words.size() && colour_parse(words[at], &bg, &why))
        at++;
    if (!why.empty())
        return {false, why};
    int attr = style_attrs[style];
    bool attr_given = at < words.size();
    if (attr_given)
        attr = 0;
    for (; at < words.size(); at++) {
        auto a = std::find_if(std::begin(attribute_names), std::end(attribute_names),
                              [&](const auto& n) { return words[at] == n.name; });
        if (a == std::end(attribute_names))
            return {false, "Unknown attribute: " + words[at]};
        attr |= static_cast<int>(a->attr);
    }
    if (bright) {
        attr |= static_cast<int>(A_BOLD);
        attr_given = true;
    }
    style_set(style, fg, bg, attr, attr_given);
    return {true, ""};
}

// After `color `: the elements; then the colours, then also the attributes.
std::vector<std::string> cmd_complete_color(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    if (words.size() == 1) {
        for (int id = 1; id < STYLE_COUNT; id++)
            out.emplace_back(style_rows[id].name);
        return out;
    }
    if (words.size() <= 3) {
        out.emplace_back("default");
        for (const char* c : colour_names)
            out.emplace_back(c);
        for (const char* c : colour_names)
            out.push_back(std::string("bright") + c);
    }
    if (words.size() >= 3) {
        for (const auto& a : attribute_names)
            out.emplace_back(a.name);
    }
    return out;
}

} // namespace vorl
