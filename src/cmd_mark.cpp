// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_mark: the commands that choose what the track pane lists: mark, unmark, toggle, exclude,
// filter, query, unquery, and the completers of their names. They change the selection only
// through its operations, and tags are found by the view's one lookup (view_tag_named) among the
// listed tags; the lists are rebuilt once the line has run.
#include <string>
#include <vector>

#include "cmd.h"
#include "library.h"
#include "main_tag.h"
#include "query.h"
#include "selection.h"
#include "view.h"

namespace vorl {

// Sets the filter to the text, or clears it when there is none.
struct cmd_result usercmd_filter(const struct cmd_args& args)
{
    selection_filter_set(args.text);
    return {true, ""};
}

// The listed tags' names (queries among them), for a command that takes tags.
std::vector<std::string> cmd_complete_shown_tags(const std::vector<std::string>&)
{
    std::vector<std::string> names;
    for (struct tag* t : tags_shown)
        names.emplace_back(t->fname);
    return names;
}

std::vector<std::string> cmd_complete_queries(const std::vector<std::string>& words)
{
    std::vector<std::string> names;
    if (words.size() == 1) {
        for (const auto& q : queries)
            names.push_back(q->name);
    }
    return names;
}

static std::string trimmed(std::string s)
{
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
}

// `query NAME = EXPR` defines a query; `query NAME` shows it; alone, lists them all.
struct cmd_result usercmd_query(const struct cmd_args& args)
{
    const std::string& line = args.text;
    if (line.empty()) {
        if (queries.empty())
            return {true, "No queries"};
        std::string all;
        for (const auto& q : queries)
            all += (all.empty() ? "" : "; ") + q->name + " = " + q->text;
        return {true, all};
    }
    size_t eq = line.find('=');
    std::string name = trimmed(line.substr(0, eq));
    if (eq == std::string::npos) {
        struct query* q = query_named(name);
        if (q == nullptr)
            return {false, "Unknown query: " + name};
        return {true, "query " + q->name + " = " + q->text};
    }
    std::string error = query_define(name, line.substr(eq + 1));
    if (!error.empty())
        return {false, error};
    return {true, ""};
}

// Drops a query, and its mark or exclusion.
struct cmd_result usercmd_unquery(const struct cmd_args& args)
{
    const std::string& name = args.text;
    struct query* q = query_named(name);
    if (q == nullptr)
        return {false, "Unknown query: " + name};
    query_drop(name);
    return {true, ""};
}

// With tag names, excludes each (all or none: "Unknown tag: X"); alone, flips the tag under the
// cursor between excluded and neither, as the tag pane's key does.
struct cmd_result usercmd_exclude(const struct cmd_args& args)
{
    if (args.words.empty()) {
        if (tag_cursor.index < 0 || tag_cursor.index >= static_cast<int>(tags_shown.size()))
            return {false, "No tag to exclude"};
        selection_exclude_toggle(tags_shown[static_cast<size_t>(tag_cursor.index)]);
        return {true, ""};
    }
    std::vector<struct tag*> found;
    for (const std::string& n : args.words) {
        struct tag* t = view_tag_named(n);
        if (t == nullptr)
            return {false, "Unknown tag: " + n};
        found.push_back(t);
    }
    for (struct tag* t : found)
        selection_exclude(t);
    return {true, ""};
}

// Marks (on) or unmarks the tags named, or the tag under the cursor; the named tags that exist
// change even when another is unknown, which the result names.
static struct cmd_result marking(const std::vector<std::string>& names, bool on)
{
    std::vector<struct tag*> which;
    std::string unknown;
    if (names.empty()) {
        if (tag_cursor.index >= 0 && static_cast<size_t>(tag_cursor.index) < tags_shown.size())
            which.push_back(tags_shown[static_cast<size_t>(tag_cursor.index)]);
    }
    for (const std::string& name : names) {
        struct tag* tag = view_tag_named(name);
        if (tag != nullptr)
            which.push_back(tag);
        else if (unknown.empty())
            unknown = name;
    }
    for (struct tag* tag : which) {
        if (on)
            selection_mark(tag);
        else
            selection_unmark(tag);
    }
    if (!unknown.empty())
        return {false, "Unknown tag: " + unknown};
    return {true, ""};
}

struct cmd_result usercmd_mark(const struct cmd_args& args)
{
    return marking(args.words, true);
}

struct cmd_result usercmd_unmark(const struct cmd_args& args)
{
    if (args.words.size() == 1 && args.words[0] == "all" && view_tag_named("all") == nullptr) {
        selection_unmark_all();
        return {true, ""};
    }
    return marking(args.words, false);
}

struct cmd_result usercmd_toggle(const struct cmd_args&)
{
    tag_command(CMD_TOGGLE);
    return {true, ""};
}

// After `mark ` or `unmark `: the tags' names.
std::vector<std::string> cmd_complete_tag_names(const std::vector<std::string>&)
{
    std::vector<std::string> out;
    for (const struct tag* tag : tags_shown)
        out.emplace_back(tag->name);
    return out;
}

} // namespace vorl
