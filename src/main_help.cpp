// SPDX-License-Identifier: GPL-2.0-or-later
// The help screen: the key, command and setting tables as text, scrolled like a list.
#include "main_help.h"

#include <algorithm>
#include <cstdio>

#include "cmd.h"
#include "main_keys.h"
#include "main_list.h"
#include "settings.h"
#include "util.h"

namespace vorl {

// "  NAME  help", NAME padded to width.
static std::string help_row(const std::string& name, size_t width, const char* help)
{
    std::string row = "  " + name;
    row.resize(std::max(row.size() + 2, width + 4), ' ');
    return row + help;
}

static void settings_rows(size_t width, std::vector<std::string>* lines);

std::vector<std::string> help_lines(void)
{
    // Keys of one place with the same help share a line: "Up Down PageUp ...  move the cursor".
    struct group {
        int where;
        std::string names;
        const char* help;
    };
    // The keys in force: the table's, less those the user bound or unbound, and after each
    // place's own the user's bindings there, each with its command.
    std::vector<group> groups;
    std::vector<struct key_override> bound = key_overrides();
    auto bound_at = [&](int where) {
        for (const struct key_override& b : bound) {
            if (b.where == where && !b.command.empty())
                groups.push_back({where, key_name(b.code), b.command.c_str()});
        }
    };
    for (size_t i = 0; i < key_bindings.size(); i++) {
        const struct key_binding& k = key_bindings[i];
        if (key_bound(k.where, k.code) == nullptr) {
            std::string name = key_name(k.code);
            if (!groups.empty() && groups.back().where == k.where &&
                std::string(groups.back().help) == k.help)
                groups.back().names += " " + name;
            else
                groups.push_back({k.where, name, k.help});
        }
        if (i + 1 == key_bindings.size() || key_bindings[i + 1].where != k.where)
            bound_at(k.where);
    }
    size_t width = 0;
    for (const group& g : groups)
        width = std::max(width, g.names.size());
    for (const struct cmd& c : cmds)
        width = std::max(width, std::string(c.usage).size());

    std::vector<std::string> lines;
    int where = -1;
    for (const group& g : groups) {
        if (g.where != where) {
            if (where != -1)
                lines.emplace_back();
            lines.emplace_back(std::string(keys_where_name(g.where)) + ":");
            where = g.where;
        }
        lines.push_back(help_row(g.names, width, g.help));
    }
    lines.emplace_back();
    lines.emplace_back("Commands (type : first):");
    for (const struct cmd& c : cmds)
        lines.push_back(help_row(c.usage, width, c.help));
    lines.emplace_back();
    lines.emplace_back("Settings (:set NAME VALUE; now in force):");
    settings_rows(width, &lines);
    return lines;
}

// NAME=VALUE of setting id as the help shows it. A text setting's value (a command) is cut short:
// it would otherwise widen the column of every row.
static std::string setting_shown(size_t id)
{
    std::string value = setting_value_name(static_cast<int>(id));
    if (settings[id].kind == SETTING_TEXT) {
        if (value.size() > 16) {
            size_t cut = 15;
            while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80)
                cut--; // not inside a character
            value = value.substr(0, cut) + "~";
        }
    }
    return std::string(settings[id].name) + "=" + value;
}

// Every setting as `NAME=VALUE  help`, the values in force, NAME=VALUE padded to width (at
// least to the longest of them).
static void settings_rows(size_t width, std::vector<std::string>* lines)
{
    for (size_t id = 0; id < settings.size(); id++)
        width = std::max(width, setting_shown(id).size());
    for (size_t id = 0; id < settings.size(); id++) {
        lines->push_back(help_row(setting_shown(id), width, settings[id].help));
    }
}

std::vector<std::string> help_lines_shown(void)
{
    if (help_topic() != HELP_SETTINGS)
        return help_lines();
    std::vector<std::string> lines;
    settings_rows(0, &lines);
    return lines;
}

int help_command(int id)
{
    int rows = pane_help.h - 1;
    int count = static_cast<int>(help_lines_shown().size());
    // The scroll moves like a cursor over the tops that still fill the pane.
    int tops = std::max(count - std::max(rows, 1) + 1, 1);
    int moved = list_cursor_move(id, help_scroll, tops, rows);
    if (moved >= 0) {
        help_scroll = moved;
        return 1;
    }
    if (id != CMD_CLOSE)
        return 0;
    help_close();
    return 1;
}

int help_input(wint_t c)
{
    return help_command(cmd_of_key(KEYS_HELP, c));
}

void help_vis(struct pane* pane, int sel)
{
    std::vector<std::string> lines = help_lines_shown();
    int rows = std::max(pane->h - 1, 0);
    int count = static_cast<int>(lines.size());
    help_scroll = std::clamp(help_scroll, 0, std::max(count - rows, 0));
    std::vector<struct list_row> shown;
    for (int i = help_scroll; i < count && i < help_scroll + rows; i++) {
        const std::string& line = lines[static_cast<size_t>(i)];
        // Headings stand out as marked rows do.
        bool heading = !line.empty() && line[0] != ' ';
        shown.push_back({line.c_str(), heading ? STYLE_HELP : STYLE_DEFAULT});
    }
    const char* what = help_topic() == HELP_SETTINGS ? "Settings" : "Help";
    std::string title = std::string(what) + (count > rows ? " (Up/Down to scroll, Escape to close)"
                                                          : " (Escape to close)");
    list_draw(pane, title.c_str(), sel, 0, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
