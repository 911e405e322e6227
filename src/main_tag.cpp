// Placeholder: the tag pane arrives with its own change.
#include "main.h"

namespace vorl {

int tag_index;

int tag_input(wint_t) { return 0; }
void tag_vis(struct pane* pane, int sel)
{
    werase(pane->win);
    pane_title(pane, "Tags", sel);
}

} // namespace vorl
