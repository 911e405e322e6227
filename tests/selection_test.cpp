// SPDX-License-Identifier: GPL-2.0-or-later
// The selection's operations, each as a row: what it leaves marked and excluded, that no tag is
// ever both, and that it raises the generation once when it changed anything and not at all when
// it changed nothing.
#include <gtest/gtest.h>

#include <string>

#include "selection.h"

namespace vorl {
namespace {

struct Tags {
    char a_name[2] = "a", b_name[2] = "b";
    struct tag a {
        a_name, a_name, a_name, {}
    };
    struct tag b {
        b_name, b_name, b_name, {}
    };
};

// Each tag's state as one letter: m marked, x excluded, - neither; a then b.
std::string states(Tags& t)
{
    std::string out;
    for (struct tag* tag : {&t.a, &t.b})
        out += selection_marked(tag)     ? (selection_excluded(tag) ? "!" : "m")
               : selection_excluded(tag) ? "x"
                                         : "-";
    return out;
}

void reset(void)
{
    selection_unmark_all();
    while (tags_excl.next != nullptr)
        selection_forget(entry_of<struct tag_ref>(tags_excl.next)->tag);
    selection_filter_set("");
}

TEST(Selection, EveryOperationKeepsATagMarkedOrExcludedAndRaisesTheGenerationOnce)
{
    Tags t;
    enum { MARK, UNMARK, MARK_TOGGLE, EXCLUDE, EXCLUDE_TOGGLE, UNMARK_ALL, FORGET, FILTER };
    struct Case {
        const char* before; // states of a and b, set up first
        int op;             // on a, or on all
        const char* filter;
        const char* after;
        bool raised;
    };
    const Case cases[] = {
        {"--", MARK, "", "m-", true},           {"m-", MARK, "", "m-", false},
        {"x-", MARK, "", "m-", true}, // marking takes the exclusion away
        {"m-", UNMARK, "", "--", true},         {"x-", UNMARK, "", "x-", false},
        {"--", MARK_TOGGLE, "", "m-", true},    {"m-", MARK_TOGGLE, "", "--", true},
        {"x-", MARK_TOGGLE, "", "m-", true},    {"--", EXCLUDE, "", "x-", true},
        {"m-", EXCLUDE, "", "x-", true}, // excluding takes the mark away
        {"x-", EXCLUDE, "", "x-", false},       {"--", EXCLUDE_TOGGLE, "", "x-", true},
        {"m-", EXCLUDE_TOGGLE, "", "x-", true}, {"x-", EXCLUDE_TOGGLE, "", "--", true},
        {"mm", UNMARK_ALL, "", "--", true},     {"mx", UNMARK_ALL, "", "-x", true},
        {"-x", UNMARK_ALL, "", "-x", false},    {"mx", FORGET, "", "-x", true},
        {"xm", FORGET, "", "-m", true},         {"-m", FORGET, "", "-m", false},
        {"m-", FILTER, "so", "m-", true},       {"m-", FILTER, "", "m-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " op " + std::to_string(c.op) + " " + c.filter);
        reset();
        struct tag* both[] = {&t.a, &t.b};
        for (int i = 0; i < 2; i++) {
            if (c.before[i] == 'm')
                selection_mark(both[i]);
            else if (c.before[i] == 'x')
                selection_exclude(both[i]);
        }
        ASSERT_EQ(states(t), c.before);
        unsigned long gen = selection_generation;
        switch (c.op) {
        case MARK:
            selection_mark(&t.a);
            break;
        case UNMARK:
            selection_unmark(&t.a);
            break;
        case MARK_TOGGLE:
            selection_mark_toggle(&t.a);
            break;
        case EXCLUDE:
            selection_exclude(&t.a);
            break;
        case EXCLUDE_TOGGLE:
            selection_exclude_toggle(&t.a);
            break;
        case UNMARK_ALL:
            selection_unmark_all();
            break;
        case FORGET:
            selection_forget(&t.a);
            break;
        case FILTER:
            selection_filter_set(c.filter);
            break;
        }
        EXPECT_EQ(states(t), c.after);
        EXPECT_EQ(selection_generation - gen, c.raised ? 1u : 0u);
        EXPECT_EQ(track_filter, c.filter);
    }
    reset();
}

} // namespace
} // namespace vorl
