// SPDX-License-Identifier: GPL-2.0-or-later
// shell: `run`, a shell command over songs' paths in the foreground. The paths are the command's
// arguments ("$@" of sh -c), never part of its text. The terminal is given back to the command
// while it runs (the screen comes back at the next frame); the program waits for it, and the
// terminal's signal keys reach the command alone. Owns no state.
#pragma once

#include <string>
#include <vector>

namespace vorl {

// The shell that runs `run`'s and the hooks' commands: "/bin/sh". A harness that feeds the program
// made-up lines (a fuzzer) puts a program that runs nothing in its place.
extern const char* shell_program;

// The most bytes of paths one run passes: the system's limit on arguments is near.
constexpr size_t shell_args_max = 1024 * 1024;

// The paths `run` passes for words' flag (-p the playing song, -l the listed tracks, none the
// track under the cursor), that flag taken off words; false and *why when there is none.
bool shell_paths(std::vector<std::string>* words, std::vector<std::string>* paths,
                 std::string* why);
// Runs command with /bin/sh -c, paths as its arguments, in the terminal. Returns whether it ran
// and exited 0; *report says how it ended.
bool shell_run(const std::string& command, const std::vector<std::string>& paths,
               std::string* report);

} // namespace vorl
