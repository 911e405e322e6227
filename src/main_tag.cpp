// SPDX-License-Identifier: GPL-2.0-or-later
// The tag pane: the tag list with a cursor; Space marks the tag under it, x excludes it, through
// the selection.
#include "main_tag.h"

#include <algorithm>
#include <string>

#include "cmd.h"
#include "library.h"
#include "main_keys.h"
#include "main_list.h"
#include "query.h"
#include "util.h"
#include "view.h"

namespace vorl {

struct list_cursor tag_cursor;
// Every rebuild of the view keeps the cursor on its record, from the first.
static const bool tag_cursor_followed = view_cursor_follow(VIEW_TAGS, &tag_cursor.index);

int tag_command(int id)
{
    int count = static_cast<int>(tags_shown.size());
    if (list_cursor_go(&tag_cursor, id, count, pane_left.h - 1))
        return 1;
    if (id != CMD_TOGGLE && id != CMD_EXCLUDE)
        return 0;
    int at = list_cursor_at(&tag_cursor, count);
    if (at < 0)
        return 1; // no tag to mark
    struct tag* tag = tags_shown[static_cast<size_t>(at)];
    if (id == CMD_TOGGLE)
        selection_mark_toggle(tag);
    else
        selection_exclude_toggle(tag);
    return 1;
}

int tag_input(wint_t c)
{
    return tag_command(cmd_of_key(KEYS_TAGS, c));
}

// The glyph before an excluded tag's name: a sign a mark cannot be mistaken for.
static const char* excluded_glyph(void)
{
    return names_mode == NAMES_UTF8 ? "\xc2\xac " : "- "; // U+00AC NOT SIGN
}

// The glyph before a query's name.
static const char* query_glyph(void)
{
    return names_mode == NAMES_UTF8 ? "\xe2\x89\xa1 " : "= "; // U+2261 IDENTICAL TO
}

void tag_vis(struct pane* pane, int sel)
{
    int rows = pane->h - 1;
    int count = static_cast<int>(tags_shown.size());
    list_cursor_show(&tag_cursor, count, rows);

    std::vector<std::string> texts;
    std::vector<std::string> counts;
    std::vector<struct list_row> shown;
    int end = std::min(count, tag_cursor.top + std::max(rows, 0));
    // The rows point into texts: room for every text a row may add, so that none moves.
    texts.reserve(3 * static_cast<size_t>(std::max(end - tag_cursor.top, 0)));
    counts.reserve(texts.capacity());
    // The counts stand in one column as wide as the widest.
    const std::vector<int>& numbers = view_shown.counts;
    bool counted = numbers.size() == tags_shown.size();
    size_t digits = 1;
    if (counted) {
        for (int n : numbers)
            digits = std::max(digits, std::to_string(n).size());
    }
    for (int i = tag_cursor.top; i < end; i++) {
        struct tag* tag = tags_shown[static_cast<size_t>(i)];
        bool at = i == tag_cursor.index;
        struct list_row row;
        // A query's row carries its sign, so that it is not taken for a tag.
        bool is_query = !queries.empty() && query_of_row(tag) != nullptr;
        const char* name = tag->name;
        if (is_query) {
            texts.push_back(std::string(query_glyph()) + tag->name);
            name = texts.back().c_str();
        }
        // A playlist file's tag says how many of its entries name no song of the collection.
        int missing = library_playlist_missing(tag);
        if (missing > 0) {
            texts.push_back(std::string(name) + " (" + std::to_string(missing) + " missing)");
            name = texts.back().c_str();
        }
        if (tags_excl.next != nullptr && tagrefs_incl(&tags_excl, tag)) {
            texts.push_back(std::string(excluded_glyph()) + name);
            row = {texts.back().c_str(), sel && at ? STYLE_ITEM_HOVER_EXCL : STYLE_ITEM_EXCL};
        } else {
            row = {name, list_row_style(sel, at, tagrefs_incl(&tags_sel, tag))};
        }
        if (counted) {
            int n = numbers[static_cast<size_t>(i)];
            std::string number = std::to_string(n);
            counts.push_back(std::string(digits - number.size(), ' ') + number);
            row.right = counts.back().c_str();
            row.right_dim = n == 0;
        }
        shown.push_back(row);
    }
    list_draw(pane, "Tags", sel, 1, shown.data(), static_cast<int>(shown.size()));
}

} // namespace vorl
