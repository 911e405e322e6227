// main: the bottom pane. The now-playing line, the status line, and the command line with its
// execute and search modes, each with its own history and completion generator.
#pragma once

#include <cstddef>
#include <cwchar>
#include <span>

#include "main_pane.h"

namespace vorl {

enum { IMODE_EXECUTE = 0, IMODE_SEARCH = 1 };
extern int cmd_mode;

typedef int (*cmd_handler)(const char* args);
typedef char* (*completion_generator)(const char* text, int reset);

struct cmd {
    const char* name;
    cmd_handler func;
};
// The commands, in the order completion offers them.
extern const std::span<const struct cmd> cmds;
extern completion_generator completion;

int cmd_input(wint_t c);
void cmd_vis(struct pane* pane, int sel);
char* command_name_generator(const char* text, int reset);
char* track_name_generator(const char* text, int reset);
int usercmd_save(const char* args);
// Drops the report of the last command or search; the loop calls it for every key it dispatches.
void cmd_feedback_clear(void);

} // namespace vorl
