// SPDX-License-Identifier: GPL-2.0-or-later
// main_rc: the start-up files. First the system's, vorl/rc under each directory of $XDG_CONFIG_DIRS
// (/etc/xdg when unset), the least important first, then the user's own,
// $XDG_CONFIG_HOME/vorl/rc (~/.config/vorl/rc when that is unset), so that the user's lines win.
// Their lines run as if typed after ':': the `set` lines before the library is first read, so
// that no setting makes start-up read the collection twice, the others after; `set names` before
// the screen starts, since the terminal's character handling is chosen then. Blank lines and lines
// whose first non-blank is '#' are skipped. Nothing in them stops start-up: the first failure is
// reported. Only a regular file of at most 1 MiB is read, and opening one never blocks.
#pragma once

#include <string>
#include <vector>

namespace vorl {

struct rc_line {
    size_t file; // its file's index in rc_file::labels
    int n;       // its line number there
    std::string text;
    bool bad = false;  // it holds a control character: a failure, never run
    bool done = false; // it ran already, ahead of the others
};

struct rc_file {
    std::vector<std::string> labels; // how a report names each file: "rc" for the user's own
    std::vector<struct rc_line> commands; // in the order they run, comments left out
    int failed = -1;                      // the index in commands of the first failure, or -1
    std::string report; // "rc line N: message", or why a file could not be read; empty if fine
};

// The largest start-up file that is read.
constexpr size_t rc_size_max = 1 << 20;

// The system's start-up files, least important first (empty entries and relative directories of
// $XDG_CONFIG_DIRS are skipped), then the user's own; the user's is left out when neither
// XDG_CONFIG_HOME nor HOME is set.
std::vector<std::string> rc_paths(void);
// The user's own start-up file's path, or empty.
std::string rc_user_path(void);
// Reads the files at paths, in order, into rc; the last is labelled "rc" when it is the user's
// own, the others by their paths. A missing file is no file; another failure to read one (not a
// regular file, larger than rc_size_max, unreadable) is the report, and the others are read.
void rc_read(struct rc_file* rc, const std::vector<std::string>& paths);
// Runs the `set` lines (set_lines) or the other lines, keeping the first failure's report;
// stops between lines once stop returns true (null: never).
void rc_run(struct rc_file* rc, bool set_lines, bool (*stop)(void) = nullptr);
// Runs the `set NAME ...` lines now, before any other line, and takes them out of rc: for a setting
// that must be known before the screen starts.
void rc_run_setting(struct rc_file* rc, const char* name);

} // namespace vorl
