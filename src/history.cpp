// SPDX-License-Identifier: GPL-2.0-or-later
#include "history.h"

#include <cstdlib>
#include <cwchar>

#include "util.h"

namespace vorl {

// Edits single lines of wide characters and keeps the submitted ones for browsing. Editing works
// on a line's buffer and cursor, while browsing just moves h->cmd along a linked list whose nodes
// sit inside the lines, so entry_of leads from a node back to its line. Submitting relists the
// line shown at the front and opens a fresh query line before it. history_init has to run before a
// history is used, and history_free ends that use.
struct history command_history;
struct history search_history;
struct history* history;

struct inputln* inputln_init(void)
{
    struct inputln* ln = static_cast<struct inputln*>(malloc(sizeof *ln));
    ASSERT(ln != NULL);
    ln->cap = INPUTLN_INITIAL_CAP;
    ln->buf = static_cast<wchar_t*>(malloc(static_cast<size_t>(ln->cap) * sizeof(wchar_t)));
    ASSERT(ln->buf != NULL);
    ln->len = 0;
    ln->buf[0] = 0;
    ln->cur = 0;
    ln->link.prev = ln->link.next = nullptr;
    return ln;
}

void inputln_free(struct inputln* ln)
{
    free(ln->buf);
    free(ln);
}

void inputln_left(struct inputln* cmd)
{
    cmd->cur = cmd->cur <= 0 ? 0 : cmd->cur - 1;
}

void inputln_right(struct inputln* cmd)
{
    cmd->cur = cmd->cur + 1 > cmd->len ? cmd->len : cmd->cur + 1;
}

void inputln_addch(struct inputln* line, wchar_t c)
{
    // Grow while there is still exactly room for the terminator, so that the insertion below
    // always has one free slot.
    if (line->len + 1 == line->cap) {
        int cap = line->cap * 2;
        wchar_t* buf =
            static_cast<wchar_t*>(realloc(line->buf, static_cast<size_t>(cap) * sizeof(wchar_t)));
        ASSERT(buf != NULL);
        line->buf = buf;
        line->cap = cap;
    }
    for (int i = line->len; i > line->cur; i--)
        line->buf[i] = line->buf[i - 1];
    line->buf[line->cur] = c;
    line->len++;
    line->cur++;
    line->buf[line->len] = 0;
}

void inputln_del(struct inputln* line, int n)
{
    if (line->cur == 0 || n <= 0)
        return;
    if (n > line->cur)
        n = line->cur;
    // Runs up to and including len, so the terminator moves too. With "hello", cur 3 and n 2, "lo"
    // moves from index 3 to index 1 and gives "hlo".
    for (int i = line->cur; i <= line->len; i++)
        line->buf[i - n] = line->buf[i];
    for (int i = line->len - n; i <= line->len; i++)
        line->buf[i] = 0;
    line->len -= n;
    line->cur -= n;
}

static bool line_matches(const struct inputln* line, const wchar_t* search)
{
    return search == nullptr || search[0] == 0 || wcsstr(line->buf, search) != nullptr;
}

void history_init(struct history* h)
{
    h->list.prev = h->list.next = nullptr;
    // One unlisted line plays both parts until the first submit; history_free relies on an empty
    // list meaning just that.
    h->query = h->cmd = inputln_init();
}

void history_add(struct history* h, struct inputln* line)
{
    if (list_len(&h->list) == HISTORY_MAX) {
        struct link* oldest = link_back(&h->list);
        oldest->prev->next = nullptr;
        inputln_free(entry_of<struct inputln>(oldest));
    }
    link_append(&h->list, &line->link);
}

void history_pop(struct inputln* line)
{
    link_pop(&line->link);
}

void history_submit(struct history* h)
{
    if (h->cmd != h->query) {
        // A recalled line is submitted in place of the query line, whose text is dropped.
        history_pop(h->query);
        inputln_free(h->query);
    }
    // Unlinked before it is added again, since a node can stand in one place of the list at a
    // time, and so that history_add counts the list without it.
    history_pop(h->cmd);
    history_add(h, h->cmd);
    h->query = h->cmd = inputln_init();
    history_add(h, h->query);
}

void history_free(struct history* h)
{
    if (h->list.next == nullptr) {
        // Nothing was ever submitted: the query line is the only line and is not listed.
        inputln_free(h->query);
    } else {
        struct link* l = h->list.next;
        while (l != nullptr) {
            // Read before the line is released, because the link is part of that memory.
            struct link* next = l->next;
            inputln_free(entry_of<struct inputln>(l));
            l = next;
        }
    }
    h->list.prev = h->list.next = nullptr;
    h->cmd = h->query = nullptr;
}

struct inputln* history_list_next(struct inputln* cur, const wchar_t* search)
{
    for (struct link* l = cur->link.next; l != nullptr; l = l->next) {
        struct inputln* line = entry_of<struct inputln>(l);
        if (line_matches(line, search))
            return line;
    }
    return cur;
}

struct inputln* history_list_prev(struct inputln* cur, const wchar_t* search)
{
    // The list head is the only node whose prev is null; it holds no line.
    for (struct link* l = cur->link.prev; l != nullptr && l->prev != nullptr; l = l->prev) {
        struct inputln* line = entry_of<struct inputln>(l);
        if (line_matches(line, search))
            return line;
    }
    return nullptr;
}

void history_next(struct history* h)
{
    h->cmd = history_list_next(h->cmd, h->query->buf);
}

void history_prev(struct history* h)
{
    struct inputln* line = history_list_prev(h->cmd, h->query->buf);
    // With no newer match, browsing ends on the query line, whose text is still what the user
    // typed.
    h->cmd = line != nullptr ? line : h->query;
}

} // namespace vorl
