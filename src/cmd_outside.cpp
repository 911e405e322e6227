// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_outside: the commands for scripts and the shell: status, watch (which only the control
// socket serves) and run.
#include <cstring>
#include <string>
#include <vector>

#include "cmd.h"
#include "shell.h"
#include "status.h"

namespace vorl {

struct cmd_result usercmd_status(const struct cmd_args& args)
{
    if (args.text == "--json")
        return {true, status_json()};
    if (!args.text.empty())
        return cmd_usage(CMD_STATUS);
    std::string text = status_lines();
    text.pop_back();
    return {true, std::move(text)};
}

struct cmd_result usercmd_watch(const struct cmd_args&)
{
    return {false, "watch works through the control socket: vorl -c watch"};
}

struct cmd_result usercmd_run(const struct cmd_args& args)
{
    // The command is the rest of the line as written: the shell reads it, not the word reader.
    std::string command = args.text;
    std::vector<std::string> flag;
    for (const char* f : {"-p", "-l"}) {
        if (command.compare(0, 2, f) == 0 && (command.size() == 2 || command[2] == ' ' ||
                                               command[2] == '\t')) {
            flag.emplace_back(f);
            command.erase(0, 2);
        }
    }
    command.erase(0, command.find_first_not_of(" \t") == std::string::npos
                         ? command.size()
                         : command.find_first_not_of(" \t"));
    if (command.empty())
        return cmd_usage(CMD_RUN);
    std::vector<std::string> paths;
    std::string why;
    if (!shell_paths(&flag, &paths, &why))
        return {false, why};
    bool ok = shell_run(command, paths, &why);
    return {ok, why};
}

} // namespace vorl
