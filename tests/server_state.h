// What a test reads back from the real server after the program has run against it.
#pragma once

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "mpd.h"

namespace vorl::test {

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
