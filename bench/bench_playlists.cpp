// SPDX-License-Identifier: GPL-2.0-or-later
// `playlist save` of a whole library against a local server: the player's save of every track,
// from the paths mapped to the server's to the last command list answered, timed as the command
// runs it. The library is 100 tags of hard links to one short WAV each, inside the server's music
// directory and scanned into its database first; the playlist is replaced at every run.
//
// Usage: bench_playlists [RESULTS_DIR]   (writes playlists.md there; prints the table)
// Environment: VORL_BENCH_PLAYLIST_TRACKS (100000), VORL_BENCH_RUNS (5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <mpd/client.h>

#include "library.h"
#include "measured.h"
#include "mpd.h"
#include "player.h"
#include "server.h"
#include "tempdir.h"
#include "tree.h"
#include "wav.h"

using namespace vorl;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& why)
{
    fprintf(stderr, "bench_playlists: %s\n", why.c_str());
    exit(1);
}

// The songs the server's stored playlist name holds.
size_t stored_songs(const test::Mpd& server, const char* name)
{
    test::conn_ptr c(server.connect(60000));
    size_t n = 0;
    if (c == nullptr || !mpd_send_list_playlist(c.get(), name))
        die("cannot list the playlist");
    while (struct mpd_pair* pair = mpd_recv_pair_named(c.get(), "file")) {
        n++;
        mpd_return_pair(c.get(), pair);
    }
    mpd_response_finish(c.get());
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const char* n_env = getenv("VORL_BENCH_PLAYLIST_TRACKS");
    const char* runs_env = getenv("VORL_BENCH_RUNS");
    const int n = n_env != nullptr ? atoi(n_env) : 100000;
    const int runs = runs_env != nullptr ? std::max(atoi(runs_env), 1) : 5;
    const int ntags = 100;

    test::TempDir root;
    std::vector<std::string> sources;
    std::filesystem::create_directories(root / ".src");
    std::filesystem::create_directories(root / "lib");
    for (int t = 0; t < ntags; t++) {
        std::string src = root / (".src/tag" + std::to_string(t) + ".wav");
        if (!tools::write_wav(src, 0.01, 440.0))
            die("cannot write " + src);
        sources.push_back(src);
    }
    std::string why = bench::make_tree(root / "lib", ntags, n, &sources);
    if (!why.empty())
        die(why);
    test::Mpd server(test::Mpd::Options{.music_dir = root.path(),
                                        .big_library = true,
                                        .big_library_tracks = std::max(n, 200000)});
    auto scan_start = Clock::now();
    server.update_db();
    double scan_s = std::chrono::duration<double>(Clock::now() - scan_start).count();
    setenv("MPD_HOST", server.socket().c_str(), 1);

    std::string lib_dir = root / "lib";
    datadir = lib_dir.c_str();
    data_load();
    player_init();
    if (player->conn == nullptr)
        die("cannot connect to the private MPD");

    std::vector<double> ms;
    struct player_saved saved;
    for (int r = 0; r < runs; r++) {
        auto start = Clock::now();
        if (player_playlist_save("bench", lib.tracks, &saved) != PLAYER_OK)
            die(std::string("the save failed: ") + (player->msg != nullptr ? player->msg : ""));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    player_free();
    size_t held = stored_songs(server, "bench");
    if (saved.saved != static_cast<size_t>(n) || held != static_cast<size_t>(n))
        die("saved " + std::to_string(saved.saved) + ", the server holds " + std::to_string(held) +
            " of " + std::to_string(n));
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];

    char row[256];
    snprintf(row, sizeof row, "| `playlist save` of %d songs | %.0f | %.0f / %.0f | within 1 s | %s |\n",
             n, median, sorted.front(), sorted.back(), median <= 1000 ? "yes" : "no");
    std::string table =
        bench::measured_on() + "; " + std::to_string(runs) +
        " saves of the whole library into one stored playlist, replaced each time, against a "
        "private MPD 0.23 on the unix socket (its database scanned first, in " +
        std::to_string(static_cast<int>(scan_s)) +
        " s); the machine was shared with other work. Rerun: `cmake -S . -B build-bench "
        "-DCMAKE_BUILD_TYPE=Release -DVORL_BENCH=ON && cmake --build build-bench -j6 && "
        "build-bench/bench/bench_playlists bench/results`.\n\n"
        "| what | median ms | fastest / slowest ms | goal | met |\n|---|---:|---:|---|---|\n" +
        row;
    fputs(table.c_str(), stdout);
    if (argc > 1) {
        std::ofstream out(std::string(argv[1]) + "/playlists.md");
        out << table;
    }
    return 0;
}
