// The list panes' cost per turn against the library's size: one Down key and the drawing of both
// list panes into a curses screen on /dev/null, with 100 and with 100,000 tracks in 100 tags; and
// marking or unmarking one tag on 100,000 tracks. The turn should cost what the screen shows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "library.h"
#include "main.h"
#include "player.h"
#include "tag.h"
#include "track.h"

namespace vorl {
namespace {

constexpr int tag_total = 100;

void library_make(int track_total)
{
    tags.prev = tags.next = nullptr;
    tracks.prev = tracks.next = nullptr;
    tag_count = tag_total;
    struct link* tag_tail = &tags;
    struct link* track_tail = &tracks;
    int per_tag = track_total / tag_total;
    int n = 0;
    char buf[32];
    for (int t = 0; t < tag_total; t++) {
        struct tag* tag = static_cast<struct tag*>(calloc(1, sizeof(struct tag)));
        snprintf(buf, sizeof buf, "tag%03d", t);
        tag->name = strdup(buf);
        tag->fname = strdup(buf);
        tag->fpath = strdup(buf);
        link_append(tag_tail, &tag->link);
        tag_tail = &tag->link;
        for (int i = 0; i < per_tag; i++, n++) {
            snprintf(buf, sizeof buf, "track %06d.ogg", n);
            struct track* track = track_init(tag->fpath, buf);
            struct tag_ref* ref = static_cast<struct tag_ref*>(calloc(1, sizeof(struct tag_ref)));
            ref->tag = tag;
            link_append(&track->tags, &ref->link);
            link_append(track_tail, &track->link);
            track_tail = &track->link;
        }
    }
    tags_sel.prev = tags_sel.next = nullptr;
    tag_index = tag_scroll = track_index = track_scroll = 0;
    tracks_shown.clear();
    tracks_shown_update();
}

// An 80x24 screen laid out as the program lays it out, writing to /dev/null.
void screen_make(void)
{
    static FILE* out = fopen("/dev/null", "w");
    static FILE* in = fopen("/dev/null", "r");
    static SCREEN* screen = newterm("xterm-256color", out, in);
    if (screen == nullptr) {
        fprintf(stderr, "bench_panes: no xterm-256color terminal description\n");
        exit(1);
    }
    if (pane_left.win != nullptr)
        return;
    start_color();
    styles_init();
    panes_init();
    win_ratio = 0.3f;
    resize();
}

// One turn as the main loop makes it with the track pane selected: the key, then both list panes
// drawn and the terminal updated. The cursor walks down and starts over at the end of the list.
void BM_Turn(benchmark::State& state)
{
    screen_make();
    library_make(static_cast<int>(state.range(0)));
    static struct player p;
    player = &p;
    p.track = tracks_shown[tracks_shown.size() / 2];
    pane_sel = &pane_right;
    for (auto _ : state) {
        if (track_index + 1 >= static_cast<int>(tracks_shown.size()))
            track_input(KEY_HOME);
        else
            track_input(KEY_DOWN);
        tag_vis(&pane_left, 0);
        wnoutrefresh(pane_left.win);
        track_vis(&pane_right, 1);
        wnoutrefresh(pane_right.win);
        doupdate();
    }
    player = nullptr;
    vorl::test::library_release();
}
BENCHMARK(BM_Turn)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Space on one tag of 100 with 100,000 tracks: marking narrows the track list to 1,000 tracks,
// unmarking lists all 100,000 again. Each is timed alone, the other step paused.
void mark_bench(benchmark::State& state, bool time_mark)
{
    screen_make();
    library_make(100000);
    pane_sel = &pane_left;
    tag_index = tag_count / 2;
    for (auto _ : state) {
        if (!time_mark)
            state.PauseTiming();
        tag_input(' '); // mark
        if (!time_mark)
            state.ResumeTiming();
        else
            state.PauseTiming();
        tag_input(' '); // unmark
        if (time_mark)
            state.ResumeTiming();
    }
    vorl::test::library_release();
}
void BM_Mark(benchmark::State& state)
{
    mark_bench(state, true);
}
void BM_Unmark(benchmark::State& state)
{
    mark_bench(state, false);
}
BENCHMARK(BM_Mark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unmark)->Unit(benchmark::kMillisecond);

// Records each run's real time per iteration, to compare the sizes after the runs.
class Recorder : public benchmark::ConsoleReporter {
  public:
    Recorder() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> us;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            us[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                       (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace
} // namespace vorl

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vorl::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    auto small = recorder.us.find("BM_Turn/100");
    auto large = recorder.us.find("BM_Turn/100000");
    if (small != recorder.us.end() && large != recorder.us.end())
        printf("turn with 100,000 tracks / turn with 100 tracks: %.2fx (goal: at most 2x)\n",
               large->second / small->second);
    for (const char* name : {"BM_Mark", "BM_Unmark"}) {
        auto it = recorder.us.find(name);
        if (it != recorder.us.end())
            printf("%s, one tag on 100,000 tracks: %.2f ms (goal: well under 16 ms)\n", name + 3,
                   it->second / 1000.0);
    }
    benchmark::Shutdown();
    endwin();
    return 0;
}
