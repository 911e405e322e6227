// SPDX-License-Identifier: GPL-2.0-or-later
// A program session for the fuzz targets: the panes, histories, player and a small library set up
// as start-up sets them, curses on /dev/null, and turns that route a key as the main loop does and
// then redraw every active pane. After every turn the state is checked against what the modules
// promise; a broken promise aborts with its text, which libFuzzer reports as a crash.
//
// The player is the real module, connected to a socket path that does not exist: every command
// fails at once as after a lost connection, so the keys that reach it run their real code and leave
// their messages. The poll is never made (without a server it ends the run, as it should).
#pragma once

#include <cwchar>

namespace vorl::fuzz {

// Once per process: curses, styles, panes, the player and the library (a few tags, one longer than
// any pane, one empty, names that lose characters to sanitising, a 255-byte name), loaded once
// with each way of making names.
void session_setup(void);
// Starts an input's session at 80x24 with the tag pane selected, over the loaded library or none,
// with names ascii in the POSIX locale or names utf8 in C.UTF-8 (the library loaded that way), and
// the settings that settings_bits choose (mouse, match all, sort name, links, a filter).
void session_begin(bool empty_library, bool utf8, unsigned settings_bits);
// Releases everything the input made, so that libFuzzer's leak check sees only real leaks.
void session_end(void);
// Lays the panes out for a screen of cols x rows, as resize() does (without its notice and pause).
void session_layout(int cols, int rows);
// One turn: dispatch c (0 is an idle turn), redraw, check. Enter on the command line is checked
// against what the submitted command or search must do.
void session_turn(wint_t c);

// With a session begun: the library becomes a small throwaway tree's, which tag edits may write
// to. session_edit_end, after session_end, checks that every file laid out is still there, whole,
// and removes the tree; the next session_begin takes the loaded library back.
void session_edit_begin(void);
void session_edit_end(void);

[[noreturn]] void fail(const char* what);
void check(bool ok, const char* what);

} // namespace vorl::fuzz
