// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "assertion.h"
#include "link.h"

namespace vorl {
namespace {

// Drives the intrusive list functions through a table of small cases, then checks that null
// arguments end the process. Each table row builds a fresh list of numbered nodes, runs one
// operation on it and compares the returned value, the remaining order and, for a pop, the removed
// node's own pointers. Nodes are written as small integers so that a row can be constant data; two
// lambdas in the test turn ids into pointers and back. The null cases run in child processes,
// because the expected outcome is an exit.
enum Op { LEN, FFIND, BACK, PUSH_BACK, APPEND, PREPEND, POP, ITER };

// Node ids in a case: 0..len-1 are the elements in order; NEW is a zeroed node in no list.
constexpr int HEAD = -1;
constexpr int NIL = -2;   // a null pointer
constexpr int FIRST = -3; // the head's next, as the panes start their walks
// The last index of the node array, so a list built from ids 0 upwards must stay shorter than this
// or it would already contain the new node.
constexpr int NEW = 9;
// Must differ from every id and count a case can expect, because it switches the result check off.
constexpr int ANY = -9; // not checked

// For example, "pop middle" builds 0, 1, 2 and pops 1: the list left is "02", while node 1 itself
// still points back at 0 and on to 2.
struct ListCase {
    const char* what;
    int len; // elements before the operation
    Op op;
    int a;             // the node operated on (cur, start, the link looked for or popped)
    int count;         // steps, for ITER
    int result;        // count or flag for LEN/FFIND, node id for BACK/ITER
    const char* after; // the elements afterwards, as ids ('N' for NEW)
    int stale_prev;    // POP: what the popped link's prev and next still point at
    int stale_next;
};

constexpr ListCase list_cases[] = {
    {"empty len", 0, LEN, HEAD, 0, 0, "", ANY, ANY},
    {"empty back of head is head", 0, BACK, HEAD, 0, HEAD, "", ANY, ANY},
    {"empty iter 0", 0, ITER, FIRST, 0, NIL, "", ANY, ANY},
    {"empty iter 3", 0, ITER, FIRST, 3, NIL, "", ANY, ANY},
    {"empty ffind", 0, FFIND, NEW, 0, 0, "", ANY, ANY},
    {"len of three", 3, LEN, HEAD, 0, 3, "012", ANY, ANY},
    {"ffind present", 3, FFIND, 1, 0, 1, "012", ANY, ANY},
    {"ffind absent", 3, FFIND, NEW, 0, 0, "012", ANY, ANY},
    {"back of head", 3, BACK, HEAD, 0, 2, "012", ANY, ANY},
    {"back of an element", 3, BACK, 0, 0, 2, "012", ANY, ANY},
    {"push back on empty", 0, PUSH_BACK, HEAD, 0, ANY, "N", ANY, ANY},
    {"push back on three", 3, PUSH_BACK, HEAD, 0, ANY, "012N", ANY, ANY},
    {"append after head", 2, APPEND, HEAD, 0, ANY, "N01", ANY, ANY},
    {"append after middle", 2, APPEND, 0, 0, ANY, "0N1", ANY, ANY},
    {"append after last", 2, APPEND, 1, 0, ANY, "01N", ANY, ANY},
    {"prepend before first", 2, PREPEND, 0, 0, ANY, "N01", ANY, ANY},
    {"prepend before last", 2, PREPEND, 1, 0, ANY, "0N1", ANY, ANY},
    {"pop single", 1, POP, 0, 0, ANY, "", HEAD, NIL},
    {"pop first", 3, POP, 0, 0, ANY, "12", HEAD, 1},
    {"pop middle", 3, POP, 1, 0, ANY, "02", 0, 2},
    {"pop last", 3, POP, 2, 0, ANY, "01", 1, NIL},
    {"pop never inserted", 2, POP, NEW, 0, ANY, "01", NIL, NIL},
    {"iter 0 is first", 3, ITER, FIRST, 0, 0, "012", ANY, ANY},
    {"iter len-1 is last", 3, ITER, FIRST, 2, 2, "012", ANY, ANY},
    {"iter len is null", 3, ITER, FIRST, 3, NIL, "012", ANY, ANY},
    {"iter past end is null", 3, ITER, FIRST, 7, NIL, "012", ANY, ANY},
    {"iter negative keeps start", 3, ITER, 1, -2, 1, "012", ANY, ANY},
    {"iter from head", 3, ITER, HEAD, 1, 0, "012", ANY, ANY},
};

TEST(List, EdgeCases)
{
    for (const ListCase& c : list_cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so every case starts from zeroed links and no pointer survives
        // from the row before.
        struct link head = {};
        struct link nodes[10] = {};
        auto node = [&](int id) -> struct link*
        {
            if (id == HEAD)
                return &head;
            if (id == NIL)
                return nullptr;
            // Read at the time of the call, so it gives the first element only once the list is
            // built, and null when the list is empty.
            if (id == FIRST)
                return head.next;
            return &nodes[id];
        };
        auto id_of = [&](const struct link* l) {
            if (l == nullptr)
                return NIL;
            if (l == &head)
                return HEAD;
            // Pointer subtraction gives the index, which holds only for pointers into the array;
            // null and the head are dealt with first for that reason.
            return static_cast<int>(l - nodes);
        };
        for (int i = 0; i < c.len; i++)
            link_push_back(&head, &nodes[i]);

        int got = ANY;
        switch (c.op) {
        case LEN:
            got = list_len(&head);
            break;
        case FFIND:
            got = list_ffind(&head, node(c.a));
            break;
        case BACK:
            got = id_of(link_back(node(c.a)));
            break;
        case PUSH_BACK:
            link_push_back(&head, &nodes[NEW]);
            break;
        case APPEND:
            link_append(node(c.a), &nodes[NEW]);
            break;
        case PREPEND:
            link_prepend(node(c.a), &nodes[NEW]);
            break;
        case POP:
            link_pop(node(c.a));
            break;
        case ITER:
            got = id_of(link_iter(node(c.a), c.count));
            break;
        }
        if (c.result != ANY) {
            EXPECT_EQ(got, c.result);
        }

        // The list must be well formed and hold exactly the expected elements.
        EXPECT_EQ(head.prev, nullptr);
        std::string elems;
        const struct link* prev = &head;
        // The size limit ends the walk if the links form a cycle; the 12 ids gathered by then
        // match no expected string.
        for (const struct link* l = head.next; l != nullptr && elems.size() < 12; l = l->next) {
            EXPECT_EQ(l->prev, prev) << "at element " << elems.size();
            elems += id_of(l) == NEW ? 'N' : static_cast<char>('0' + id_of(l));
            prev = l;
        }
        EXPECT_EQ(elems, c.after);

        if (c.op == POP) {
            // A pop leaves the removed link's own pointers as they were. Its id is a plain index
            // here, so looking it up again after the pop still gives the same node.
            EXPECT_EQ(id_of(node(c.a)->prev), c.stale_prev);
            EXPECT_EQ(id_of(node(c.a)->next), c.stale_next);
        }
    }
}

TEST(ListDeathTest, NullArgumentsStopWithTheirCondition)
{
    // Stands in for the argument that is not null. The calls run in a child process, so nothing
    // they do to it is seen here.
    struct link l = {};
    static const struct {
        void (*call)(struct link*);
        const char* cond;
    } cases[] = {
        {[](struct link*) { list_len(nullptr); }, "head != NULL"},
        {[](struct link* x) { list_ffind(nullptr, x); }, "head != NULL"},
        {[](struct link*) { link_back(nullptr); }, "link != NULL"},
        {[](struct link* x) { link_append(nullptr, x); }, "cur != NULL && link != NULL"},
        {[](struct link* x) { link_prepend(x, nullptr); }, "cur != NULL && link != NULL"},
        {[](struct link*) { link_pop(nullptr); }, "link != NULL"},
        {[](struct link* x) { link_push_back(x, nullptr); }, "cur != NULL && link != NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cond);
        EXPECT_EXIT(c.call(&l), testing::ExitedWithCode(1),
                    testing::MatchesRegex(test::assertion_message("link.cpp", c.cond)));
    }
}

} // namespace
} // namespace vorl
