// SPDX-License-Identifier: GPL-2.0-or-later
// What a test or a benchmark reads back from a real MPD server: one view of its state, read the
// same way everywhere, through a connection of the caller's or one of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mpd/client.h>

namespace vorl::test {

struct conn_deleter {
    void operator()(struct mpd_connection* c) const
    {
        mpd_connection_free(c);
    }
};
using conn_ptr = std::unique_ptr<struct mpd_connection, conn_deleter>;

// A connection to the server at socket (a value for MPD_HOST); failing to connect fails the test
// (the connection is returned all the same, carrying its error). Null only when out of memory.
conn_ptr server_connect(const std::string& socket, int timeout_ms = 5000);

// What the server reports, as far as the tests and benchmarks look.
struct server_view {
    enum mpd_state state = MPD_STATE_UNKNOWN;
    int volume = 0; // -1 without a mixer
    unsigned queue_len = 0;
    unsigned elapsed_ms = 0;
    unsigned update_id = 0; // 0 unless a database update runs
    std::string uri;        // the current song's, empty without one

    // The uri of the song being played; empty while nothing plays.
    std::string playing() const
    {
        return state == MPD_STATE_PLAY ? uri : "";
    }
};

// The server's status and current song through c. A refused request fails the test and leaves
// the view's defaults; the connection's error is cleared.
server_view view(struct mpd_connection* c);
// The same through a fresh connection to the server at socket.
server_view view(const std::string& socket);

// The uris of the server's queue at socket, in order; empty when it cannot be read.
std::vector<std::string> queue_uris(const std::string& socket);

// The server at socket is stopped and its queue is empty, as the program leaves it at every exit.
void expect_stopped_and_empty(const std::string& socket);

} // namespace vorl::test
