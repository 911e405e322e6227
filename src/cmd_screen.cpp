// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_screen: the commands that move about the screen: help, close, select, the cursor motions,
// search, quit.
#include <string>
#include <vector>

#include "cmd.h"
#include "cmdline.h"
#include "main_help.h"
#include "main_pane.h"
#include "main_tag.h"
#include "main_track.h"

namespace vorl {

struct cmd_result usercmd_help(const struct cmd_args&)
{
    help_open();
    return {true, ""};
}

struct cmd_result usercmd_close(const struct cmd_args&)
{
    help_close();
    return {true, ""};
}

static void select_pane(struct pane* pane)
{
    if (help_shown())
        help_close();
    pane_sel = pane;
}

struct cmd_result usercmd_select(const struct cmd_args& args)
{
    const std::string& a = args.text;
    if (a == "tags")
        select_pane(&pane_left);
    else if (a == "tracks")
        select_pane(&pane_right);
    else if (a == "none")
        select_pane(nullptr);
    else if (a == "other")
        select_pane(pane_sel == &pane_left ? &pane_right : &pane_left);
    else
        return cmd_usage(CMD_SELECT);
    return {true, ""};
}

std::vector<std::string> cmd_complete_select(const std::vector<std::string>& words)
{
    if (words.size() != 1)
        return {};
    return {"tags", "tracks", "none", "other"};
}

// The pane a cursor command moves in: the selected list pane or help screen, else the one the
// command line was opened from.
static struct pane* motion_pane(void)
{
    for (struct pane* p : {pane_sel, cmd_opener}) {
        if (p == &pane_left || p == &pane_right || (p == &pane_help && help_shown()))
            return p;
    }
    return nullptr;
}

// Moves the cursor (the help screen's scroll) as motion id says, in the pane the cursor commands
// move in.
static struct cmd_result motion(int id)
{
    struct pane* p = motion_pane();
    if (p == nullptr)
        return {false, "No pane selected"};
    if (p == &pane_left)
        tag_command(id);
    else if (p == &pane_right)
        track_command(id);
    else
        help_command(id);
    return {true, ""};
}

struct cmd_result usercmd_up(const struct cmd_args&)
{
    return motion(CMD_UP);
}

struct cmd_result usercmd_down(const struct cmd_args&)
{
    return motion(CMD_DOWN);
}

struct cmd_result usercmd_pageup(const struct cmd_args&)
{
    return motion(CMD_PAGEUP);
}

struct cmd_result usercmd_pagedown(const struct cmd_args&)
{
    return motion(CMD_PAGEDOWN);
}

struct cmd_result usercmd_top(const struct cmd_args&)
{
    return motion(CMD_TOP);
}

struct cmd_result usercmd_bottom(const struct cmd_args&)
{
    return motion(CMD_BOTTOM);
}

// Alone, opens a search; with text, moves the track cursor to the next track that holds it. The
// report of the last line stays as it was.
struct cmd_result usercmd_search(const struct cmd_args& args)
{
    if (args.text.empty()) {
        cmd_open(IMODE_SEARCH);
        return {true, ""};
    }
    std::string missed = cmdline_search(args.text);
    return {missed.empty(), missed};
}

struct cmd_result usercmd_quit(const struct cmd_args&)
{
    quit = 1;
    return {true, ""};
}

} // namespace vorl
