// SPDX-License-Identifier: GPL-2.0-or-later
// The real program and a real server: how the run meets the server at start-up, while playing and
// at the end.
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "assertion.h"
#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// A library of two real tracks that is also the server's music directory.
class PlayerRunTest : public ::testing::Test {
  protected:
    TempDir lib_;
    std::unique_ptr<Mpd> mpd_;
    conn_ptr check_;

    void SetUp() override
    {
        write_wav(lib_ / "tag/a.wav");
        write_wav(lib_ / "tag/b.wav");
    }

    void serve(bool log_requests = false)
    {
        Mpd::Options opts;
        opts.music_dir = lib_.path();
        opts.log_requests = log_requests;
        mpd_ = std::make_unique<Mpd>(opts);
        mpd_->update_db();
        check_.reset(mpd_->connect());
        ASSERT_NE(check_, nullptr);
    }

    Term::Options run_opts(const std::string& host)
    {
        Term::Options o;
        o.env = {{"VORL_DATA", lib_.path()}, {"MPD_HOST", host}};
        o.unset = {"MPD_PORT", "MPD_TIMEOUT"};
        return o;
    }

    bool server_eventually(const std::function<bool(const server_view&)>& pred, Term& t)
    {
        return t.wait_for([&] { return pred(view(check_.get())); });
    }
};

TEST_F(PlayerRunTest, NoServerAtStartUpEndsAtTheFirstPoll)
{
    Term t(run_opts(lib_ / "no-server"));
    EXPECT_EQ(t.wait_exit(), 1);
    // What to do comes first, naming the socket tried; the assertion line stays as it was.
    const std::regex message(
        noted("vorl: no MPD server answered at " + lib_ / "no-server" +
                  ": start one, or set MPD_HOST (and MPD_PORT) to reach yours; see SERVER in "
                  "man vorl",
              assertion_message("player.cpp", "status != NULL")),
        std::regex::extended);
    EXPECT_TRUE(std::regex_match(t.err(), message)) << t.err();
    EXPECT_FALSE(t.altscreen());
}

TEST_F(PlayerRunTest, RefusalsKeepTheRunEnterPlaysTheChosenTrackQuitEmptiesTheServer)
{
    serve();
    Term t(run_opts(mpd_->socket()));
    ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
    // The listing follows the directory's order: read which track is on which row.
    std::string screen = t.screen();
    ASSERT_NE(screen.find("a.wav"), std::string::npos) << screen;
    bool a_first = screen.find("a.wav") < screen.find("b.wav");
    std::string first = a_first ? "tag/a.wav" : "tag/b.wav";
    std::string second = a_first ? "tag/b.wav" : "tag/a.wav";

    // Refused before anything plays; the run goes on.
    t.send("npb");
    t.key(Key::Tab);
    t.key(Key::Down);
    t.key(Key::Enter);
    EXPECT_TRUE(server_eventually(
        [&](const server_view& v) { return v.state == MPD_STATE_PLAY && v.uri == second; }, t));
    t.key(Key::Up);
    t.key(Key::Enter);
    EXPECT_TRUE(server_eventually(
        [&](const server_view& v) { return v.uri == first && v.queue_len == 2; }, t));
    t.key(Key::Down);
    t.key(Key::Enter);
    EXPECT_TRUE(server_eventually(
        [&](const server_view& v) { return v.uri == second && v.queue_len == 3; }, t));

    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.err();
    server_view v = view(check_.get());
    EXPECT_EQ(v.state, MPD_STATE_STOP);
    EXPECT_EQ(v.queue_len, 0u);
    EXPECT_FALSE(t.altscreen());
}

TEST_F(PlayerRunTest, ServerKilledMidRunEndsTheRunWithTheTerminalRestored)
{
    serve();
    Term t(run_opts(mpd_->socket()));
    ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
    t.key(Key::Tab);
    t.key(Key::Enter);
    ASSERT_TRUE(
        server_eventually([](const server_view& v) { return v.state == MPD_STATE_PLAY; }, t));
    check_.reset();
    std::string socket = mpd_->socket();
    mpd_->kill();
    EXPECT_EQ(t.wait_exit(), 1);
    const std::regex message(noted("vorl: the MPD server at " + socket + " went away",
                                   assertion_message("player.cpp", "status != NULL")),
                             std::regex::extended);
    EXPECT_TRUE(std::regex_match(t.err(), message)) << t.err();
    EXPECT_FALSE(t.altscreen());
}

// The status requests the server's log holds.
size_t status_requests(const Mpd& mpd)
{
    std::ifstream in(mpd.log(), std::ios::binary);
    std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t n = 0;
    for (size_t at = log.find("process command \"status\""); at != std::string::npos;
         at = log.find("process command \"status\"", at + 1))
        n++;
    return n;
}

// A key held down (100 Down keys in a second) is handled turn by turn, but the server is polled
// no more often than when no key comes: about ten times a second, as the loop's key wait is a
// tenth of a second.
TEST_F(PlayerRunTest, KeyRepeatPollsNoFasterThanTheKeyWait)
{
    using Clock = std::chrono::steady_clock;
    serve(true);
    Term t(run_opts(mpd_->socket()));
    ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
    t.key(Key::Tab);
    t.settle(300);

    // The log is written as the server goes: one turn's request may still be on its way.
    auto count_over = [&](const std::function<void()>& during) {
        size_t before = status_requests(*mpd_);
        auto t0 = Clock::now();
        during();
        t.wait_for([] { return false; }, 50);
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        return static_cast<double>(status_requests(*mpd_) - before) / secs;
    };
    double idle = count_over([&] { t.wait_for([] { return false; }, 1000); });
    double held = count_over([&] {
        auto next = Clock::now();
        for (int i = 0; i < 100; i++) {
            t.key(i % 2 == 0 ? Key::Down : Key::Up);
            next += std::chrono::milliseconds(10);
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count());
            if (left > 0)
                t.wait_for([] { return false; }, left); // reads the frames meanwhile
        }
    });
    std::cout << "status polls per second: idle " << idle << ", 100 keys a second " << held
              << std::endl;
    EXPECT_LE(held, 13.0);
    EXPECT_GE(held, 5.0) << "the state on screen stopped following the server";
    EXPECT_GE(idle, 5.0);
    EXPECT_TRUE(t.running());
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.err();
}

} // namespace
} // namespace vorl::test
