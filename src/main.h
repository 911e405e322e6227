// SPDX-License-Identifier: GPL-2.0-or-later
// main: start-up, the main loop, the global keys and shutdown (control); this header is also the
// one map of the modules. Each module is a file pair in src/ whose header opens with what it owns
// and what it never touches. They stand in layers, and a module includes only modules listed
// before it here (tests/layers_test.cpp reads this list and fails on an include that goes up):
//
// layers:
//   foundations: util link names settings
//   records:     tag track
//   selection:   selection
//   library:     m3u library rating manifest
//   metadata:    tagfile tagcache details
//   writer:      writer
//   import:      import
//   queries:     query
//   view:        viewfields view
//   input:       history
//   state files: state
//   player:      player
//   status:      status
//   tables:      main_keys cmd
//   panes:       main_pane main_list main_columns main_track main_tag main_edit main_help cmdline main_bot main_mouse shell
//   commands:    cmd_play cmd_mark cmd_edit cmd_set cmd_screen cmd_playlist stickers cmd_outside
//   start-up:    main_rc
//   play-ahead:  playnext main_play
//   remote:      hooks remote
//   control:     main vorl
// end of layers
//
// util: the assertion, strings, display names, the arena, threads. link: the intrusive list.
// names: needles and the name scans. settings: the settings' rows and values. tag, track: the
// records. m3u: playlist files read as the files they name. rating: the songs'
// ratings. selection: the marks, the exclusions and the filter, with the operations that keep a
// tag marked or excluded, never both, and a generation the view rebuilds on. library: the loader,
// the lists and the arrays beside them, rescan, datadir. writer: the only code that writes under
// the data directory (links, checked removals, undo, the import's links and manifest).
// manifest: the record of the links an import made, and the player's lookup in it. tagfile: a
// file's tags read through TagLib; tagcache: the mapped file of what they said; details: the
// reader threads and each track's details. import: vorl import. query: the saved queries, their
// parser and their songs. viewfields: the order, filter and dedupe by the details; view: the
// listed tracks and tags; it keeps the panes' cursors on their records. history: the input line
// and its histories. state: the files kept between runs. Everything up to here is the model
// (vorl_model, VORL_MODEL_MODULES in CMakeLists.txt): it links neither curses nor libmpdclient.
// player: the one connection to the server. main_keys: key codes and names, and the keys table:
// each key's command line. cmd: the command table, the word reader, the line runner (cmd_exec)
// and the command a key names (cmd_of_key), whose handlers the commands' files define by
// subject: cmd_play (playing), cmd_mark (marks, exclusions, filter, queries), cmd_edit (tag edits,
// rescan), cmd_set (settings, bindings, colours), cmd_screen (panes, cursors, search, quit),
// cmd_playlist (the server's stored playlists: playlist save, publish), stickers (ratings read
// and rated), cmd_outside (status, watch, run). status: the fields a script reads of the
// program. main_pane: the layout's record (the panes, the selected one, the help screen's
// place), the styles. main_list: what the list panes share, their cursor record (list_cursor)
// among it. main_columns: the track pane's columns and the texts that name a track. main_track,
// main_tag, main_help, main_mouse: the panes' input and drawing. main_edit: the tag edits.
// cmdline: the command line (editing, histories, Tab, search, the last report);
// main_bot: the bottom pane's drawing. main_rc: the start-up file. playnext: the pick of the next
// track; main_play: playing on. shell: `run`'s command in the terminal. hooks: the commands run
// on a change of song or state. remote: the control socket and `vorl -c`. vorl: int main alone.
//
// Handlers only change state; updaters only draw into their pane's window, so both can be tested
// without a terminal.
#pragma once

#include <csignal>
#include <cwchar>
#include <string>

#include "cmd.h"
#include "cmdline.h"
#include "main_bot.h"
#include "library.h"
#include "main_mouse.h"
#include "main_play.h"
#include "main_rc.h"
#include "names.h"
#include "player.h"
#include "playnext.h"
#include "settings.h"
#include "state.h"
#include "stickers.h"
#include "view.h"
#include "main_help.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_pane.h"
#include "main_tag.h"
#include "main_track.h"

namespace vorl {

// Puts the chosen `names` in force, before the screen starts: utf8 takes the environment's locale,
// which must be UTF-8 (otherwise names stay ascii); then the setting stays as it is. Returns what
// the first frame reports about it, empty for nothing.
std::string names_start(void);
// Creates the tag, track, bottom and help panes with their handlers and updaters.
void panes_init(void);
// Gives the settings whose change acts on the program their actions (the mouse, the listed
// tracks, reading the collection again). init calls it before the start-up file runs; so do the
// fixtures that change settings.
void settings_actions_register(void);
void init(void);
void cleanup(void);
// The global keys; non-zero when c is one of them.
int main_input(wint_t c);
// Hands a key (CH_NONE after a wait without one; never the resize event) to the selected pane,
// and to the global keys when the pane declines it; then rebuilds the lists if the selection moved.
void main_dispatch(wint_t c);
// The command-line arguments: --help and --version print and return 0, any other argument is
// refused with status 2; -1 when the program is to run.
int main_args(int argc, const char* const* argv);
// The whole program: the arguments, init, then the loop until q. Returns the exit status.
int main_run(int argc, const char* const* argv);

} // namespace vorl
