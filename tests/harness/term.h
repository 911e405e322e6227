// SPDX-License-Identifier: GPL-2.0-or-later
// The real vorl binary in a pseudo-terminal, its output read back through libvterm cell by cell.
// Waiting is by polling the screen for a condition with a timeout, never by fixed sleeps alone.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vorl::test {

// One screen cell as the terminal shows it. Colours are palette indexes (0..255), -1 for the
// default.
struct Cell {
    std::string text; // UTF-8 of the cell's character, " " for an empty cell
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool reverse = false; // reverse video (A_REVERSE and A_STANDOUT both arrive as this)
    bool underline = false;
};

enum class Key {
    Up,
    Down,
    Left,
    Right,
    Enter,
    Tab,
    Escape,
    Backspace,
    PageUp,
    PageDown,
    Home,
    End
};

class Term {
  public:
    struct Options {
        int cols = 80;
        int rows = 24;
        // Set in the child (e.g. VORL_DATA, MPD_HOST). The parent's own VORL_DATA, MPD_HOST,
        // MPD_PORT, MPD_TIMEOUT, LINES, COLUMNS, HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS and
        // XDG_RUNTIME_DIR are never passed on: HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR name an
        // empty directory of the terminal's own unless set here, XDG_CONFIG_DIRS one that holds no system start-up file;
        // TERM is xterm-256color unless set here (or named in unset).
        std::map<std::string, std::string> env;
        std::vector<std::string> unset; // removed from the child's environment
        bool stderr_tty = false;        // standard error to the terminal instead of a pipe
        std::string binary;             // defaults to the built vorl
    };

    // Starts the program with args as its arguments.
    explicit Term(const Options& opts, const std::vector<std::string>& args = {});
    ~Term(); // kills the child if it still runs
    Term(const Term&) = delete;
    Term& operator=(const Term&) = delete;

    void send(const std::string& bytes); // raw bytes, e.g. "q", "\x17" (Ctrl-W)
    void key(Key k);                     // as the terminal sends it in its current keypad mode
    void resize(int cols, int rows);     // TIOCSWINSZ on the pty, then SIGWINCH to the child
    // A mouse button (1 left, 4 and 5 the wheel) pressed or released over a cell, reported as the
    // program asked the terminal to report it (nothing while it asked for no reports).
    void mouse(int col, int row, int button, bool pressed);
    void click(int col, int row); // button 1 pressed and released
    void signal(int sig);
    // Closes the terminal, as when its window is closed: the child gets SIGHUP and end of input.
    void hangup();

    // Reads output until pred holds or timeout_ms passes; returns whether it held. Once it holds,
    // reads on until the output pauses (15 ms, at most 100), so the rest of that frame is in too.
    bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000);
    // The same, returning the moment pred holds: for timing, where that moment is the figure; what
    // the screen shows then may be part of a frame.
    bool wait_first(const std::function<bool()>& pred, int timeout_ms = 5000);
    bool wait_text(const std::string& text, int timeout_ms = 5000); // anywhere on the screen
    // Reads output until the screen has not changed for quiet_ms (it has settled; cursor moves do
    // not count), at most timeout_ms.
    void settle(int quiet_ms = 300, int timeout_ms = 5000);

    std::string row(int y) const; // the row's text, trailing blanks kept
    // The text of row y's cells from column x0 up to x1 (-1: the last), trailing blanks dropped.
    std::string text(int y, int x0 = 0, int x1 = -1) const;
    // Reads output until row y's text (as text() gives it) is want; on timeout the test fails
    // with the row and the screen. Whether it was.
    bool wait_row(int y, const std::string& want, int timeout_ms = 5000);
    // Runs line as a command (":", the line, Enter) and waits as wait_row does for its report on
    // the last row, cut as the row shows it: at most the width less one, trailing blanks dropped.
    bool command(const std::string& line, const std::string& report, int timeout_ms = 5000);
    // Opens the settings view (":set"), reads the first page's "NAME=VALUE" words, blank-separated,
    // and closes it again; empty when it did not open.
    std::string settings_shown(int timeout_ms = 5000);
    std::string screen() const; // all rows joined with '\n'
    Cell cell(int y, int x) const;
    int cols() const;
    int rows() const;
    bool altscreen() const; // whether the alternate screen is shown
    // Whether the terminal's modes (echo, canonical input, signal keys, output processing) are
    // those it was opened with, as a shell expects them back; false once it is closed.
    bool modes_as_opened() const;
    // The cursor's row and column: where the next output (say, a shell prompt) will appear.
    std::pair<int, int> cursor() const;

    // Ends a program that still runs as a user does: out of the command line (whatever it holds)
    // and the help screen, then q; the test fails unless it exits with status 0.
    void quit_if_running();

    // Waits for the child to end; its exit status, or 128 + signal number, or -1 on timeout.
    int wait_exit(int timeout_ms = 5000);
    bool running();
    pid_t pid() const;
    std::string err() const;        // what the child wrote to standard error (pipe mode)
    const std::string& raw() const; // every byte the child wrote to the terminal

  private:
    struct Impl;
    Impl* impl_;
};

// The options that run vorl on the data directory data against the server at socket (MPD_HOST),
// on a screen of cols x rows; extra adds to the environment.
Term::Options program_options(const std::string& data, const std::string& socket, int cols = 80,
                              int rows = 24, const std::map<std::string, std::string>& extra = {});

// The characters a terminal stream prints, in order: escape sequences, charset shifts and other
// control characters removed. For text that is drawn and then drawn over in the same screen update.
std::string printed_text(const std::string& raw);

} // namespace vorl::test
