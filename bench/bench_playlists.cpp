// SPDX-License-Identifier: GPL-2.0-or-later
// `playlist save` of a whole library against a local server: the player's save of every track,
// from the paths mapped to the server's to the last command list answered, timed as the command
// runs it. The library is 100 tags of short WAVs, inside the server's music directory and scanned
// into its database first; the playlist is replaced at every run. Then every song is rated by
// another client and the ratings are read as `ratings on` reads them after the first frame.
//
// Usage: bench_playlists [RESULTS_DIR]   (writes playlists.md there; prints the table)
// Environment: VORL_BENCH_PLAYLIST_TRACKS (100000), VORL_BENCH_RUNS (5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <mpd/client.h>

#include "library.h"
#include "rating.h"
#include "settings.h"
#include "stickers.h"
#include "measured.h"
#include "mpd.h"
#include "player.h"
#include "server.h"
#include "tempdir.h"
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

    // Distinct files, so that each track is a song of its own with a sticker of its own.
    test::TempDir root;
    for (int t = 0; t < ntags; t++)
        std::filesystem::create_directories(root / ("lib/tag" + std::to_string(t)));
    for (int i = 0; i < n; i++) {
        std::string path = root / ("lib/tag" + std::to_string(i % ntags) + "/track" +
                                   std::to_string(i) + ".wav");
        if (!tools::write_wav(path, 0.001, 440.0))
            die("cannot write " + path);
    }
    test::Mpd server(test::Mpd::Options{.music_dir = root.path(),
                                        .big_library = true,
                                        .big_library_tracks = std::max(n, 200000),
                                        .stickers = true});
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
    // Every song rated by another client, then read as `ratings on` reads them after the first
    // frame: the one request, the files' identities, the songs, and the lists rebuilt.
    auto stick_start = Clock::now();
    {
        test::conn_ptr c(server.connect(60000));
        for (size_t i = 0; i < lib.tracks.size();) {
            mpd_command_list_begin(c.get(), false);
            for (size_t k = 0; k < 2000 && i < lib.tracks.size(); k++, i++) {
                std::string uri = std::string("lib/") +
                                  (lib.tracks[i]->fpath + strlen(datadir) + 1);
                mpd_send_sticker_set(c.get(), "song", uri.c_str(), "rating",
                                     std::to_string(i % 11).c_str());
            }
            if (!mpd_command_list_end(c.get()) || !mpd_response_finish(c.get()))
                die(std::string("cannot set the stickers: ") +
                    mpd_connection_get_error_message(c.get()));
        }
    }
    double stick_s = std::chrono::duration<double>(Clock::now() - stick_start).count();
    // The floor: the server's answer to the one request, read by a bare client.
    std::vector<double> bare_ms;
    {
        test::conn_ptr c(server.connect(60000));
        for (int r = 0; r < runs; r++) {
            auto start = Clock::now();
            size_t got = 0;
            if (!mpd_send_sticker_find(c.get(), "song", "", "rating"))
                die("cannot ask for the stickers");
            while (struct mpd_pair* p = mpd_recv_pair(c.get())) {
                got++;
                mpd_return_pair(c.get(), p);
            }
            if (!mpd_response_finish(c.get()))
                die(std::string("sticker find: ") + mpd_connection_get_error_message(c.get()));
            bare_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (got < static_cast<size_t>(n))
                die("the bare client read " + std::to_string(got) + " lines");
        }
    }
    std::sort(bare_ms.begin(), bare_ms.end());
    bool ok;
    setting_set("ratings", "on", &ok);
    std::vector<double> read_ms;
    size_t rated = 0;
    for (int r = 0; r < runs; r++) {
        ratings_apply();
        auto start = Clock::now();
        if (!stickers_turn())
            die("the ratings were not read");
        read_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        rated = 0;
        for (int8_t v : ratings_by_song())
            rated += v >= 0;
    }
    if (rated != static_cast<size_t>(n))
        die("rated " + std::to_string(rated) + " of " + std::to_string(n));
    std::sort(read_ms.begin(), read_ms.end());
    player_free();
    size_t held = stored_songs(server, "bench");
    if (saved.saved != static_cast<size_t>(n) || held != static_cast<size_t>(n))
        die("saved " + std::to_string(saved.saved) + ", the server holds " + std::to_string(held) +
            " of " + std::to_string(n));
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];

    char row[1024];
    std::string songs = std::to_string(n);
    for (int at = static_cast<int>(songs.size()) - 3; at > 0; at -= 3)
        songs.insert(static_cast<size_t>(at), ",");
    int len = snprintf(row, sizeof row,
                       "| `playlist save` of %s songs | %.0f | %.0f / %.0f | within 1 s | %s |\n",
                       songs.c_str(), median, sorted.front(), sorted.back(),
                       median <= 1000 ? "yes" : "no");
    double read_median = read_ms[read_ms.size() / 2];
    snprintf(row + len, sizeof row - static_cast<size_t>(len),
             "| reading %s ratings after the first frame (`ratings on`) | %.0f | %.0f / %.0f | "
             "within 0.2 s | %s |\n",
             songs.c_str(), read_median, read_ms.front(), read_ms.back(),
             read_median <= 200 ? "yes" : "no");
    len = static_cast<int>(strlen(row));
    snprintf(row + len, sizeof row - static_cast<size_t>(len),
             "| the server's answer to that one `sticker find`, read by a bare libmpdclient "
             "client | %.0f | %.0f / %.0f | a floor | |\n",
             bare_ms[bare_ms.size() / 2], bare_ms.front(), bare_ms.back());
    std::string table =
        bench::measured_on() + "; " + std::to_string(runs) +
        " saves of the whole library into one stored playlist, replaced each time, against a "
        "private MPD 0.23 on the unix socket (its database of distinct files scanned first, in " +
        std::to_string(static_cast<int>(scan_s)) +
        " s; every song then rated by another client, in " + std::to_string(static_cast<int>(stick_s)) +
        " s), all files on a tmpfs (TMPDIR=/dev/shm: the server's sticker database writes each "
        "sticker with a sync of its own); the machine was shared with other work. Rerun: `cmake -S . -B build-bench "
        "-DCMAKE_BUILD_TYPE=Release -DVORL_BENCH=ON && cmake --build build-bench -j6 && "
        "TMPDIR=/dev/shm build-bench/bench/bench_playlists bench/results`.\n\n"
        "| what | median ms | fastest / slowest ms | goal | met |\n|---|---:|---:|---|---|\n" +
        row;
    fputs(table.c_str(), stdout);
    if (argc > 1) {
        std::ofstream out(std::string(argv[1]) + "/playlists.md");
        out << table;
    }
    return 0;
}
