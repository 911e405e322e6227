// SPDX-License-Identifier: GPL-2.0-or-later
#include "server.h"

#include <gtest/gtest.h>

namespace vorl::test {

// Reads a server's state over libmpdclient for checks in tests. Each function that takes a socket
// opens its own connection here and frees it on return through conn_ptr, while view can also work
// on a connection the caller keeps. Failures are recorded as test failures where they are noticed,
// and execution goes on.
conn_ptr server_connect(const std::string& socket, int timeout_ms)
{
    conn_ptr c(mpd_connection_new(socket.c_str(), 0, static_cast<unsigned>(timeout_ms)));
    if (c == nullptr)
        ADD_FAILURE() << "out of memory connecting to mpd";
    else if (mpd_connection_get_error(c.get()) != MPD_ERROR_SUCCESS)
        ADD_FAILURE() << "cannot connect to mpd at " << socket << ": "
                      << mpd_connection_get_error_message(c.get());
    return c;
}

server_view view(struct mpd_connection* c)
{
    server_view v;
    if (c == nullptr) {
        ADD_FAILURE() << "no connection to the server";
        return v;
    }
    struct mpd_status* s = mpd_run_status(c);
    if (s == nullptr) {
        ADD_FAILURE() << "no status from the server: " << mpd_connection_get_error_message(c);
        mpd_connection_clear_error(c);
        return v;
    }
    v.state = mpd_status_get_state(s);
    v.volume = mpd_status_get_volume(s);
    v.queue_len = mpd_status_get_queue_length(s);
    v.elapsed_ms = mpd_status_get_elapsed_ms(s);
    v.update_id = mpd_status_get_update_id(s);
    mpd_status_free(s);
    if (struct mpd_song* song = mpd_run_current_song(c)) {
        // The uri belongs to the song, so it is copied into the view before the song is freed.
        v.uri = mpd_song_get_uri(song);
        mpd_song_free(song);
    }
    // A null song means either that there is no current one or that the request failed; finishing
    // the response tells the two apart.
    if (!mpd_response_finish(c)) {
        ADD_FAILURE() << "no current song from the server: " << mpd_connection_get_error_message(c);
        mpd_connection_clear_error(c);
    }
    return v;
}

server_view view(const std::string& socket)
{
    conn_ptr c = server_connect(socket);
    // server_connect has already reported the failure, so returning the defaults avoids a second
    // report for the same cause.
    if (c == nullptr || mpd_connection_get_error(c.get()) != MPD_ERROR_SUCCESS)
        return {};
    return view(c.get());
}

void expect_stopped_and_empty(const std::string& socket)
{
    server_view v = view(socket);
    EXPECT_EQ(v.state, MPD_STATE_STOP);
    EXPECT_EQ(v.queue_len, 0u);
}

std::vector<std::string> queue_uris(const std::string& socket)
{
    std::vector<std::string> out;
    conn_ptr c = server_connect(socket);
    if (!mpd_send_list_queue_meta(c.get()))
        return out;
    while (struct mpd_song* s = mpd_recv_song(c.get())) {
        out.emplace_back(mpd_song_get_uri(s));
        mpd_song_free(s);
    }
    mpd_response_finish(c.get());
    return out;
}

} // namespace vorl::test
