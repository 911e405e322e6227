// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_play: the commands that play: play, pause, next, prev, restart, volume, seek. Each asks the
// player (or the track pane, for the track under its cursor) and reports what it answered.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "cmd.h"
#include "main_track.h"
#include "player.h"

namespace vorl {

static struct cmd_result played(int rc)
{
    return {rc == PLAYER_OK, ""};
}

struct cmd_result usercmd_play(const struct cmd_args&)
{
    track_command(CMD_PLAY);
    return {true, ""};
}

struct cmd_result usercmd_pause(const struct cmd_args&)
{
    return played(player_toggle_pause());
}

struct cmd_result usercmd_next(const struct cmd_args&)
{
    return played(player_next());
}

struct cmd_result usercmd_prev(const struct cmd_args&)
{
    return played(player_prev());
}

struct cmd_result usercmd_restart(const struct cmd_args&)
{
    return played(player_seek(0));
}

struct cmd_result usercmd_volume(const struct cmd_args& args)
{
    const std::string& a = args.text;
    bool relative = !a.empty() && (a[0] == '+' || a[0] == '-');
    std::string digits = relative ? a.substr(1) : a;
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return cmd_usage(CMD_VOLUME);
    int n = std::atoi(digits.c_str());
    int v = player != nullptr ? player->volume : 0;
    int to = !relative ? n : a[0] == '+' ? v + n : v - n;
    if (!relative && n > 100)
        return cmd_usage(CMD_VOLUME);
    return played(player_set_volume(static_cast<unsigned int>(std::clamp(to, 0, 100))));
}

// Seeks the current song as the text says (player_seek_to); its usage for a TIME of no known form.
struct cmd_result usercmd_seek(const struct cmd_args& args)
{
    int r = player_seek_to(args.text.c_str());
    if (r < 0)
        return cmd_usage(CMD_SEEK);
    if (r == PLAYER_ERR)
        return {false, player->msg != nullptr ? player->msg : "Seeking failed"};
    return {true, ""};
}

} // namespace vorl
