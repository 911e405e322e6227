// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history.h"

namespace vorl {
namespace {

// Types text into lines one character at a time and checks the resulting buffer, cursor and list
// order. The Inputln tests drive a single line and compare its text, cursor and capacity. The
// History tests share a fixture that sets up and frees a history around each test; they type into
// cmd, submit, browse, then read the list back from its head. Several tests compare record
// addresses as well as text, because submitting and recalling are expected to relink existing
// records, not copy them.
void type(struct inputln* line, const wchar_t* text)
{
    // Characters go in at the cursor, so this appends only while the cursor is at the end; an
    // empty string leaves the line untouched.
    for (const wchar_t* p = text; *p != 0; p++)
        inputln_addch(line, *p);
}

std::wstring text_of(const struct inputln* line)
{
    // The length comes from len, not from the terminator, so a wrong len shows up in the
    // comparison.
    return std::wstring(line->buf, static_cast<size_t>(line->len));
}

// Every listed line's text, newest first.
std::vector<std::wstring> listed(struct history* h)
{
    std::vector<std::wstring> out;
    // The head is a bare link with no line around it, so the walk starts at its next and ends at
    // null. Once something has been submitted, the query line is the first entry.
    for (struct link* l = h->list.next; l != nullptr; l = l->next)
        out.push_back(text_of(entry_of<struct inputln>(l)));
    return out;
}

// The line invariants that every operation keeps.
void expect_sound(const struct inputln* line)
{
    EXPECT_LE(0, line->cur);
    EXPECT_LE(line->cur, line->len);
    // One slot stays reserved for the terminator, so 128 slots hold at most 127 characters.
    EXPECT_LE(line->len, line->cap - 1);
    EXPECT_EQ(line->buf[line->len], 0);
}

TEST(Inputln, StartsEmpty)
{
    struct inputln* line = inputln_init();
    EXPECT_EQ(line->len, 0);
    EXPECT_EQ(line->cur, 0);
    EXPECT_EQ(line->cap, 128);
    EXPECT_EQ(line->buf[0], 0);
    EXPECT_EQ(line->link.prev, nullptr);
    EXPECT_EQ(line->link.next, nullptr);
    inputln_free(line);
}

TEST(Inputln, EditsAtTheCursor)
{
    enum Op { LEFT, RIGHT, ADD, DEL };
    struct Case {
        const wchar_t* text; // typed first, leaving the cursor at the end
        int cur;             // then the cursor is put here
        Op op;
        int arg; // the character for ADD, n for DEL
        const wchar_t* want;
        int want_cur;
    };
    // DEL removes arg characters before the cursor and stops at the line's start: with "abcdef",
    // cursor 2 and arg 5, only "ab" goes, leaving "cdef" and cursor 0.
    static constexpr Case cases[] = {
        {L"", 0, LEFT, 0, L"", 0},
        {L"abc", 0, LEFT, 0, L"abc", 0},
        {L"abc", 2, LEFT, 0, L"abc", 1},
        {L"abc", 3, RIGHT, 0, L"abc", 3},
        {L"abc", 1, RIGHT, 0, L"abc", 2},
        {L"abc", 3, ADD, 'd', L"abcd", 4},
        {L"abc", 0, ADD, 'd', L"dabc", 1},
        {L"abc", 1, ADD, 'd', L"adbc", 2},
        {L"abcdef", 3, DEL, 1, L"abdef", 2},
        {L"abcdef", 0, DEL, 1, L"abcdef", 0},
        {L"abcdef", 0, DEL, 6, L"abcdef", 0},
        {L"abcdef", 2, DEL, 5, L"cdef", 0},
        {L"abcdef", 4, DEL, 4, L"ef", 0},
        {L"abcdef", 6, DEL, 2, L"abcd", 4},
        {L"abcdef", 3, DEL, 0, L"abcdef", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << c.text << " cur " << c.cur << " op " << c.op);
        struct inputln* line = inputln_init();
        type(line, c.text);
        line->cur = c.cur;
        // Taken before the edit so that the slots a deletion vacates can be checked: "abcdef" less
        // one character has slots 5 and 6 zero. After an insertion len exceeds before, and that
        // loop does not run.
        int before = line->len;
        switch (c.op) {
        case LEFT:
            inputln_left(line);
            break;
        case RIGHT:
            inputln_right(line);
            break;
        case ADD:
            inputln_addch(line, static_cast<wchar_t>(c.arg));
            break;
        case DEL:
            inputln_del(line, c.arg);
            break;
        }
        EXPECT_EQ(text_of(line), c.want);
        EXPECT_EQ(line->cur, c.want_cur);
        expect_sound(line);
        // A deletion leaves no stale characters behind the terminator.
        for (int i = line->len; i <= before; i++)
            EXPECT_EQ(line->buf[i], 0) << "slot " << i;
        inputln_free(line);
    }
}

TEST(Inputln, GrowsByDoublingAndKeepsOrder)
{
    struct inputln* line = inputln_init();
    std::wstring want;
    // Insert in the middle from the 10th character on, so growth has to keep both halves in place.
    for (int i = 0; i < 600; i++) {
        if (i == 10)
            line->cur = 5;
        wchar_t c = static_cast<wchar_t>(L'a' + i % 26);
        // The expected string must be updated first, because inputln_addch moves the cursor that
        // gives the position.
        want.insert(static_cast<size_t>(line->cur), 1, c);
        inputln_addch(line, c);
        int n = i + 1;
        // Growth comes when text plus terminator no longer fit: 127 characters still fit in 128
        // slots, the 128th makes it 256, and 600 end in 1024.
        int cap = n < 128 ? 128 : n < 256 ? 256 : n < 512 ? 512 : 1024;
        ASSERT_EQ(line->cap, cap) << "after character " << n;
        ASSERT_EQ(line->len, n);
        ASSERT_EQ(line->buf[n], 0);
    }
    EXPECT_EQ(text_of(line), want);
    // Ten characters move the cursor to 10, it is put back to 5, and the other 590 each advance it
    // by one: 595.
    EXPECT_EQ(line->cur, 600 - 10 + 5);
    inputln_free(line);
}

class History : public testing::Test {
  protected:
    struct history h;
    void SetUp() override
    {
        history_init(&h);
    }
    void TearDown() override
    {
        history_free(&h);
    }

    void submit(const wchar_t* text)
    {
        type(h.cmd, text);
        history_submit(&h);
    }
};

// Before the first submit the query line is not linked into the list, so browsing either way finds
// nothing and cmd stays on it.
TEST_F(History, FreshHistoryBrowsesNowhere)
{
    struct inputln* query = h.query;
    EXPECT_EQ(h.cmd, query);
    history_next(&h);
    EXPECT_EQ(h.cmd, query);
    history_prev(&h);
    EXPECT_EQ(h.cmd, query);
    EXPECT_EQ(h.list.next, nullptr);
    EXPECT_EQ(query->link.prev, nullptr);
}

TEST_F(History, FirstSubmitListsQueryLineFirst)
{
    // Kept because submitting turns this record into a history entry and puts a different one in
    // h.query.
    struct inputln* typed = h.cmd;
    submit(L"save");
    EXPECT_EQ(listed(&h), (std::vector<std::wstring>{L"", L"save"}));
    EXPECT_EQ(h.cmd, h.query);
    EXPECT_EQ(h.list.next, &h.query->link);
    EXPECT_EQ(h.query->link.next, &typed->link); // the very record that was edited
    submit(L"");
    EXPECT_EQ(listed(&h), (std::vector<std::wstring>{L"", L"", L"save"}));
}

// UP goes to older lines and DOWN to newer ones, stopping only at lines that contain the query as
// a substring: "ph" finds "alpha" and skips "bravo". UP on the oldest match stays there; DOWN past
// the newest returns to the query line.
TEST_F(History, BrowsesFilteredByTheQueryText)
{
    enum Key { UP, DOWN };
    struct Step {
        Key key;
        const wchar_t* shows; // text of cmd afterwards; nullptr: the query line itself
    };
    struct Case {
        const wchar_t* query;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {L"",
         {{UP, L"bravo"},
          {UP, L"alpha"},
          {UP, L"alpha"},
          {DOWN, L"bravo"},
          {DOWN, nullptr},
          {DOWN, nullptr}}},
        {L"zz", {{UP, nullptr}, {DOWN, nullptr}}},
        {L"ph", {{UP, L"alpha"}, {UP, L"alpha"}, {DOWN, nullptr}}},
        {L"a", {{UP, L"bravo"}, {UP, L"alpha"}, {DOWN, L"bravo"}, {DOWN, nullptr}}},
        {L"Alpha", {{UP, nullptr}}}, // case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "query " << c.query);
        struct history t;
        history_init(&t);
        type(t.cmd, L"alpha");
        history_submit(&t);
        type(t.cmd, L"bravo");
        history_submit(&t);
        // After a submit cmd is the query line again, so this text becomes the filter and is not
        // itself submitted.
        type(t.query, c.query);
        for (const Step& s : c.steps) {
            if (s.key == UP)
                history_next(&t);
            else
                history_prev(&t);
            if (s.shows == nullptr)
                EXPECT_EQ(t.cmd, t.query);
            else
                EXPECT_EQ(text_of(t.cmd), s.shows);
        }
        history_free(&t);
    }
}

TEST_F(History, RecalledLineEditedAndSubmittedMovesToFront)
{
    submit(L"alpha");
    submit(L"bravo");
    // "al" makes one step skip the newer "bravo". The submit below also empties the query, hence
    // the leading empty entry in the expected list.
    type(h.query, L"al");
    history_next(&h);
    struct inputln* alpha = h.cmd;
    ASSERT_EQ(text_of(alpha), L"alpha");
    type(alpha, L"!");
    history_submit(&h);
    EXPECT_EQ(listed(&h), (std::vector<std::wstring>{L"", L"alpha!", L"bravo"}));
    EXPECT_EQ(h.list.next->next, &alpha->link);
    EXPECT_EQ(h.cmd, h.query);
}

TEST_F(History, RecalledLineEditedKeepsEditsWhenLeft)
{
    submit(L"alpha");
    submit(L"bravo");
    history_next(&h);
    history_next(&h);
    type(h.cmd, L"2");
    // Only the pointer moves. The edit was made in the listed record itself, so "alpha2" stays in
    // its old place.
    h.cmd = h.query; // what Escape does
    EXPECT_EQ(listed(&h), (std::vector<std::wstring>{L"", L"bravo", L"alpha2"}));
    EXPECT_EQ(text_of(h.cmd), L"");
}

TEST_F(History, KeepsTheNinetyNineNewestLines)
{
    for (int i = 1; i <= 99; i++)
        submit(std::to_wstring(i).c_str());
    // 99 submitted lines plus the query line make 100 entries, the limit; the next new line pushes
    // out "1".
    ASSERT_EQ(list_len(&h.list), 100);
    EXPECT_EQ(listed(&h).back(), L"1");
    submit(L"100");
    std::vector<std::wstring> lines = listed(&h);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0], L"");
    EXPECT_EQ(lines[1], L"100");
    EXPECT_EQ(lines.back(), L"2");
    // Submitting a recalled line drops nothing.
    history_next(&h);
    // The query is empty, so the two steps reach "100" and then "99". Resubmitting "99" relinks it
    // at the front and the count stays at 100.
    history_next(&h);
    history_submit(&h);
    lines = listed(&h);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[1], L"99");
    EXPECT_EQ(lines[2], L"100");
    EXPECT_EQ(lines.back(), L"2");
}

TEST(HistoryFree, ReleasesFreshAndUsedHistoriesOnce)
{
    // Run under the address sanitizer, a double free or a leak here fails the run.
    struct history fresh;
    history_init(&fresh);
    // This text sits in a query line that is not on the list yet, so freeing the listed entries
    // alone would leak it.
    type(fresh.cmd, L"typed, never submitted");
    history_free(&fresh);
    EXPECT_EQ(fresh.cmd, nullptr);
    EXPECT_EQ(fresh.query, nullptr);
    EXPECT_EQ(fresh.list.next, nullptr);

    struct history used;
    history_init(&used);
    // 120 submits exceed the 99 lines kept, so 21 are dropped on the way and must be released
    // then.
    for (int i = 0; i < 120; i++) {
        type(used.cmd, L"x");
        history_submit(&used);
    }
    // Leaves cmd on a listed line instead of the query line, so releasing cmd separately from the
    // list would free that line twice.
    history_next(&used);
    history_free(&used);
    EXPECT_EQ(used.cmd, nullptr);
    EXPECT_EQ(used.list.next, nullptr);

    history_init(&used); // usable again after init
    history_submit(&used);
    history_free(&used);
}

} // namespace
} // namespace vorl
