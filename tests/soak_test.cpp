// SPDX-License-Identifier: GPL-2.0-or-later
// A long scripted run of the real program against a real server: 20,000 keys mixing every key the
// panes and the command line know, resizes down to 1x1 and plays, from a fixed pseudo-random
// script. Progress is proven on screen every few dozen keys; at the end the program must quit
// cleanly with nothing on standard error (under the sanitizer build that includes any error or leak
// report) and its resident memory must not have grown after warm-up. Resident memory is a
// high-water mark: the allocator keeps what the largest screen's windows took, so warm-up begins
// at the largest size the script makes, and a later first visit to a big screen is not growth.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {

// A small deterministic generator, the same on every platform (std's distributions are not).
struct Rng {
    uint64_t s;
    uint32_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    int below(int n)
    {
        return static_cast<int>(next() % static_cast<uint32_t>(n));
    }
};

long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Whether a sanitizer that keeps memory of its own for freed blocks or past accesses (address:
// quarantine; thread: access histories) is in the build.
bool sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

class Soak {
  public:
    Soak(Term& t, Rng& rng) : t_(t), rng_(rng) {}

    int keys = 0;
    int resizes = 0;
    int enters = 0;
    int probes = 0;
    int cols = 100, rows = 30;

    void send_key(Key k)
    {
        t_.key(k);
        keys++;
    }
    void send(const std::string& bytes)
    {
        t_.send(bytes);
        keys += static_cast<int>(bytes.size());
    }

    void resize(int c, int r)
    {
        cols = c;
        rows = r;
        t_.resize(c, r);
        resizes++;
    }

    // Some keys from every pane's and the global key table. 'q' only ever goes into the command
    // line.
    void browse()
    {
        static constexpr Key nav[] = {Key::Up,    Key::Down, Key::PageUp, Key::PageDown,
                                      Key::Home,  Key::End,  Key::Tab,    Key::Left,
                                      Key::Right, Key::Down, Key::Down,   Key::Escape};
        int n = 1 + rng_.below(12);
        for (int i = 0; i < n; i++) {
            int r = rng_.below(20);
            if (r < 12) {
                send_key(nav[rng_.below(12)]);
            } else if (r < 14) {
                send(" ");
            } else if (r < 16) {
                send_key(Key::Enter);
                enters++;
            } else {
                send(std::string(1, "tnp<>+-b"[rng_.below(8)]));
            }
        }
    }

    // ':' or '/', some text with editing keys, then Enter or Escape.
    void command_line()
    {
        static const char* const words[] = {"save", "song", "q", "Song 1", "zz", " ", "x", "tnpq"};
        send(rng_.below(2) ? ":" : "/");
        int n = rng_.below(6);
        for (int i = 0; i < n; i++) {
            switch (rng_.below(8)) {
            case 0:
                send_key(Key::Left);
                break;
            case 1:
                send_key(Key::Backspace);
                break;
            case 2:
                send("\x17"); // Ctrl-W
                break;
            case 3:
                send_key(Key::Tab);
                break;
            case 4:
                send_key(rng_.below(2) ? Key::Up : Key::Down);
                break;
            default:
                send(words[rng_.below(8)]);
                break;
            }
        }
        if (rng_.below(3))
            send_key(Key::Enter);
        else
            send_key(Key::Escape);
    }

    // The largest screen resize_somewhere makes.
    static constexpr int max_cols = 300, max_rows = 100;
    void resize_somewhere()
    {
        if (rng_.below(3) == 0)
            resize(1 + rng_.below(12), 1 + rng_.below(5)); // below "Term too small.."
        else
            resize(20 + rng_.below(max_cols - 19), 6 + rng_.below(max_rows - 5));
    }

    // Proves that every key so far was taken: an unknown command typed now reports itself.
    void probe()
    {
        if (cols < 40 || rows < 6)
            resize(40 + rng_.below(100), 6 + rng_.below(40));
        send_key(Key::Escape);
        send_key(Key::Escape); // leaves a recalled line, then the command line
        std::string token = "k" + std::to_string(probes++);
        send(":\x17" + token + " ");
        send_key(Key::Enter);
        std::string want = "Unknown command: " + token;
        ASSERT_TRUE(t_.wait_for([&] { return t_.row(t_.rows() - 1).rfind(want, 0) == 0; }, 20000))
            << "after " << keys << " keys at " << cols << "x" << rows << " (running "
            << t_.running() << ", stderr: " << t_.err() << ") the screen was\n"
            << t_.screen() << "\nlast output: "
            << printed_text(t_.raw().substr(t_.raw().size() > 3000 ? t_.raw().size() - 3000 : 0));
    }

  private:
    Term& t_;
    Rng& rng_;
};

} // namespace

TEST(Soak, TwentyThousandKeysResizesAndPlays)
{
    TempDir lib;
    for (int tag = 0; tag < 6; tag++)
        for (int i = 0; i < (tag == 5 ? 0 : 12 + 9 * tag); i++)
            write_wav(lib / ("tag" + std::to_string(tag) + "/Song " + std::to_string(i) + ".wav"),
                      1.0 + (i % 3), 300.0 + 20 * i);
    Mpd mpd({.music_dir = lib.path()});
    Term t({.cols = 100,
            .rows = 30,
            .env = {{"VORL_DATA", lib.path()}, {"MPD_HOST", mpd.socket()}},
            .unset = {},
            .stderr_tty = false,
            .binary = ""});
    ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();

    Rng rng{20261230};
    Soak soak(t, rng);
    // Warm-up starts with a frame drawn at the largest size; its keys are not the script's.
    soak.resize(Soak::max_cols, Soak::max_rows);
    soak.probe();
    if (HasFatalFailure())
        return;
    soak.keys = 0;
    long rss_warm = -1;
    int next_probe = 40;
    while (soak.keys < 20000) {
        int r = rng.below(100);
        if (r < 60)
            soak.browse();
        else if (r < 92)
            soak.command_line();
        else
            soak.resize_somewhere();
        if (soak.keys >= next_probe) {
            soak.probe();
            if (HasFatalFailure())
                return;
            next_probe = soak.keys + 30 + rng.below(40);
        }
        if (rss_warm < 0 && soak.keys >= 5000)
            rss_warm = rss_kb(t.pid());
    }
    soak.probe();
    long rss_end = rss_kb(t.pid());

    // Back at a normal size the screen is whole again.
    soak.resize(100, 30);
    soak.send_key(Key::Escape);
    soak.send_key(Key::Escape);
    ASSERT_TRUE(t.wait_for([&] {
        return t.row(0).find("Tags") != std::string::npos &&
               t.row(0).find("Tracks") != std::string::npos;
    })) << t.screen();
    // Enter in the track pane really played: every accepted play stays in the server's queue.
    unsigned queued = view(mpd.socket()).queue_len;
    std::cout << "soak: the server's queue holds " << queued << " songs before quitting\n";
    EXPECT_GT(queued, 10u);
    soak.send("q");
    EXPECT_EQ(t.wait_exit(20000), 0) << t.err();
    EXPECT_EQ(t.err(), "");
    EXPECT_FALSE(t.altscreen());

    std::cout << "soak: " << soak.keys << " keys, " << soak.resizes << " resizes, " << soak.enters
              << " Enter presses, " << soak.probes << " probes; VmRSS " << rss_warm
              << " kB at 5000 keys, " << rss_end << " kB at the end\n";
    ASSERT_GT(rss_warm, 0);
    // The sanitizers' runtimes keep freed memory in quarantine or histories of accesses, so their
    // resident size grows by design.
    if (!sanitizer_build()) {
        EXPECT_LT(rss_end - rss_warm, 2048) << "resident memory grew after warm-up";
    }

    expect_stopped_and_empty(mpd.socket());
}

} // namespace vorl::test
