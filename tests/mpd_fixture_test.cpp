// SPDX-License-Identifier: GPL-2.0-or-later
#include <csignal>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "eventually.h"
#include "mpd.h"
#include "server.h"

namespace vorl::test {

namespace {

// Polls the server until it reports play with time elapsed, up to timeout_ms.
bool wait_playing(const Mpd& mpd, int timeout_ms)
{
    conn_ptr c(mpd.connect());
    return eventually(
        [&] {
            server_view v = view(c.get());
            return v.state == MPD_STATE_PLAY && v.elapsed_ms > 0;
        },
        timeout_ms);
}

} // namespace

// Inside its music directory the file must be in the database the fixture waited for; outside
// it, only a local client may add it.
TEST(MpdFixture, PlaysAnAbsolutePathOverTheUnixSocket)
{
    for (bool in_library : {true, false}) {
        SCOPED_TRACE(in_library ? "in the music directory" : "outside the music directory");
        TempDir lib, other;
        std::string wav = (in_library ? lib : other) / "rock/one.wav";
        write_wav(wav, 5.0);
        Mpd mpd({.music_dir = lib.path()});

        conn_ptr c(mpd.connect());
        ASSERT_EQ(mpd_connection_get_error(c.get()), MPD_ERROR_SUCCESS);
        ASSERT_TRUE(mpd_run_add(c.get(), wav.c_str())) << mpd_connection_get_error_message(c.get());
        ASSERT_TRUE(mpd_run_play(c.get())) << mpd_connection_get_error_message(c.get());
        EXPECT_TRUE(wait_playing(mpd, 5000));
    }
}

TEST(MpdFixture, TwoInstancesRunSideBySideAndStop)
{
    Mpd a;
    pid_t first;
    {
        Mpd b({.music_dir = "", .mixer = false});
        EXPECT_NE(a.socket(), b.socket());
        a.update_db();
        b.update_db();
        conn_ptr ca(a.connect()), cb(b.connect());
        EXPECT_EQ(mpd_connection_get_error(ca.get()), MPD_ERROR_SUCCESS);
        EXPECT_EQ(mpd_connection_get_error(cb.get()), MPD_ERROR_SUCCESS);
        EXPECT_GE(view(ca.get()).volume, 0);
        EXPECT_EQ(view(cb.get()).volume, -1); // no mixer: no volume
        first = b.pid();
    }
    // The destructor stopped and reaped it.
    EXPECT_EQ(::kill(first, 0), -1);
    a.kill();
    EXPECT_EQ(a.pid(), -1);
}

} // namespace vorl::test
