// SPDX-License-Identifier: GPL-2.0-or-later
// Track details through the real program in a pseudo-terminal: start-up to the first frame that
// shows tracks with the default columns (no details) and with `set columns
// artist,title,album,length` from the start-up file, an empty and a full cache, interleaved run by
// run; and, right after the empty-cache start, keys while the fill runs (Down, a filter, `set sort
// artist`). The tracks are hard links to a thousand real tagged files (five formats), a tag
// directory of 1000 each. Prints a Markdown table. Usage: bench_details_binary [SIZE...]
// (default 100000 1000000); VORL_BENCH_RUNS (3), VORL_BENCH_KEYS (Down presses a run, 30).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio.h"
#include "measured.h"
#include "mpd.h"
#include "tempdir.h"
#include "term.h"
#include "tree.h"

using namespace vorl;
using clk = std::chrono::steady_clock;
using test::Key;
using test::Term;

namespace {

double ms_since(clk::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

double pick(std::vector<double> v, double pct)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(pct / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

const test::audio_format formats[] = {test::AUDIO_FLAC, test::AUDIO_MP3, test::AUDIO_OGG,
                                      test::AUDIO_M4A, test::AUDIO_OPUS};

// n tracks in lib: hard links to 1000 copies of 100 tagged files.
void make_library(const std::string& lib, const std::string& models_dir, int n)
{
    std::vector<std::string> real;
    for (int f = 0; f < 5; f++) {
        for (int a = 0; a < 20; a++) {
            std::string p = models_dir + "/m" + std::to_string(f) + "-" + std::to_string(a) +
                            test::audio_ext(formats[f]);
            if (!std::filesystem::exists(p))
                test::audio_make(p, formats[f],
                                 {{"TITLE", {"Song " + std::to_string(a)}},
                                  {"ARTIST", {"Artist " + std::to_string((a * 7) % 20)}},
                                  {"ALBUM", {"Album " + std::to_string(a % 5)}},
                                  {"TRACKNUMBER", {std::to_string(a + 1)}}},
                                 2.0);
            real.push_back(p);
        }
    }
    std::vector<std::string> copies;
    for (int i = 0; i < 1000; i++) {
        const std::string& m = real[static_cast<size_t>(i) % real.size()];
        std::string p = models_dir + "/c" + std::to_string(i) +
                        std::filesystem::path(m).extension().string();
        if (!std::filesystem::exists(p))
            std::filesystem::copy_file(m, p);
        copies.push_back(p);
    }
    for (int i = 0; i < n; i++) {
        std::string dir = lib + "/tag" + std::to_string(i / 1000);
        if (i % 1000 == 0)
            std::filesystem::create_directories(dir);
        const std::string& c = copies[static_cast<size_t>(i) % copies.size()];
        std::string p = dir + "/t" + std::to_string(i) +
                        std::filesystem::path(c).extension().string();
        if (link(c.c_str(), p.c_str()) != 0) {
            perror(p.c_str());
            exit(1);
        }
    }
    sync();
}

// The screen, each cell's text and look, but its last three rows: the status line there changes
// with the fill's progress, which would hold off the frame's end.
std::string screen_of(const Term& term)
{
    std::string s;
    for (int y = 0; y < term.rows() - 3; y++) {
        for (int x = 0; x < term.cols(); x++) {
            test::Cell c = term.cell(y, x);
            s += c.text;
            s += static_cast<char>(c.fg & 0xff);
            s += static_cast<char>(c.bg & 0xff);
            s += static_cast<char>((c.reverse ? 1 : 0) | (c.bold ? 2 : 0));
        }
    }
    return s;
}

// The time to the frame that follows a key: the screen's last change once it stops changing.
double frame_after(Term& term, const std::string& before, clk::time_point k0)
{
    if (!term.wait_first([&] { return screen_of(term) != before; }, 3000))
        return -1;
    double last = ms_since(k0);
    std::string seen = screen_of(term);
    while (term.wait_first([&] { return screen_of(term) != seen; }, 5)) {
        last = ms_since(k0);
        seen = screen_of(term);
    }
    return last;
}

bool filling(const Term& term)
{
    return term.screen().find("Reading tags") != std::string::npos;
}

struct run_keys {
    std::vector<double> down, filter, sort;
    int during = 0, total = 0; // keys sent while "Reading tags" showed, and all
};

// Starts vorl; its start-up time to the first frame with a track row (whatever the disk's
// order puts first). keys: measured after.
double start(Term::Options opts, bool wait_filled, int down_keys, struct run_keys* keys)
{
    auto t0 = clk::now();
    Term term(opts);
    bool shown = term.wait_first(
        [&] {
            // The first row of the track pane (from column 31 of 100) holds a track.
            std::string r = term.row(1);
            return r.size() > 31 && r.find_first_not_of(' ', 31) != std::string::npos;
        },
        120000);
    double ms = shown ? ms_since(t0) : -1;
    if (!shown)
        fprintf(stderr, "never shown:\n%s\n%s\n", term.screen().c_str(), term.err().c_str());
    if (keys != nullptr && shown) {
        term.key(Key::Tab); // the track pane
        auto one = [&](const std::string& bytes, Key k, std::vector<double>* into) {
            bool during = filling(term);
            std::string before = screen_of(term);
            auto k0 = clk::now();
            if (bytes.empty())
                term.key(k);
            else
                term.send(bytes);
            double t = frame_after(term, before, k0);
            if (t >= 0)
                into->push_back(t);
            keys->total++;
            keys->during += during;
        };
        for (int i = 0; i < down_keys; i++)
            one("", Key::Down, &keys->down);
        term.send(":filter artist 7");
        term.settle(20, 1000);
        one("\r", Key::Down, &keys->filter);
        term.send(":set sort artist");
        term.settle(20, 1000);
        one("\r", Key::Down, &keys->sort);
    }
    if (wait_filled)
        term.wait_for([&] { return !filling(term); }, 120000);
    term.settle(200, 2000);
    term.send("q");
    if (term.wait_exit(30000) < 0)
        term.signal(SIGKILL);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(atoi(argv[i]));
    if (sizes.empty())
        sizes = {100000, 1000000};
    const char* r_env = getenv("VORL_BENCH_RUNS");
    const char* k_env = getenv("VORL_BENCH_KEYS");
    int runs = r_env != nullptr ? atoi(r_env) : 3;
    int down_keys = k_env != nullptr ? atoi(k_env) : 30;
    test::TempDir models;
    test::Mpd server(test::Mpd::Options{.music_dir = "", .big_library = true, .big_library_tracks = 1000000});
    printf("| what | figure |\n|---|---|\n");
    for (int n : sizes) {
        test::TempDir root;
        std::string lib = root / "lib";
        make_library(lib, models.path(), n);
        std::string home = root / "home";
        std::filesystem::create_directories(home + "/off/.config");
        std::filesystem::create_directories(home + "/on/.config/vorl");
        std::ofstream(home + "/on/.config/vorl/rc") << "set columns artist,title,album,length\n";
        std::vector<double> off, empty, full;
        struct run_keys keys;
        for (int r = 0; r < runs; r++) {
            std::string cache = root / ("cache" + std::to_string(r));
            std::filesystem::remove_all(cache);
            std::filesystem::create_directories(cache);
            auto opts_for = [&](const std::string& h) {
                Term::Options o;
                o.cols = 100;
                o.rows = 30;
                o.env = {{"VORL_DATA", lib}, {"MPD_HOST", server.socket()}, {"HOME", h},
                         {"XDG_CONFIG_HOME", h + "/.config"}, {"XDG_CACHE_HOME", cache},
                         {"LANG", "C.UTF-8"}};
                o.unset = {"MPD_PORT", "MPD_TIMEOUT"};
                return o;
            };
            off.push_back(start(opts_for(home + "/off"), false, 0, nullptr));
            // The empty cache: the keys follow while the fill runs; it is written at the end.
            empty.push_back(start(opts_for(home + "/on"), true, n >= 1000000 ? down_keys : 0,
                                  n >= 1000000 ? &keys : nullptr));
            full.push_back(start(opts_for(home + "/on"), false, 0, nullptr));
            fprintf(stderr, "%d tracks run %d: off %.1f, empty cache %.1f, full cache %.1f ms\n", n,
                    r + 1, off.back(), empty.back(), full.back());
        }
        double o = pick(off, 50);
        printf("| start-up to the first frame, %d tracks, median of %d: default columns / details "
               "on, empty cache / full cache | %.1f / %.1f (%.2fx) / %.1f ms (%.2fx) |\n",
               n, runs, o, pick(empty, 50), pick(empty, 50) / o, pick(full, 50),
               pick(full, 50) / o);
        if (keys.total > 0)
            printf("| keys at %d tracks right after an empty-cache start (%d of %d sent while the "
                   "fill ran): Down p95 of %zu / filter p95 of %zu / set sort artist p95 of %zu | "
                   "%.1f / %.1f / %.1f ms |\n",
                   n, keys.during, keys.total, keys.down.size(), keys.filter.size(),
                   keys.sort.size(), pick(keys.down, 95), pick(keys.filter, 95),
                   pick(keys.sort, 95));
        fflush(stdout);
        bench::remove_tree(lib);
    }
    return 0;
}
