// SPDX-License-Identifier: GPL-2.0-or-later
// The control socket under load: the real vorl in a pseudo-terminal on a generated library,
// playing from a private MPD, reached by real clients. Measures the round trip of `vorl -c status`
// (the whole client process, spawn to exit, while a song plays, so that the song's tags are
// looked up among all the tracks) and of one status line on a raw connection; what a `watch`
// client costs while nothing changes (vorl's CPU over an idle window with and without it, plus
// the client's own); and the key-to-screen latency of Down and Up in the track pane alone, then
// while 100 clients send `status` as fast as they are answered and 100 more connect and say
// nothing. Writes a Markdown table into the directory given as the first argument (remote.md).
//
// Environment: VORL_BENCH_TRACKS (default 1000000), VORL_BENCH_IDLE (seconds, 10),
// VORL_BENCH_KEYS (presses, 200), VORL_BENCH_CALLS (status round trips, 200).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "measured.h"
#include "mpd.h"
#include "tempdir.h"
#include "term.h"
#include "tree.h"

extern char** environ;

namespace vorl::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::Key;
using test::TempDir;
using test::Term;

long env_long(const char* name, long def)
{
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? atol(v) : def;
}

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Nearest-rank percentile.
double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(v.size(), std::max<size_t>(k, 1)) - 1];
}

// CPU seconds of pid's main thread so far, in nanoseconds' resolution (schedstat): the clock
// ticks of /proc/PID/stat are too coarse for an idle window.
double cpu_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& run, bool quiet)
{
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env_s.emplace_back(*e);
    }
    env_s.push_back("XDG_RUNTIME_DIR=" + run);
    std::vector<char*> envp, argv;
    for (std::string& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (std::string& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, VORL_BINARY, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int wait_for(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int raw_connect(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends line and reads up to its "ok" or "fail"; false when the connection broke.
bool exchange(int fd, const std::string& line, std::string* buf)
{
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return false;
    buf->clear();
    char tmp[8192];
    for (;;) {
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        buf->append(tmp, static_cast<size_t>(n));
        if (buf->ends_with("ok\n") || buf->ends_with("fail\n"))
            return true;
    }
}

// The track pane's rows as drawn: their text and each cell's colours and attributes.
std::string signature(const Term& t)
{
    std::string s;
    for (int y = 1; y < t.rows() - 3; y++) {
        s += t.row(y);
        for (int x = 26; x < 40; x++) {
            vorl::test::Cell c = t.cell(y, x);
            s += std::to_string(c.fg) + "," + std::to_string(c.bg) + (c.reverse ? "r" : "") +
                 (c.bold ? "b" : "") + ";";
        }
    }
    return s;
}

// Down then Up, each timed from the key to the first screen that shows a change.
std::vector<double> keys(Term& t, int presses)
{
    std::vector<double> ms;
    t.settle(200);
    for (int i = 0; i < presses; i++) {
        std::string before = signature(t);
        auto t0 = Clock::now();
        t.key(i % 2 == 0 ? Key::Down : Key::Up);
        if (t.wait_first([&] { return signature(t) != before; }, 5000))
            ms.push_back(ms_since(t0));
        t.settle(20, 500);
    }
    return ms;
}

} // namespace
} // namespace vorl::bench

int main(int argc, char** argv)
{
    using namespace vorl::bench;
    std::string out_dir = argc > 1 ? argv[1] : ".";
    int n = static_cast<int>(env_long("VORL_BENCH_TRACKS", 1000000));
    int idle_s = static_cast<int>(env_long("VORL_BENCH_IDLE", 10));
    int presses = static_cast<int>(env_long("VORL_BENCH_KEYS", 200));
    int calls = static_cast<int>(env_long("VORL_BENCH_CALLS", 200));
    int ntags = n >= 1000000 ? 1000 : 100;

    // The sources beside the library: its tracks are hard links to them.
    TempDir base(vorl::test::ordered_temp_base()), run;
    TempDir src(vorl::test::ordered_temp_base());
    std::string lib = base / "lib";
    vorl::test::make_dirs(lib);
    std::vector<std::string> sources;
    for (int g = 0; g < ntags; g++) {
        sources.push_back(src / ("s" + std::to_string(g) + ".wav"));
        // Short: a thousand of them sit in memory (tmpfs), and the song need only outlast the
        // round trips, after which it is paused.
        vorl::test::write_wav(sources.back(), 30);
    }
    fprintf(stderr, "laying out %d tracks...\n", n);
    std::string why = make_tree(lib, ntags, n, &sources);
    if (!why.empty()) {
        fprintf(stderr, "bench_remote: %s\n", why.c_str());
        return 1;
    }
    vorl::test::Mpd mpd;
    // The control socket is on, as the shipped start-up file has it.
    vorl::test::make_dirs(run / "etc/vorl");
    vorl::test::write_file(run / "etc/vorl/rc", "set remote on\n");
    std::unique_ptr<Term> t = std::make_unique<Term>(vorl::test::program_options(
        lib, mpd.socket(), 80, 24,
        {{"XDG_RUNTIME_DIR", run.path()}, {"XDG_CONFIG_DIRS", run / "etc"}}));
    if (!t->wait_text(" Tracks", 600000)) {
        fprintf(stderr, "bench_remote: no first frame\n%s\n", t->screen().c_str());
        return 1;
    }
    std::string sock = run / "vorl/socket";
    t->key(Key::Right);
    t->key(Key::Enter); // plays the first track: status looks its tags up
    t->wait_text("00:0", 10000);
    t->settle(300);

    // The round trip of the whole client, and of a line on an open connection.
    std::vector<double> client_ms, line_ms;
    for (int i = 0; i < calls; i++) {
        auto t0 = Clock::now();
        pid_t pid = spawn({VORL_BINARY, "-c", "status"}, run.path(), true);
        if (wait_for(pid) == 0)
            client_ms.push_back(ms_since(t0));
    }
    int fd = raw_connect(sock);
    std::string buf;
    for (int i = 0; i < calls; i++) {
        auto t0 = Clock::now();
        if (exchange(fd, "status\n", &buf))
            line_ms.push_back(ms_since(t0));
    }
    close(fd);

    // Idle: vorl alone, then with a watcher (the real client, its output to /dev/null). The
    // song is paused so that nothing changes.
    t->send("t");
    t->settle(500);
    double c0 = cpu_of(t->pid());
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    double alone = cpu_of(t->pid()) - c0;
    pid_t watcher = spawn({VORL_BINARY, "-c", "watch"}, run.path(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c0 = cpu_of(t->pid());
    double w0 = cpu_of(watcher);
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    double with = cpu_of(t->pid()) - c0;
    double watcher_cpu = cpu_of(watcher) - w0;
    kill(watcher, SIGTERM);
    wait_for(watcher);
    double watch_cost = (with - alone + watcher_cpu) / idle_s * 100.0;

    // Keys alone, then under 100 flooding clients and 100 silent ones.
    std::vector<double> quiet = keys(*t, presses);
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 100; i++) {
        flood.emplace_back([&] {
            while (!stop) {
                int c = raw_connect(sock);
                if (c < 0)
                    continue;
                std::string b;
                while (!stop && exchange(c, "status\n", &b))
                    answered++;
                close(c);
            }
        });
    }
    std::vector<int> silent;
    std::thread keeper([&] {
        // Silent clients are dropped after a while: keep a hundred of them connected.
        while (!stop) {
            while (silent.size() < 100) {
                int c = raw_connect(sock);
                if (c >= 0)
                    silent.push_back(c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int &c : silent) {
                char ch;
                if (recv(c, &ch, 1, MSG_DONTWAIT) == 0) {
                    close(c);
                    c = -1;
                }
            }
            std::erase(silent, -1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long a0 = answered;
    auto f0 = Clock::now();
    std::vector<double> loaded = keys(*t, presses);
    double rate = static_cast<double>(answered - a0) / (ms_since(f0) / 1000.0);
    stop = true;
    for (std::thread& th : flood)
        th.join();
    keeper.join();
    for (int c : silent)
        close(c);
    t->quit_if_running();

    char text[4096];
    snprintf(text, sizeof text,
             "%s, %u CPUs, shared with other work; %d tracks in %d tags, a song playing "
             "(paused for the idle rows), an 80x24 terminal.\n\n"
             "Rerun: `cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORL_BENCH=ON && "
             "cmake --build build-bench -j6 --target bench_remote && "
             "build-bench/bench/bench_remote bench/results`.\n\n"
             "| what | p50 | p95 | goal |\n|---|---:|---:|---|\n"
             "| `vorl -c status`, spawn to exit (%d runs) | %.2f ms | %.2f ms | p95 at most 5 ms |\n"
             "| one `status` line on an open connection | %.3f ms | %.3f ms | |\n"
             "| Down/Up in the track pane, alone (%d presses) | %.2f ms | %.2f ms | |\n"
             "| the same, 100 clients sending `status` (%.0f answers/s) and 100 silent | %.2f ms "
             "| %.2f ms | p95 unchanged |\n\n"
             "A `watch` client while nothing changes (%d s): vorl %.4f s of CPU alone, %.4f s "
             "with it, the client %.4f s: %.4f%% of a core (goal: at most 0.05%%).\n",
             measured_on().c_str(), std::thread::hardware_concurrency(), n, ntags, calls,
             pct(client_ms, 50), pct(client_ms, 95), pct(line_ms, 50), pct(line_ms, 95), presses,
             pct(quiet, 50), pct(quiet, 95), rate, pct(loaded, 50), pct(loaded, 95), idle_s,
             alone, with, watcher_cpu, watch_cost);
    fputs(text, stdout);
    std::ofstream(out_dir + "/remote.md") << "# The control socket\n\n" << text;
    return 0;
}
