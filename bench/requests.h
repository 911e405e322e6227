// SPDX-License-Identifier: GPL-2.0-or-later
// What a client asked of the server, read from the server's verbose log between two offsets.
#pragma once

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace vorl::bench {

// The server's request log from byte offset from on: round trips (a single command or a command
// list, each answered once) and commands.
struct Requests {
    long round_trips = 0;
    long commands = 0;
};

inline Requests count_requests(const std::string& log, std::streamoff from, std::streamoff to)
{
    Requests r;
    std::ifstream in(log);
    in.seekg(from);
    std::string line;
    while (in.tellg() < to && std::getline(in, line)) {
        size_t p = line.find("process command");
        if (p == std::string::npos || line.find("returned") != std::string::npos)
            continue;
        bool in_list = p >= 2 && line.compare(p - 2, 2, "] ") != 0;
        bool list = line.compare(p, 20, "process command list") == 0;
        if (!in_list)
            r.round_trips++;
        if (!list)
            r.commands++;
    }
    return r;
}

inline std::streamoff file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace vorl::bench
