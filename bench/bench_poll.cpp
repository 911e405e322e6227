// SPDX-License-Identifier: GPL-2.0-or-later
// Polls per second against a real private MPD playing a track: the player's poll (status and
// current song in one command list) next to a bare status round trip and to the same two requests
// sent one after the other.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <mpd/client.h>

#include "mpd.h"
#include "player.h"
#include "tempdir.h"
#include "track.h"

namespace vorl::test {
namespace {

struct mpd_connection* bare; // a connection of its own for the libmpdclient baselines

void bm_player_update(benchmark::State& state)
{
    for (auto _ : state)
        player_update();
    state.SetItemsProcessed(state.iterations());
    if (player->state != PLAYER_STATE_PLAYING || player->time_end == 0)
        state.SkipWithError("the server is not playing the track");
}
BENCHMARK(bm_player_update)->UseRealTime();

void bm_bare_status(benchmark::State& state)
{
    for (auto _ : state) {
        struct mpd_status* s = mpd_run_status(bare);
        if (s == nullptr) {
            state.SkipWithError("no status");
            break;
        }
        mpd_status_free(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_bare_status)->UseRealTime();

void bm_status_then_song(benchmark::State& state)
{
    for (auto _ : state) {
        struct mpd_status* s = mpd_run_status(bare);
        struct mpd_song* song = mpd_run_current_song(bare);
        if (s == nullptr || song == nullptr) {
            state.SkipWithError("no status or no current song");
            break;
        }
        mpd_song_free(song);
        mpd_status_free(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_status_then_song)->UseRealTime();

} // namespace
} // namespace vorl::test

int main(int argc, char** argv)
{
    using namespace vorl;
    using namespace vorl::test;
    benchmark::Initialize(&argc, argv);

    TempDir lib;
    write_wav(lib / "tag/a.wav", 600.0);
    Mpd::Options opts;
    opts.music_dir = lib.path();
    Mpd server(opts);
    server.update_db();
    setenv("MPD_HOST", server.socket().c_str(), 1);

    player_init();
    struct track* t = track_init((lib / "tag").c_str(), "a.wav");
    if (player_play_track(t) != PLAYER_OK) {
        fprintf(stderr, "cannot play %s: %s\n", t->fpath, player->msg);
        return 1;
    }
    bare = server.connect();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    mpd_connection_free(bare);
    player_free();
    track_free(t);
    free(t);
    return 0;
}
