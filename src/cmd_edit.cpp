// SPDX-License-Identifier: GPL-2.0-or-later
// cmd_edit: the commands on the collection: tag, untag, mvtag, undo (through the tag edits),
// save and rescan. Writes nothing itself.
#include <string>
#include <vector>

#include "cmd.h"
#include "library.h"
#include "main_edit.h"
#include "player.h"
#include "view.h"

namespace vorl {

static struct cmd_result answered(struct edit_answer a)
{
    return {a.ok, std::move(a.msg)};
}

struct cmd_result usercmd_tag(const struct cmd_args& args)
{
    return answered(edit_tag(args.words));
}

struct cmd_result usercmd_untag(const struct cmd_args& args)
{
    return answered(edit_untag(args.words));
}

struct cmd_result usercmd_mvtag(const struct cmd_args& args)
{
    return answered(edit_mvtag(args.words));
}

struct cmd_result usercmd_undo(const struct cmd_args&)
{
    return answered(edit_undo());
}

std::vector<std::string> cmd_complete_tags(const std::vector<std::string>& words)
{
    return tag_complete(words);
}

struct cmd_result usercmd_save(const struct cmd_args&)
{
    data_save();
    return {true, ""};
}

// Reads the collection again and reports "Rescanned: T tags, N tracks".
struct cmd_result usercmd_rescan(const struct cmd_args&)
{
    // The server's database knows only the files it has read: every tag directory whose listing
    // changed is read again by a server whose music directory holds it, so that play-on and
    // Enter find the new files. Once per directory, never the whole database.
    struct library_shape before;
    if (player_connected())
        before = library_shape_now();
    bool ok;
    std::string msg = view_rescan(&ok);
    if (!ok || !player_connected())
        return {ok, std::move(msg)};
    for (const std::string& dir : library_changed_dirs(before))
        player_update_local_dir(dir.c_str());
    return {ok, std::move(msg)};
}

} // namespace vorl
