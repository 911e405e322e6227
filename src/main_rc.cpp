// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_rc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd.h"
#include "util.h"

namespace vorl {

std::string rc_user_path(void)
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/vorl/rc";
    const char* home = getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.config/vorl/rc";
    return "";
}

std::vector<std::string> rc_paths(void)
{
    const char* dirs = getenv("XDG_CONFIG_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
    std::vector<std::string> paths;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(at, end - at);
        if (!dir.empty() && dir[0] == '/')
            paths.insert(paths.begin(), dir + "/vorl/rc"); // the first listed is the most important
        at = end + 1;
    }
    std::string user = rc_user_path();
    if (!user.empty())
        paths.push_back(user);
    return paths;
}

// The file's bytes in *text; empty when it is missing, else why it cannot be read.
static std::string rc_load(const std::string& path, std::string* text)
{
    std::string shown = escaped(path.c_str());
    // Without blocking: a FIFO or a terminal in its place must not hold start-up.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "";
        return errno == EISDIR ? "rc: cannot read " + shown + ": it is a directory"
                               : "rc: cannot read " + shown + ": " + strerror(errno);
    }
    struct stat st;
    std::string why;
    if (fstat(fd, &st) != 0)
        why = "rc: cannot read " + shown + ": " + strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "rc: cannot read " + shown + ": it is a directory";
    else if (!S_ISREG(st.st_mode))
        why = "rc: " + shown + " is not a regular file";
    else if (static_cast<unsigned long long>(st.st_size) > rc_size_max)
        why = "rc: " + shown + " is larger than 1 MiB";
    // A file that grows while it is read is still read no further than the bound.
    char buf[65536];
    while (why.empty() && text->size() <= rc_size_max) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            why = "rc: cannot read " + shown + ": " + strerror(errno);
        if (n <= 0)
            break;
        text->append(buf, static_cast<size_t>(n));
    }
    if (why.empty() && text->size() > rc_size_max)
        why = "rc: " + shown + " is larger than 1 MiB";
    close(fd);
    if (!why.empty())
        text->clear();
    return why;
}

// Whether the line holds a byte that would act on the terminal or cut the command short (a NUL,
// CR or BS in the middle, an escape): such a line is refused, not run.
static bool has_control(const std::string& line)
{
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return true;
    }
    return false;
}

void rc_read(struct rc_file* rc, const std::vector<std::string>& paths)
{
    *rc = {};
    std::string user = rc_user_path();
    for (size_t f = 0; f < paths.size(); f++) {
        const std::string& path = paths[f];
        bool own = f + 1 == paths.size() && path == user;
        rc->labels.push_back(own ? "rc" : escaped(path.c_str()));
        std::string text;
        std::string why = rc_load(path, &text);
        if (!why.empty() && rc->report.empty())
            rc->report = why;
        int n = 1;
        for (size_t at = 0; at < text.size(); n++) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back(); // written on a system that ends lines with CR LF
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            rc->commands.push_back({f, n, line, has_control(line)});
        }
    }
}

// Runs command i, keeping its report if it is the first failure.
static void rc_line_run(struct rc_file* rc, size_t i)
{
    const struct rc_line& line = rc->commands[i];
    std::string report;
    if (line.bad) {
        report = "control character in the line";
    } else {
        struct cmd_result r = cmd_exec(line.text);
        if (r.ok)
            return;
        report = std::move(r.msg);
    }
    if (rc->failed >= 0 && static_cast<size_t>(rc->failed) < i)
        return;
    rc->failed = static_cast<int>(i);
    rc->report = rc->labels[line.file] + " line " + std::to_string(line.n) + ": " + report;
}

void rc_run(struct rc_file* rc, bool set_lines, bool (*stop)(void))
{
    for (size_t i = 0; i < rc->commands.size(); i++) {
        if (stop != nullptr && stop())
            return;
        if (rc->commands[i].done)
            continue;
        std::vector<std::string> words = cmd_words(rc->commands[i].text);
        int id = words.empty() ? -1 : cmd_find(words[0]);
        bool early = id >= 0 && (cmds[static_cast<size_t>(id)].flags & CMD_EARLY) != 0;
        if (early != set_lines)
            continue;
        rc_line_run(rc, i);
    }
}

void rc_run_setting(struct rc_file* rc, const char* name)
{
    for (size_t i = 0; i < rc->commands.size(); i++) {
        std::vector<std::string> words = cmd_words(rc->commands[i].text);
        if (words.size() >= 2 && words[0] == "set" && words[1] == name) {
            rc_line_run(rc, i);
            rc->commands[i].done = true;
        }
    }
}

} // namespace vorl
