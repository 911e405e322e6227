// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up with many saved queries in the start-up file: spawn to the first frame that shows the
// tracks, with `counts` off and on, the median of several runs each, for the built program and,
// given as the first argument, another build to compare with.
//
// Environment: VORL_BENCH_RUNS (3), VORL_BENCH_QUERIES (the counts of query lines, "2000,10000").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpd.h"
#include "tempdir.h"
#include "term.h"

using namespace vorl::test;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<int> counts_of(const char* text)
{
    std::vector<int> out;
    for (const char* p = text; *p != '\0';) {
        out.push_back(atoi(p));
        const char* comma = strchr(p, ',');
        p = comma != nullptr ? comma + 1 : p + strlen(p);
    }
    return out;
}

// Seconds from spawn to the first frame, or -1 when none came within 300 s.
double first_frame(const std::string& binary, const std::string& lib, const std::string& config,
                   const Mpd& mpd)
{
    Term::Options opts = program_options(lib, mpd.socket(), 80, 24, {{"XDG_CONFIG_HOME", config}});
    opts.binary = binary;
    Clock::time_point t0 = Clock::now();
    Term term(opts);
    bool shown = term.wait_text("one.wav", 300000);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    term.quit_if_running();
    return shown ? s : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* runs_env = getenv("VORL_BENCH_RUNS");
    const int runs = runs_env != nullptr ? std::max(1, atoi(runs_env)) : 3;
    const char* queries_env = getenv("VORL_BENCH_QUERIES");
    std::vector<int> sizes = counts_of(queries_env != nullptr ? queries_env : "2000,10000");
    std::vector<std::string> binaries = {VORL_BINARY};
    if (argc > 1)
        binaries.push_back(argv[1]);
    TempDir lib;
    write_file(lib / "a/one.wav");
    write_file(lib / "b/two.wav");
    Mpd mpd;
    printf("| program | queries | counts | first frame (median of %d) |\n|---|---|---|---|\n", runs);
    for (int n : sizes) {
        for (bool counts : {false, true}) {
            TempDir config;
            std::string rc = counts ? "set counts on\n" : "";
            for (int i = 0; i < n; i++)
                rc += "query q" + std::to_string(i) + " = " + (i % 2 == 0 ? "a" : "a or b") + "\n";
            write_file(config / "vorl/rc", rc);
            for (const std::string& binary : binaries) {
                std::vector<double> times;
                for (int r = 0; r < runs; r++)
                    times.push_back(first_frame(binary, lib.path(), config.path(), mpd));
                std::sort(times.begin(), times.end());
                double median = times[times.size() / 2];
                printf("| %s | %d | %s | %s |\n", binary.c_str(), n, counts ? "on" : "off",
                       median < 0 ? "none within 300 s"
                                  : (std::to_string(median).substr(0, 5) + " s").c_str());
                fflush(stdout);
            }
        }
    }
    return 0;
}
