// settings: the table of settings and their current values, without curses. Each setting is on/off
// or one of a list of values, has a default that keeps vorl's plain behaviour, and a line of help.
// A value is held as its index in the row's values (on/off: 0 off, 1 on). A setting whose change
// must act on the program (the mouse switches the terminal's reporting) names that action in its
// row; the action runs after the value changed (sort and match rebuild the listed tracks, links
// reads the collection again). The actions belong to the modules above that own the behaviour:
// the table names them by declaration and includes none of them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vorl {

enum { SETTING_ONOFF = 0, SETTING_CHOICE = 1 };

// The settings by id, in the table's order.
enum {
    SET_MOUSE = 0,
    SET_CONTINUE = 1,
    SET_SHUFFLE = 2,
    SET_REPEAT = 3,
    SET_NAMES = 4,
    SET_MATCH = 5,
    SET_LINKS = 6,
    SET_SORT = 7,
    SET_COUNT = 8,
};
// The values of the choices, as indexes.
enum { MATCH_ANY = 0, MATCH_ALL = 1 };
enum { NAMES_SET_ASCII = 0, NAMES_SET_UTF8 = 1, NAMES_SET_AUTO = 2 };
enum { SORT_DISK = 0, SORT_NAME = 1 };

struct setting {
    const char* name;
    int kind;                  // SETTING_*
    const char* const* values; // the values a choice takes, null-terminated; on/off: null
    const char* def;           // the default's name
    const char* help;          // what it does, in one line
    void (*apply)(void);       // run after the value changed, or null
};

extern const std::span<const struct setting> settings;

// The current value of setting id as the index of its value (on/off: 1 when on).
int setting_value(int id);
// The current value's name: "on", "off", or one of the row's values.
const char* setting_value_name(int id);
// The id of the setting called name, or -1.
int setting_find(const char* name);
// Every value setting id takes, in order ("on", "off" for on/off).
std::vector<std::string> setting_values(int id);
// Sets every setting to its default, without running actions; none is fixed any more.
void settings_reset(void);
// Gives setting id the value with index value, without running its action: for actions that keep
// settings in step with each other.
void setting_put(int id, int value);
// From now on setting id keeps the value in force: setting another value only answers
// "NAME=VALUE takes effect at the next start". For what is chosen before the screen starts.
void setting_fix(int id);

// The `set` command's three forms. value null: shows `name=value`, flipping an on/off setting
// first. Otherwise sets it (on/off take on/off, yes/no, true/false, 1/0). Returns the message to
// show, `name=value` on success; *ok says which. Nothing changes on an error.
std::string setting_set(const char* name, const char* value, bool* ok);
// Every setting as `name=value`, blank-separated.
std::string settings_show(void);

} // namespace vorl
