// Placeholder: the bottom pane arrives with its own change.
#include "main.h"

#include "util.h"

namespace vorl {

int cmd_mode;
completion_generator completion;
const struct cmd cmds[1] = {{"save", usercmd_save}};

int cmd_input(wint_t) { return 0; }
void cmd_vis(struct pane* pane, int)
{
    werase(pane->win);
}
char* command_name_generator(const char*, int) { return nullptr; }
char* track_name_generator(const char*, int) { return nullptr; }
int usercmd_save(const char*) { data_save(); return 1; }

} // namespace vorl
