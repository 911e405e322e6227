// SPDX-License-Identifier: GPL-2.0-or-later
#include "cmd.h"

#include <algorithm>
#include <iterator>

#include "main_keys.h"
#include "view.h"

namespace vorl {

// Splits a command line into words, looks the first one up in a constant table, and calls that
// row's handler with the rest. Running a line, naming a key's command and checking quotes share
// one word reader, so they agree on where words begin and end. Unknown names, open quotes and
// wrong word counts are turned away before a handler is called.
int quit;

// Rows and CMD_ ids expand from the same list in the same order, so an id indexes its own row.
static const struct cmd cmd_table[] = {
#define VORL_CMD_ROW(id, name, usage, help, least, most, flags, complete)                          \
    {#name, usercmd_##name, usage, help, least, most, flags, complete},
    VORL_COMMANDS(VORL_CMD_ROW)
#undef VORL_CMD_ROW
};
static_assert(std::size(cmd_table) == CMD_COUNT, "one id per row");
const std::span<const struct cmd> cmds(cmd_table);

struct cmd_words_read_t cmd_words_read(const std::string& line)
{
    struct cmd_words_read_t out;
    out.open = false;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        out.starts.push_back(at);
        if (line[at] != '"') {
            size_t end = line.find_first_of(" \t", at);
            out.words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
            // At the line's last word this is npos, from which the next search finds nothing, so
            // the loop ends.
            at = end;
            out.ends.push_back(end == std::string::npos ? line.size() : end);
            continue;
        }
        std::string word;
        for (at++; at < line.size() && line[at] != '"'; at++) {
            // A backslash that ends the line has nothing to escape and is kept as a character.
            if (line[at] == '\\' && at + 1 < line.size())
                at++;
            word.push_back(line[at]);
        }
        out.words.push_back(std::move(word));
        // Tested before stepping over the closing quote, which may be the line's last character.
        // An open quote swallows the rest, so only the last word can set this.
        out.open = at == line.size();
        if (at < line.size())
            at++;
        // No blank is needed after a closing quote: "a"b reads as two words, a and b.
        out.ends.push_back(at);
    }
    return out;
}

std::vector<std::string> cmd_words(const std::string& line, std::vector<size_t>* ends)
{
    struct cmd_words_read_t w = cmd_words_read(line);
    if (ends != nullptr)
        *ends = std::move(w.ends);
    return std::move(w.words);
}

std::vector<std::string> cmd_words_quoted(const std::string& line, std::string* error)
{
    struct cmd_words_read_t w = cmd_words_read(line);
    error->clear();
    // The open word is the last, so its start is the quote's offset: tag "a gives offset 4, column
    // 5.
    if (w.open) {
        *error = "Unclosed quote at column " + std::to_string(w.starts.back() + 1);
        return {};
    }
    return std::move(w.words);
}

bool cmd_word_needs_quotes(const std::string& word)
{
    return word.empty() || word.find_first_of(" \t\"\\") != std::string::npos;
}

std::string cmd_word_escaped(const std::string& word)
{
    std::string out;
    out.reserve(word.size());
    for (char c : word) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string cmd_quoted(const std::string& word)
{
    if (!cmd_word_needs_quotes(word))
        return word;
    return "\"" + cmd_word_escaped(word) + "\"";
}

int cmd_find(const std::string& name)
{
    for (size_t id = 0; id < cmds.size(); id++) {
        if (name == cmds[id].name)
            return static_cast<int>(id);
    }
    return -1;
}

struct cmd_result cmd_usage(int id)
{
    // id must be a valid row index, never cmd_find's -1.
    return {false, std::string("Usage: ") + cmds[static_cast<size_t>(id)].usage};
}

int cmd_of_key(int where, wint_t c)
{
    const char* line = key_line(where, c);
    if (line == nullptr)
        return -1;
    std::vector<std::string> words = cmd_words(line);
    return words.empty() ? -1 : cmd_find(words[0]);
}

struct cmd_result cmd_exec(const std::string& line)
{
    struct cmd_words_read_t w = cmd_words_read(line);
    if (w.words.empty())
        return {true, ""};
    const std::string& name = w.words[0];
    int id = cmd_find(name);
    if (id < 0)
        return {false, "Unknown command: " + name};
    const struct cmd& c = cmds[static_cast<size_t>(id)];
    if (w.open && (c.flags & CMD_TEXT) == 0)
        return {false, "Unclosed quote at column " + std::to_string(w.starts.back() + 1)};
    int n = static_cast<int>(w.words.size()) - 1;
    if (n < c.args_min || (c.args_max != CMD_ANY && n > c.args_max))
        return cmd_usage(id);

    struct cmd_args args;
    if (n > 0) {
        size_t from = w.starts[1];
        size_t to = line.find_last_not_of(" \t") + 1;
        args.text = line.substr(from, to - from);
        // Starts at 1 because name still refers to words[0], which the failure message needs.
        for (size_t i = 1; i < w.words.size(); i++) {
            args.words.push_back(std::move(w.words[i]));
            // An open quote's end can lie past the trimmed text: filter "a with two blanks after
            // it ends at 11, but to is 9 and from 7, so 2 is stored.
            args.ends.push_back(std::min(w.ends[i], to) - from);
        }
    }
    struct cmd_result r = c.func(args);
    // What the line chose is listed when it returns, whatever asked for it.
    view_refresh();
    if (!r.ok && r.msg.empty())
        r.msg = "Command failed: " + name;
    return r;
}

} // namespace vorl
