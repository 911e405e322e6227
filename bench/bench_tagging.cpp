// SPDX-License-Identifier: GPL-2.0-or-later
// Bulk tag edits: `tag -l Bulk` over 10,000 listed songs (ten tags of 1,000 empty files, none
// marked), from the command to the lists read again, as Enter on the line runs it; then
// `untag -l Bulk` of the same songs. Each iteration starts from the tree without Bulk: the edit
// timed is taken back, untimed, by the other command. Goal: each within one second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "collection.h"
#include "main.h"
#include "settings.h"
#include "tempdir.h"
#include "writer.h"

namespace {

using Clock = std::chrono::steady_clock;

void tree_make(const vorl::test::TempDir& dir, int tags, int per_tag)
{
    char buf[64];
    for (int t = 0; t < tags; t++) {
        snprintf(buf, sizeof buf, "tag%02d", t);
        std::string tagdir = dir / buf;
        vorl::test::make_dirs(tagdir);
        for (int i = 0; i < per_tag; i++) {
            snprintf(buf, sizeof buf, "/song %06d.ogg", t * per_tag + i);
            int fd = open((tagdir + buf).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) {
                perror("bench_tagging: cannot make the tree");
                exit(1);
            }
            close(fd);
        }
    }
}

double timed(const char* line, const char* want_prefix)
{
    auto t0 = Clock::now();
    struct vorl::cmd_result r = vorl::cmd_exec(line);
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.ok || r.msg.rfind(want_prefix, 0) != 0) {
        fprintf(stderr, "bench_tagging: %s answered %s\n", line, r.msg.c_str());
        exit(1);
    }
    return t;
}

void bulk_bench(benchmark::State& state, bool untag)
{
    vorl::test::TempDir dir;
    std::string data = dir.path();
    tree_make(dir, 10, static_cast<int>(state.range(0)) / 10);
    vorl::datadir = data.c_str();
    vorl::settings_reset();
    vorl::data_load();
    vorl::tracks_shown_update();
    for (auto _ : state) {
        double t;
        if (untag) {
            timed("tag -l Bulk", "Tagged");
            t = timed("untag -l Bulk", "Untagged");
        } else {
            t = timed("tag -l Bulk", "Tagged");
            timed("untag -l Bulk", "Untagged");
        }
        state.SetIterationTime(t);
    }
    vorl::writer_state = {};
    vorl::test::library_release();
    vorl::datadir = nullptr;
}

void BM_TagBulk(benchmark::State& state)
{
    bulk_bench(state, false);
}
void BM_UntagBulk(benchmark::State& state)
{
    bulk_bench(state, true);
}

} // namespace

BENCHMARK(BM_TagBulk)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UntagBulk)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
