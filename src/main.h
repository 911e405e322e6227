// main: the terminal interface. Start-up, the main loop, the global keys and shutdown are here
// (main.cpp); each other part has its header beside its file: the layout, styles and panes
// (main_pane), the list panes' shared parts (main_list), the library and loader (main_data), the
// tag, track and bottom panes (main_tag, main_track, main_cmd), and the key codes (main_keys).
// Handlers only change state; updaters only draw into their pane's window, so both can be tested
// without a terminal.
#pragma once

#include <csignal>
#include <cwchar>
#include <string>

#include "main_cmd.h"
#include "main_data.h"
#include "main_help.h"
#include "main_keys.h"
#include "main_list.h"
#include "main_pane.h"
#include "main_tag.h"
#include "main_track.h"

namespace vorl {

extern int quit;
extern const char* datadir;
extern volatile sig_atomic_t sigint_caught;

// Puts the chosen `names` in force, before the screen starts: utf8 takes the environment's locale,
// which must be UTF-8 (otherwise names stay ascii); then the setting stays as it is. Returns what
// the first frame reports about it, empty for nothing.
std::string names_start(void);
// Gives the settings whose change acts on the program their actions (the mouse, the listed
// tracks, reading the collection again). init calls it before the start-up file runs; so do the
// fixtures that change settings.
void settings_actions_register(void);
void init(void);
void cleanup(void);
// The global keys; non-zero when c is one of them.
int main_input(wint_t c);
// Hands a key (CH_NONE after a wait without one; never the resize event) to the selected pane,
// and to the global keys when the pane declines it.
void main_dispatch(wint_t c);
// The command-line arguments: --help and --version print and return 0, any other argument is
// refused with status 2; -1 when the program is to run.
int main_args(int argc, const char* const* argv);
// The whole program: the arguments, init, then the loop until q. Returns the exit status.
int main_run(int argc, const char* const* argv);

} // namespace vorl
