#include "main_rc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "main_cmd.h"

namespace vorl {

std::string rc_path(void)
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/vorl/rc";
    const char* home = getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.config/vorl/rc";
    return "";
}

void rc_read(struct rc_file* rc, const std::string& path)
{
    *rc = {};
    if (path.empty())
        return;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            rc->report = "rc: cannot read " + path + ": " + strerror(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        rc->report = "rc: cannot read " + path + ": it is a directory";
        return;
    }
    std::ifstream in(path);
    if (!in) {
        rc->report = "rc: cannot read " + path + ": " + strerror(errno);
        return;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // written on a system that ends lines with CR LF
        size_t at = line.find_first_not_of(" \t\r");
        if (at == std::string::npos || line[at] == '#')
            continue;
        rc->commands.emplace_back(n, line);
    }
}

// Runs line n, keeping its report if it fails before every failure seen so far.
static void rc_line_run(struct rc_file* rc, int n, const std::string& line)
{
    std::string report;
    if (cmd_run(line, &report) || (rc->failed_line != 0 && rc->failed_line < n))
        return;
    rc->failed_line = n;
    rc->report = "rc line " + std::to_string(n) + ": " + report;
}

void rc_run(struct rc_file* rc, bool set_lines)
{
    for (const auto& [n, line] : rc->commands) {
        std::vector<std::string> words = cmd_words(line);
        if ((!words.empty() && words[0] == "set") != set_lines)
            continue;
        rc_line_run(rc, n, line);
    }
}

void rc_run_setting(struct rc_file* rc, const char* name)
{
    std::vector<std::pair<int, std::string>> rest;
    for (auto& [n, line] : rc->commands) {
        std::vector<std::string> words = cmd_words(line);
        if (words.size() >= 2 && words[0] == "set" && words[1] == name)
            rc_line_run(rc, n, line);
        else
            rest.emplace_back(n, std::move(line));
    }
    rc->commands = std::move(rest);
}

} // namespace vorl
