// SPDX-License-Identifier: GPL-2.0-or-later
// main_edit: the tag edits as commands (tag, untag, mvtag, undo). Picks the songs (the cursor's,
// the playing one, or every listed one), hands each path to the collection writer, counts the
// outcomes into one answer, and after an edit reads the library and the lists again as a rescan
// would, keeping marks, cursor and the playing track. Writes nothing itself.
#pragma once

#include <string>
#include <vector>


namespace vorl {

// What an edit did: whether every song went as asked, and the answer to show.
struct edit_answer {
    bool ok;
    std::string msg;
};
// The words are a command's arguments, a flag (-p the playing song, -l every listed song, none
// the cursor's) first. tag: links the songs into each tag named.
struct edit_answer edit_tag(std::vector<std::string> words);
// untag: takes the songs out of each tag named, never a song's last path in the collection.
struct edit_answer edit_untag(std::vector<std::string> words);
// mvtag FROM TO: into TO, then out of FROM.
struct edit_answer edit_mvtag(std::vector<std::string> words);
// undo: takes back this run's last tag edit.
struct edit_answer edit_undo(void);
// After `tag `, `untag `, `mvtag `: the tag names, then the flags.
std::vector<std::string> tag_complete(const std::vector<std::string>& words);
// Receives the tag directories an edit touched (their names), once the library has read them
// again, and asks a connected server to update those inside its music directory.
void edit_dirs_touched(const std::vector<std::string>& dirs);

} // namespace vorl
