// main_rc: the start-up file, $XDG_CONFIG_HOME/vorl/rc (~/.config/vorl/rc when that is unset). Its
// lines run as if typed after ':': the `set` lines before the library is first read, so that no
// setting makes start-up read the collection twice, the others after; `set names` before the
// screen starts, since the terminal's character handling is chosen then. Blank lines and lines
// whose first non-blank is '#' are skipped. Nothing in it stops start-up: the first failure is
// reported.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorl {

struct rc_file {
    std::vector<std::pair<int, std::string>> commands; // line number and text, comments left out
    int failed_line = 0;                            // the first failing line, 0 for none
    std::string report; // "rc line N: message", or why the file could not be read; empty if fine
};

// The start-up file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string rc_path(void);
// Reads the file at path into rc. A missing file is no file; another failure to read it is its
// report.
void rc_read(struct rc_file* rc, const std::string& path);
// Runs the `set` lines (set_lines) or the other lines, keeping the first failure's report.
void rc_run(struct rc_file* rc, bool set_lines);
// Runs the `set NAME ...` lines now, before any other line, and takes them out of rc: for a setting
// that must be known before the screen starts.
void rc_run_setting(struct rc_file* rc, const char* name);

} // namespace vorl
