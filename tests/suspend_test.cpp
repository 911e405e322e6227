// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-Z: vorl gives the terminal back and stops, and on fg takes it again at the size it has
// then; stops and resumes that arrive during resizes and rescans leave it whole.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

// The state letter /proc gives for pid ('S' sleeping, 'T' stopped, ...), or 0.
char proc_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// The one child of pid, or -1.
pid_t child_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
    long child = -1;
    in >> child;
    return in ? static_cast<pid_t>(child) : -1;
}

// Under a shell with job control, as a user runs it: Ctrl-Z stops vorl with the terminal given
// back to the shell, and fg brings it back drawn whole at the terminal's new size.
TEST(Suspend, CtrlZStopsAndFgResumesAtTheNewSize)
{
    TempDir lib;
    write_wav(lib / "tag/one.wav", 30.0);
    Mpd mpd;
    Term::Options opts = program_options(lib.path(), mpd.socket(), 80, 20, {{"PS1", "$ "}});
    opts.binary = "/bin/bash";
    opts.stderr_tty = true; // the shell prompts on standard error
    Term t(opts, {"--norc", "--noprofile", "-i"});
    ASSERT_TRUE(t.wait_text("$")) << t.screen();
    t.send(std::string("'") + VORL_BINARY + "'\n");
    ASSERT_TRUE(t.wait_text("one.wav")) << t.screen();
    pid_t vorl = child_of(t.pid());
    ASSERT_GT(vorl, 0);

    t.send("\x1a");
    EXPECT_TRUE(t.wait_for([&] { return proc_state(vorl) == 'T'; })) << proc_state(vorl);
    EXPECT_TRUE(t.wait_text("Stopped")) << t.screen();
    EXPECT_FALSE(t.altscreen());

    t.resize(60, 12);
    t.send("fg\n");
    ASSERT_TRUE(t.wait_for([&] { return t.altscreen() && proc_state(vorl) != 'T'; }));
    // The bottom pane's three rows are the last three of the new size, the lists above them.
    EXPECT_TRUE(t.wait_for([&] {
        return t.row(0).find("Tags") != std::string::npos &&
               t.row(0).find("Tracks") != std::string::npos &&
               t.row(1).find("one.wav") != std::string::npos;
    })) << t.screen();
    t.send("q");
    EXPECT_TRUE(t.wait_for([&] { return !t.altscreen() && proc_state(vorl) == 0; }))
        << t.screen();
    t.send("exit\n");
    EXPECT_EQ(t.wait_exit(), 0);
}

// Resizes, stop and continue signals and rescans, interleaved at random for a while: vorl keeps
// running and answering (no deadlock in a handler, no drawing at a stale size), and then quits as
// usual with nothing on standard error (under the sanitizers: no report).
TEST(Suspend, StormOfResizesStopsAndRescansLeavesItWhole)
{
    TempDir lib;
    for (int i = 0; i < 200; i++)
        write_file(lib / ("tag" + std::to_string(i % 20) + "/t" + std::to_string(i) + ".wav"));
    Mpd mpd;
    Term t(program_options(lib.path(), mpd.socket(), 80, 24));
    ASSERT_TRUE(t.wait_text("Tracks")) << t.screen();
    std::mt19937 rng(7);
    // 8 s by default; CI storms a minute under AddressSanitizer (VORL_STORM_SECONDS).
    const char* storm = getenv("VORL_STORM_SECONDS");
    int seconds = storm != nullptr && atoi(storm) > 0 ? atoi(storm) : 8;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until && t.running()) {
        switch (rng() % 4) {
        case 0:
            t.resize(10 + static_cast<int>(rng() % 150), 4 + static_cast<int>(rng() % 50));
            break;
        case 1:
            t.signal(SIGTSTP);
            t.resize(10 + static_cast<int>(rng() % 150), 4 + static_cast<int>(rng() % 50));
            t.signal(SIGCONT);
            break;
        case 2:
            t.send(":rescan\r");
            break;
        default:
            t.signal(SIGCONT);
            break;
        }
        t.settle(0, static_cast<int>(rng() % 20));
    }
    ASSERT_TRUE(t.running()) << t.err();
    t.resize(80, 24);
    t.send(":set\r");
    EXPECT_TRUE(t.wait_text("mouse=off", 10000)) << t.screen();
    t.send("qq"); // the first closes the settings' view
    EXPECT_EQ(t.wait_exit(10000), 0) << t.err();
    EXPECT_EQ(t.err(), "");
}

} // namespace
} // namespace vorl::test
