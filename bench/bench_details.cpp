// SPDX-License-Identifier: GPL-2.0-or-later
// Track details: the bare TagLib reader against the fill on the same files and threads, the rows
// in sight with and without the cache, and at a million tracks (hard links to a thousand real
// files, a tag directory each) the fill, the order by artist, the filter on a column and the
// peak memory. Real audio files of five formats, made by the test fixture, tagged through TagLib.
// Prints a Markdown table. Usage: bench_details [DISTINCT [TRACKS]] (default 20000 1000000).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "audio.h"
#include "collection.h"
#include "details.h"
#include "library.h"
#include "main.h"
#include "main_columns.h"
#include "measured.h"
#include "settings.h"
#include "tempdir.h"
#include "tree.h"
#include "util.h"
#include "view.h"
#include "viewfields.h"

using namespace vorl;
using clk = std::chrono::steady_clock;

namespace {

double ms_since(clk::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

long rss_kib(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

const test::audio_format formats[] = {test::AUDIO_FLAC, test::AUDIO_MP3, test::AUDIO_OGG,
                                      test::AUDIO_M4A, test::AUDIO_OPUS};

// n real files, tagged, spread over tag directories of 200, in lib.
std::vector<std::string> make_files(const std::string& lib, int n)
{
    std::vector<std::string> paths(static_cast<size_t>(n));
    // One tagged file per format and artist, copied: a copy is a file of its own.
    std::vector<std::string> models;
    test::TempDir models_dir;
    for (int f = 0; f < 5; f++) {
        for (int a = 0; a < 20; a++) {
            std::string p = models_dir / ("m" + std::to_string(f) + "-" + std::to_string(a) +
                                          test::audio_ext(formats[f]));
            test::audio_make(p, formats[f],
                             {{"TITLE", {"Song " + std::to_string(a)}},
                              {"ARTIST", {"Artist " + std::to_string((a * 7) % 20)}},
                              {"ALBUM", {"Album " + std::to_string(a % 5)}},
                              {"TRACKNUMBER", {std::to_string(a + 1)}},
                              {"DATE", {std::to_string(1960 + a)}}},
                             2.0);
            models.push_back(p);
        }
    }
    std::atomic<int> next{0};
    std::vector<std::thread> ts;
    for (unsigned w = 0; w < bench::workers(); w++) {
        ts.emplace_back([&] {
            for (int i; (i = next++) < n;) {
                std::string dir = lib + "/tag" + std::to_string(i / 200);
                std::filesystem::create_directories(dir);
                const std::string& m = models[static_cast<size_t>(i) % models.size()];
                std::string p = dir + "/t" + std::to_string(i) + std::filesystem::path(m).extension().string();
                std::filesystem::copy_file(m, p);
                paths[static_cast<size_t>(i)] = p;
            }
        });
    }
    for (auto& t : ts)
        t.join();
    sync();
    return paths;
}

// The bare reader: TagLib's property map and fast length of every file, on workers threads.
double bare_rate(const std::vector<std::string>& paths, size_t workers)
{
    std::atomic<size_t> next{0};
    std::atomic<size_t> found{0};
    auto t0 = clk::now();
    std::vector<std::thread> ts;
    for (size_t w = 0; w < workers; w++) {
        ts.emplace_back([&] {
            for (size_t i; (i = next++) < paths.size();) {
                TagLib::FileRef f(paths[i].c_str(), true, TagLib::AudioProperties::Fast);
                if (!f.isNull() && !f.file()->properties().isEmpty() &&
                    f.audioProperties()->lengthInMilliseconds() > 0)
                    found++;
            }
        });
    }
    for (auto& t : ts)
        t.join();
    double s = ms_since(t0) / 1000;
    if (found != paths.size())
        fprintf(stderr, "bare reader: %zu of %zu read\n", found.load(), paths.size());
    return static_cast<double>(paths.size()) / s;
}

void load(const std::string& root)
{
    test::library_release();
    datadir = root.c_str();
    data_load();
    view_apply();
}

// Runs the fill to its end; its milliseconds.
double fill_all(void)
{
    auto t0 = clk::now();
    details_want(nullptr, 0);
    while (!details_filled()) {
        details_turn();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ms_since(t0);
}

// From asking for the first rows to all their details here, in milliseconds.
double rows_ms(size_t rows)
{
    auto t0 = clk::now();
    std::vector<struct track*> ask(lib.tracks.begin(), lib.tracks.begin() + static_cast<long>(rows));
    details_want(ask.data(), ask.size());
    for (;;) {
        details_turn();
        bool all = std::all_of(ask.begin(), ask.end(), [](struct track* t) { return t->details != nullptr; });
        if (all)
            break;
        std::this_thread::yield();
    }
    return ms_since(t0);
}

double p95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

} // namespace

int main(int argc, char** argv)
{
    int distinct = argc > 1 ? atoi(argv[1]) : 20000;
    int tracks = argc > 2 ? atoi(argv[2]) : 1000000;
    size_t workers = std::max<size_t>(parallel_workers(), 2);
    settings_actions_register();
    printf("%s, %u processors (shared with other work)\n\n", bench::measured_on().c_str(),
           std::thread::hardware_concurrency());
    printf("| what | figure |\n|---|---|\n");

    test::TempDir work;
    std::string lib1 = work / "distinct";
    std::filesystem::create_directories(lib1);
    std::vector<std::string> paths = make_files(lib1, distinct);

    // Both read the files once to warm the page cache, then are measured in turn, five times
    // each: on a shared machine one run of either can lose its processors to other work, and the
    // median of the rounds' ratios is the figure.
    bare_rate(paths, workers);
    std::string cache1;
    std::vector<double> bares, fills, ratios;
    for (int round = 0; round < 5; round++) {
        bares.push_back(bare_rate(paths, workers));
        cache1 = work / ("cache1-" + std::to_string(round));
        load(lib1);
        details_start(cache1);
        double fill_ms = fill_all();
        details_stop();
        fills.push_back(distinct / (fill_ms / 1000));
        ratios.push_back(fills.back() / bares.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("| bare TagLib reader, %d files, %zu threads, median of 5 | %.0f files/s |\n", distinct,
           workers, median(bares));
    printf("| fill, same files and threads, empty cache, median of 5 | %.0f files/s (%.2fx the bare "
           "reader, the median of the 5 runs' ratios) |\n",
           median(fills), median(ratios));

    // Fifty rows never read: with the cache empty, and with it full (a new start).
    for (const char* cache : {"cold", "warm"}) {
        std::string dir = std::string(cache) == "cold" ? work / "cache-rows" : cache1;
        load(lib1);
        auto t0 = clk::now();
        details_start(dir);
        double start_ms = ms_since(t0);
        double r = rows_ms(50);
        printf("| 50 rows in sight, %s cache, at %d files: details start / all 50 here | %.2f ms / %.2f ms |\n",
               cache, distinct, start_ms, r);
        details_stop();
    }

    // A million tracks: hard links to a thousand real files.
    std::string lib2 = work / "million";
    std::filesystem::create_directories(lib2);
    int ntags = 1000;
    std::vector<std::string> sources(paths.begin(), paths.begin() + std::min(ntags, distinct));
    sources.resize(static_cast<size_t>(ntags), paths[0]);
    std::string why = bench::make_tree(lib2, ntags, tracks, &sources);
    if (!why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    for (int with_details = 0; with_details < 2; with_details++) {
        auto t0 = clk::now();
        load(lib2);
        double load_ms = ms_since(t0);
        printf("| load and first list at %d tracks, details %s | %.0f ms |\n", tracks,
               with_details ? "on (cache opened, rows asked)" : "off", load_ms);
        if (!with_details) {
            printf("| peak RSS so far, %d tracks loaded, details off | %.0f MiB |\n", tracks,
                   rss_kib() / 1024.0);
            continue;
        }
        t0 = clk::now();
        details_start(work / "cache2");
        std::vector<struct track*> ask(lib.tracks.begin(), lib.tracks.begin() + 50);
        details_want(ask.data(), ask.size());
        printf("| details start and the first rows asked, %d tracks | %.2f ms |\n", tracks, ms_since(t0));
        double f = fill_all();
        printf("| fill of %d tracks (%d files) | %.0f ms |\n", tracks, ntags, f);
        bool set_ok;
        setting_set("columns", "artist,title,album,length", &set_ok);
        std::vector<double> sorts, filters, plain;
        bool ok;
        // The same rebuild in natural order by name, which the order by a detail starts from.
        setting_set("sort", "name", &ok);
        for (int k = 0; k < 21; k++) {
            t0 = clk::now();
            tracks_shown_update();
            plain.push_back(ms_since(t0));
        }
        printf("| list rebuilt, sorted by name (no details used), at %d tracks, p95 of 21 | %.1f ms |\n",
               tracks, p95(plain));
        t0 = clk::now();
        setting_set("sort", "artist", &ok);
        printf("| set sort artist at %d tracks, filled (the ranks made) | %.0f ms |\n", tracks,
               ms_since(t0));
        // What a key that changes the list costs while sorted by artist: the rebuild.
        for (int k = 0; k < 21; k++) {
            t0 = clk::now();
            tracks_shown_update();
            sorts.push_back(ms_since(t0));
        }
        for (int k = 0; k < 21; k++) {
            track_filter = k % 2 ? "artist 7" : "album 3";
            t0 = clk::now();
            tracks_shown_update();
            filters.push_back(ms_since(t0));
        }
        printf("| list rebuilt, sorted by artist, at %d tracks, p95 of 21 | %.1f ms |\n", tracks,
               p95(sorts));
        printf("| filter on the columns at %d tracks (sorted by artist), p95 of 21 | %.1f ms |\n",
               tracks, p95(filters));
        details_stop();
        printf("| peak RSS, %d tracks filled, the cache written | %.0f MiB |\n", tracks,
               rss_kib() / 1024.0);
        // While a fill runs (an empty cache, a new start), sorted by artist, and filtered every
        // other time: what a rebuild for a key costs between the turns that bring details. As in
        // the program, the details that arrived are taken in once a second, a rebuild of its
        // own, between keys. Tracks not read yet are matched by their names.
        track_filter.clear();
        load(lib2);
        details_start(work / "cache3");
        details_want(nullptr, 0);
        std::vector<double> during, taken;
        auto taken_at = clk::now();
        while (!details_filled()) {
            details_turn();
            track_filter = during.size() % 2 ? "artist 7" : "";
            if (clk::now() - taken_at >= std::chrono::seconds(1)) {
                taken_at = clk::now();
                t0 = clk::now();
                view_refine_take_details();
                tracks_shown_update();
                taken.push_back(ms_since(t0));
                continue;
            }
            t0 = clk::now();
            tracks_shown_update();
            during.push_back(ms_since(t0));
        }
        details_stop();
        std::vector<double> sorted_only, filtered;
        if (getenv("VORL_BENCH_EACH") != nullptr) {
            for (double ms : during)
                fprintf(stderr, "%.1f ", ms);
            fprintf(stderr, "\n");
        }
        for (size_t k = 0; k < during.size(); k++)
            (k % 2 ? filtered : sorted_only).push_back(during[k]);
        printf("| list rebuilt for a key while the fill runs, %d tracks, sorted by artist: p95 of "
               "%zu / also filtered: p95 of %zu | %.1f ms / %.1f ms |\n",
               tracks, sorted_only.size(), filtered.size(), p95(sorted_only),
               filtered.empty() ? 0.0 : p95(filtered));
        printf("| details taken in while the fill runs (once a second), %d tracks: p95 of %zu | "
               "%.1f ms |\n",
               tracks, taken.size(), taken.empty() ? 0.0 : p95(taken));
    }
    bench::remove_tree(lib2);
    return 0;
}
