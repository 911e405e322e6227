// SPDX-License-Identifier: GPL-2.0-or-later
// oracle: the fuzz targets' own account of the program, as the manual words it: the settings and
// their values, the commands, the keys' names and the colour elements, written out by hand rather
// than read from the tables, so that the oracle judges the tables instead of repeating them. The
// tests hold these lists and the tables together, both ways; they are data and knowing them touches
// no state of the program's.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vorl::fuzz {

// A setting as the manual lists it, with its values (on/off, or the choices) and the value every
// session starts with.
struct documented_setting {
    const char* name;
    std::vector<std::string> choices; // empty: on/off, or text
    std::string start;
    bool text = false; // any text, which the setting's own check may refuse
};
// The settings in the manual's order; names starts as the session chose it (utf8 or ascii), and
// only that value can be set while it runs.
std::vector<documented_setting> settings_documented(bool utf8);

// The commands, by name.
extern const std::span<const char* const> commands_documented;
// The commands that do what a key does and take no arguments: with any, they show their usage.
extern const std::span<const char* const> key_commands_bare;
// The key commands that take arguments; what they do is the keys' oracle's to say.
extern const std::span<const char* const> key_commands_args;

// The keys with a name of their own, as the manual names them for bind.
extern const std::span<const char* const> keys_named;
// Whether a key is called name: one of keys_named, one printable character, ^X or Ctrl-X for a
// letter, F1 to F12.
bool key_named(const std::string& name);

// The elements `color` styles.
extern const std::span<const char* const> colour_elements;

// Whether word is one of the list's.
bool listed(std::span<const char* const> list, const std::string& word);

} // namespace vorl::fuzz
