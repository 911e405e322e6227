// SPDX-License-Identifier: GPL-2.0-or-later
// state: the files vorl keeps between runs, in $XDG_STATE_HOME/vorl/ (~/.local/state/vorl/ when
// that is unset): the command and search histories, and the remembered session. A file is a first
// line "vorl state 1" and then one item a line, "KEYWORD TEXT", TEXT with its backslashes and line
// ends escaped; a reader skips the keywords it does not know, so that later kinds of items can be
// added as lines of their own. Every file is written whole to a temporary file in the directory,
// mode 0600, and renamed over the old one: a crash, a full disk or two runs ending at once leave
// the old file or a new one, never a mix. Reading never trusts a file: only a regular file of
// bounded size is read, and a line that breaks the format makes the whole file unreadable.
// Knows no screen; reads and fills the histories, and the view's inputs, only when asked.
#pragma once

#include <string>
#include <vector>

namespace vorl {

struct state_item {
    std::string key;  // lower-case letters and '_'
    std::string text; // any bytes but NUL
};

// The largest state file that is read.
constexpr size_t state_size_max = 1 << 20;

// The directory of the state files, without a trailing '/'; empty when neither XDG_STATE_HOME
// nor HOME is set.
std::string state_dir(void);
// Reads file name of the state directory into *items. A file that is not there gives no items and
// true; one that cannot be read or parsed gives false and *why, naming it.
bool state_read(const char* name, std::vector<struct state_item>* items, std::string* why);
// Writes items as file name of the state directory, making the directory (mode 0700) when it is
// missing. Returns false and *why when it could not: the old file is then as it was.
bool state_write(const char* name, const std::vector<struct state_item>& items, std::string* why);

// The histories' file: read at start under `history keep` (the lines oldest first into the
// command and search histories, bounded as they are), written at the end.
// Fills the histories from the file; the report for the first frame, empty when it went well.
std::string state_history_load(void);
// Adds this run's lines (those it lists beyond what it read at start) to what the file holds now,
// so that two runs at once keep both their lines, each history bounded to its newest; writes
// nothing when this run added none. The report, empty when it went well or nothing was written.
std::string state_history_save(void);

// The remembered session, under `set remember on`: one item a line, "mark TAG" for each marked
// tag (its directory's name), "match any|all", "filter TEXT", "tag TAG" and "track PATH" for the
// cursors' records. Another kind of item is another keyword.
// Restores the remembered session over the library read: the tags that are gone and the
// cursors' records no longer listed are dropped silently. The report for the first frame, empty
// when it went well.
std::string state_session_load(void);
// Writes the session's file, once state_session_load has run (so that a run that ended before
// reading the library leaves the file alone). The report, empty when it went well.
std::string state_session_save(void);

// The answering actions (settings.h) of `history` and `remember` typed while vorl runs, where
// the start-up file's line reads the file at start: from now on the file is written at the end,
// and the answer says that what it holds comes back at the next start.
std::string state_history_apply(bool* ok);
std::string state_remember_apply(bool* ok);

} // namespace vorl
