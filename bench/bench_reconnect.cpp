// SPDX-License-Identifier: GPL-2.0-or-later
// Idle figures with `reconnect on`: the client's CPU and the server's requests per second while the
// server is there, then, with the server gone, the client's CPU and how often it tries to connect.
// The gone server's socket path is taken by a listener of the bench's own that counts each
// connection and closes it at once, as a socket nobody serves would refuse it.
//
// Environment: VORL_BENCH_IDLE (each window in seconds, 20).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "mpd.h"
#include "requests.h"
#include "tempdir.h"
#include "term.h"

using namespace vorl::test;
using vorl::bench::count_requests;
using vorl::bench::file_size;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of every thread of the process, in seconds.
double cpu_seconds(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& t :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(t.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

double secs_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

int main()
{
    const char* idle_env = getenv("VORL_BENCH_IDLE");
    const int idle_s = idle_env != nullptr ? atoi(idle_env) : 20;
    TempDir lib;
    for (int i = 0; i < 100; i++)
        write_file(lib / ("tag/track" + std::to_string(i) + ".wav"));
    TempDir home;
    make_dirs(home / "config/vorl");
    write_file(home / "config/vorl/rc", "set reconnect on\nset continue on\n");
    Mpd::Options o;
    o.log_requests = true;
    Mpd mpd(o);

    Term::Options opts;
    opts.env = {{"MPD_HOST", mpd.socket()}, {"VORL_DATA", lib.path()},
                {"XDG_CONFIG_HOME", home / "config"}};
    Term term(opts);
    if (!term.wait_text("track0")) {
        fprintf(stderr, "vorl never showed the library:\n%s\n", term.screen().c_str());
        return 1;
    }
    term.settle(300, 5000);

    pid_t pid = term.pid();
    std::streamoff log0 = file_size(mpd.log());
    double c0 = cpu_seconds(pid);
    auto w0 = Clock::now();
    term.wait_for([] { return false; }, idle_s * 1000);
    double secs = secs_since(w0);
    double present_cpu = (cpu_seconds(pid) - c0) / secs * 100.0;
    double present_rps =
        static_cast<double>(count_requests(mpd.log(), log0, file_size(mpd.log())).round_trips) / secs;

    // The server goes; a listener on its socket path counts the tries.
    mpd.kill();
    unlink(mpd.socket().c_str());
    int lsock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", mpd.socket().c_str());
    if (bind(lsock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(lsock, 16) != 0) {
        perror("listen");
        return 1;
    }
    if (!term.wait_text("Server lost", 10000)) {
        fprintf(stderr, "vorl did not notice the server went:\n%s\n", term.screen().c_str());
        return 1;
    }
    long tries = 0;
    c0 = cpu_seconds(pid);
    w0 = Clock::now();
    while (secs_since(w0) < idle_s) {
        term.wait_for([] { return false; }, 50);
        struct pollfd p = {lsock, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            int c = accept(lsock, nullptr, nullptr);
            if (c >= 0) {
                tries++;
                close(c);
            }
        }
    }
    secs = secs_since(w0);
    double gone_cpu = (cpu_seconds(pid) - c0) / secs * 100.0;
    bool alive = term.running();
    term.send("q");
    int status = term.wait_exit(5000);

    printf("reconnect on, server present: client CPU %.2f%% of one core, %.1f requests/s over "
           "%d s\n",
           present_cpu, present_rps, idle_s);
    printf("reconnect on, server gone: client CPU %.2f%% of one core, %ld connection tries in "
           "%.1f s (%.2f per 5 s); still up: %s; q: status %d\n",
           gone_cpu, tries, secs, static_cast<double>(tries) / secs * 5.0, alive ? "yes" : "no",
           status);
    close(lsock);
    return 0;
}
