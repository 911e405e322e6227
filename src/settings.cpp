// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings.h"

#include <cstring>

#include "util.h"

namespace vorl {

// Shuffle and repeat act while playing continues: either turns it on, and turning it off turns
// both off.
static void continue_apply(void)
{
    // Turning continue off clears both play modes; turning it on leaves them as they are.
    // setting_put only stores the value, so the actions registered for shuffle and repeat do not
    // run from here.
    if (!setting_value(SET_CONTINUE)) {
        setting_put(SET_SHUFFLE, 0);
        setting_put(SET_REPEAT, 0);
    }
}

static void play_mode_apply(void)
{
    // Never clears continue: with both modes off it stays as it is, so `set shuffle off` does not
    // end continued play.
    if (setting_value(SET_SHUFFLE) || setting_value(SET_REPEAT))
        setting_put(SET_CONTINUE, 1);
}

// A name's position in its list is the stored value, so these lists keep the order of the enums in
// settings.h: "artist" sits at 2 and SORT_ARTIST is 2. The closing null ends the loops in
// value_index and setting_values.
static const char* const names_values[] = {"ascii", "utf8", "auto", nullptr};
static const char* const match_values[] = {"any", "all", nullptr};
static const char* const sort_values[] = {"disk",  "name",   "artist", "album",    "title",
                                          "year",  "length", "rating", "playcount", nullptr};
static const char* const queue_values[] = {"own", "shared", nullptr};
static const char* const history_values[] = {"session", "keep", nullptr};
static const char* const cmdline_values[] = {"cut", "scroll", nullptr};

// The rows refer to the lists above by name, so those must be declared first. The id is dropped,
// since a row's position is its id.
static const struct setting setting_table[] = {
#define VORL_SETTING_ROW(id, name, kind, values, def, help) {name, kind, values, def, help},
    VORL_SETTINGS(VORL_SETTING_ROW)
#undef VORL_SETTING_ROW
};
static_assert(std::size(setting_table) == SET_COUNT, "one id per row");

const std::span<const struct setting> settings(setting_table);

static int values_now[SET_COUNT];
static std::string texts_now[SET_COUNT];   // the text settings' values
static std::string texts_shown[SET_COUNT]; // and as setting_value_name shows them
static std::string (*checks[SET_COUNT])(const char* value);
static bool values_set; // false until the first read: every value starts at its default
static bool fixed[SET_COUNT];

// The rule that keeps setting id in step with the others, or null; the rules are this module's own.
static void (*rule(int id))(void)
{
    // setting_set asks for the rule only where it handles indexes, so one added here for a text
    // setting would not run.
    switch (id) {
    case SET_CONTINUE:
        return continue_apply;
    case SET_SHUFFLE:
    case SET_REPEAT:
        return play_mode_apply;
    default:
        return nullptr;
    }
}
// The actions registered from above, by id.
static void (*actions[SET_COUNT])(void);
static std::string (*answers[SET_COUNT])(bool* ok);

void setting_action_set(int id, void (*apply)(void))
{
    ASSERT(id >= 0 && id < SET_COUNT);
    // There is one slot per id: a second registration replaces the first.
    actions[id] = apply;
}

void setting_answer_set(int id, std::string (*say)(bool* ok))
{
    ASSERT(id >= 0 && id < SET_COUNT);
    answers[id] = say;
}

static const char* const onoff_names[] = {"off", "on", nullptr};

static const char* const* value_names(const struct setting& s)
{
    return s.kind == SETTING_ONOFF ? onoff_names : s.values;
}

static int value_index(const struct setting& s, const char* value)
{
    const char* const* names = value_names(s);
    for (int i = 0; names[i] != nullptr; i++) {
        if (strcmp(names[i], value) == 0)
            return i;
    }
    return -1;
}

static int* values(void);

void setting_check_set(int id, std::string (*check)(const char* value))
{
    ASSERT(id >= 0 && id < SET_COUNT);
    checks[id] = check;
}

void settings_reset(void)
{
    for (size_t id = 0; id < settings.size(); id++) {
        if (settings[id].kind == SETTING_TEXT) {
            values_now[id] = 0;
            texts_now[id] = settings[id].def;
            continue;
        }
        // The default has to be spelt as in the row's values, since value_index gives -1 for any
        // other name. Sort's "disk" gives 0.
        values_now[id] = value_index(settings[id], settings[id].def);
    }
    for (bool& f : fixed)
        f = false;
    values_set = true;
}

void setting_fix(int id)
{
    values(); // a first read after this would reset what it fixes
    fixed[id] = true;
}

static int* values(void)
{
    // Fills in the defaults at the first use, so the accessors work before anyone calls
    // settings_reset. Code that touches values_now or texts_now must come through here first, or
    // this reset would later overwrite what it stored.
    if (!values_set)
        settings_reset();
    return values_now;
}

void setting_put(int id, int value)
{
    // The caller gives an index the row has: setting_value_name looks the name up with it.
    values()[id] = value;
}

int setting_value(int id)
{
    return values()[id];
}

const char* setting_value_name(int id)
{
    if (settings[static_cast<size_t>(id)].kind == SETTING_TEXT) {
        const std::string& text = setting_text(id);
        // Each id has its own buffer, so the returned pointer holds until the next call for the
        // same text setting.
        std::string& shown = texts_shown[id];
        shown = text;
        // A plain word such as name stays bare. A text with a blank, such as vorl: with its
        // trailing space, is put in quotes, and a"b comes out as "a\"b".
        if (text.empty() || text.find_first_of(" \t\"\\") != std::string::npos) {
            shown = "\"";
            for (char c : text) {
                if (c == '"' || c == '\\')
                    shown += '\\';
                shown += c;
            }
            shown += '"';
        }
        return shown.c_str();
    }
    return value_names(settings[static_cast<size_t>(id)])[setting_value(id)];
}

const std::string& setting_text(int id)
{
    values();
    // This refers to the live text, so a caller that needs the old value after a change must copy
    // it.
    return texts_now[id];
}

int setting_find(const char* name)
{
    for (size_t id = 0; id < settings.size(); id++) {
        if (strcmp(settings[id].name, name) == 0)
            return static_cast<int>(id);
    }
    return -1;
}

std::vector<std::string> setting_values(int id)
{
    std::vector<std::string> out;
    const struct setting& s = settings[static_cast<size_t>(id)];
    // "on" comes first here although its index is 1, so for on/off a position in this list is not
    // the value.
    if (s.kind == SETTING_ONOFF)
        return {"on", "off"};
    if (s.kind == SETTING_TEXT)
        return {};
    for (const char* const* v = s.values; *v != nullptr; v++)
        out.emplace_back(*v);
    return out;
}

// The value that value names for setting s, or -1: on/off also take yes/no, true/false, 1/0.
static int value_parse(const struct setting& s, const char* value)
{
    if (s.kind == SETTING_ONOFF) {
        static const char* const on[] = {"on", "yes", "true", "1"};
        static const char* const off[] = {"off", "no", "false", "0"};
        // One bound serves both lists, so they must stay the same length. Case counts: "On"
        // matches neither and gives -1.
        for (size_t i = 0; i < std::size(on); i++) {
            if (strcmp(value, on[i]) == 0)
                return 1;
            if (strcmp(value, off[i]) == 0)
                return 0;
        }
        return -1;
    }
    return value_index(s, value);
}

// "(on or off)", "(any or all)", "(a, b or c)".
static std::string values_text(int id)
{
    std::vector<std::string> names = setting_values(id);
    std::string out = "(";
    for (size_t i = 0; i < names.size(); i++) {
        // With three names, the second gets ", " before it (2 is not 3) and the last gets " or "
        // (3 is 3); with two, only " or " appears.
        if (i > 0)
            out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out + ")";
}

static std::string shown(int id)
{
    return std::string(settings[static_cast<size_t>(id)].name) + "=" + setting_value_name(id);
}

std::string setting_set(const char* name, const char* value, bool* ok)
{
    *ok = false;
    int id = setting_find(name);
    if (id < 0)
        return std::string("Unknown setting: ") + name;
    const struct setting& s = settings[static_cast<size_t>(id)];
    if (s.kind == SETTING_TEXT) {
        // The comparison below reads texts_now directly, so the defaults must be in place first.
        values();
        if (value != nullptr && texts_now[id] != value) {
            // The check runs before the test for a fixed setting, so a refused text gets its own
            // message even when it could not take effect now.
            if (checks[id] != nullptr) {
                std::string why = checks[id](value);
                if (!why.empty())
                    return why;
            }
            *ok = true;
            if (fixed[id])
                return std::string(name) + "=" + value + " takes effect at the next start";
            // Stored before the action runs, so that the action reads the new text. The same text
            // given again skips both.
            texts_now[id] = value;
            if (actions[id] != nullptr)
                actions[id]();
        }
        *ok = true;
        return shown(id);
    }
    int now = setting_value(id);
    int want = now;
    if (value == nullptr) {
        // Without a value only on/off changes; a choice keeps want equal to now and is just shown.
        if (s.kind == SETTING_ONOFF)
            want = !now;
    } else {
        want = value_parse(s, value);
        if (want < 0)
            return std::string("Bad value for ") + name + ": " + value + " " + values_text(id);
    }
    *ok = true;
    // Counts as success although nothing is stored. Asking for the value already in force falls
    // through to the plain answer.
    if (want != now && fixed[id])
        return std::string(name) + "=" + value_names(s)[want] + " takes effect at the next start";
    if (want != now) {
        // The order matters: the value first, since the rules read it, then the rule, then the
        // action, which so finds continue, shuffle and repeat already in step.
        values()[id] = want;
        if (rule(id) != nullptr)
            rule(id)();
        if (actions[id] != nullptr)
            actions[id]();
        if (answers[id] != nullptr) {
            bool fine = true;
            std::string said = answers[id](&fine);
            if (!fine) {
                values()[id] = now;
                *ok = false;
                return said;
            }
            if (!said.empty())
                return shown(id) + ": " + said;
        }
    }
    return shown(id);
}

} // namespace vorl
