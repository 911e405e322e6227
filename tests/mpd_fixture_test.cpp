#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "mpd.h"

namespace vorl::test {

namespace {

struct ConnDeleter {
    void operator()(mpd_connection* c) const
    {
        mpd_connection_free(c);
    }
};
using Conn = std::unique_ptr<mpd_connection, ConnDeleter>;

// Polls the server until it reports play, up to timeout_ms.
bool wait_playing(const Mpd& mpd, int timeout_ms)
{
    Conn c(mpd.connect());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        mpd_status* s = mpd_run_status(c.get());
        if (s == nullptr)
            return false;
        bool playing =
            mpd_status_get_state(s) == MPD_STATE_PLAY && mpd_status_get_elapsed_ms(s) > 0;
        mpd_status_free(s);
        if (playing)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

        Conn c(mpd.connect());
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
        Conn ca(a.connect()), cb(b.connect());
        EXPECT_EQ(mpd_connection_get_error(ca.get()), MPD_ERROR_SUCCESS);
        EXPECT_EQ(mpd_connection_get_error(cb.get()), MPD_ERROR_SUCCESS);
        mpd_status* sa = mpd_run_status(ca.get());
        mpd_status* sb = mpd_run_status(cb.get());
        ASSERT_NE(sa, nullptr);
        ASSERT_NE(sb, nullptr);
        EXPECT_GE(mpd_status_get_volume(sa), 0);
        EXPECT_EQ(mpd_status_get_volume(sb), -1); // no mixer: no volume
        mpd_status_free(sa);
        mpd_status_free(sb);
        first = b.pid();
    }
    // The destructor stopped and reaped it.
    EXPECT_EQ(::kill(first, 0), -1);
    a.kill();
    EXPECT_EQ(a.pid(), -1);
}

} // namespace vorl::test
