// What a test reads back from the real server after the program has run against it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "mpd.h"

namespace vorl::test {

struct conn_deleter {
    void operator()(struct mpd_connection* c) const
    {
        mpd_connection_free(c);
    }
};
using conn_ptr = std::unique_ptr<struct mpd_connection, conn_deleter>;

// What the server reports, as far as the tests look.
struct server_view {
    enum mpd_state state = MPD_STATE_UNKNOWN;
    int volume = 0;
    unsigned queue_len = 0;
    unsigned elapsed_ms = 0;
    std::string uri; // the current song's, empty without one
};

inline server_view view(struct mpd_connection* c)
{
    server_view v;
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
    mpd_status_free(s);
    if (struct mpd_song* song = mpd_run_current_song(c)) {
        v.uri = mpd_song_get_uri(song);
        mpd_song_free(song);
    }
    EXPECT_TRUE(mpd_response_finish(c));
    return v;
}

// Polls pred until it holds or timeout_ms passes; whether it held.
inline bool eventually(const std::function<bool()>& pred, int timeout_ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The server is stopped and its queue is empty, as the program leaves it at every exit.
inline void expect_stopped_and_empty(const Mpd& mpd)
{
    struct mpd_connection* c = mpd.connect();
    ASSERT_NE(c, nullptr);
    struct mpd_status* s = mpd_run_status(c);
    ASSERT_NE(s, nullptr) << mpd_connection_get_error_message(c);
    EXPECT_EQ(mpd_status_get_state(s), MPD_STATE_STOP);
    EXPECT_EQ(mpd_status_get_queue_length(s), 0u);
    mpd_status_free(s);
    mpd_connection_free(c);
}

} // namespace vorl::test
