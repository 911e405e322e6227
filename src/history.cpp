// Placeholder: the input line and history arrive with their own change.
#include "history.h"

#include <cstdlib>

#include "util.h"

namespace vorl {

struct history command_history;
struct history search_history;
struct history* history;

struct inputln* inputln_init(void)
{
    struct inputln* ln = static_cast<struct inputln*>(calloc(1, sizeof *ln));
    ASSERT(ln != NULL);
    ln->cap = INPUTLN_INITIAL_CAP;
    ln->buf = static_cast<wchar_t*>(calloc(static_cast<size_t>(ln->cap), sizeof(wchar_t)));
    ASSERT(ln->buf != NULL);
    return ln;
}
void inputln_free(struct inputln* ln) { free(ln->buf); free(ln); }
void inputln_left(struct inputln*) {}
void inputln_right(struct inputln*) {}
void inputln_addch(struct inputln*, wchar_t) {}
void inputln_del(struct inputln*, int) {}
void history_init(struct history* h) { h->list = {}; h->query = h->cmd = inputln_init(); }
void history_submit(struct history*) {}
void history_free(struct history* h) { inputln_free(h->query); h->query = h->cmd = nullptr; }
void history_prev(struct history*) {}
void history_next(struct history*) {}
struct inputln* history_list_prev(struct inputln*, const wchar_t*) { return nullptr; }
struct inputln* history_list_next(struct inputln* cur, const wchar_t*) { return cur; }
void history_add(struct history*, struct inputln*) {}
void history_pop(struct inputln*) {}

} // namespace vorl
