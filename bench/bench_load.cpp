// Loading the library from disk: data_load against a bare directory walk of the same tree, and
// against a walk that allocates one small record per track, on 10,000 and 100,000 tracks in 100
// tags. Both trees are laid out once per run; the page cache is warm for every measurement.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "library.h"
#include "main.h"
#include "tempdir.h"
#include "util.h"

namespace vorl {
namespace {

constexpr int TAGS = 100;

const char* const artists[] = {"Miles Davis", "The Beatles", "Bjork",         "Nina Simone",
                               "Radiohead",   "Aphex Twin",  "Joni Mitchell", "Can"};
const char* const words[] = {"Blue",  "Night", "River", "Song",   "Train",
                             "Dream", "Light", "Rain",  "Summer", "Ghost"};

// Creates root/<tag>/<track> with `total` empty track files spread over TAGS tags; names look like
// "Nina Simone - Blue River 0421.flac" (about 20 to 40 bytes).
void build_tree(const std::string& root, int total)
{
    test::make_dirs(root);
    for (int t = 0; t < TAGS; t++) {
        char tagname[64];
        snprintf(tagname, sizeof tagname, "%s %02d", words[t % 10], t);
        std::string tagdir = root + "/" + tagname;
        test::make_dirs(tagdir);
        for (int i = 0; i < total / TAGS; i++) {
            char name[128];
            snprintf(name, sizeof name, "%s - %s %s %04d.flac", artists[i % 8], words[i % 10],
                     words[(i / 10) % 10], i);
            int fd = open((tagdir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) {
                perror("open");
                exit(1);
            }
            close(fd);
        }
    }
}

struct Trees {
    test::TempDir dir;
    std::string small = dir / "10k";
    std::string large = dir / "100k";
    Trees()
    {
        build_tree(small, 10000);
        build_tree(large, 100000);
        // Let writeback of the new tree finish before anything is timed.
        sync();
    }
};

const std::string& tree(int tracks_wanted)
{
    static Trees trees;
    return tracks_wanted == 10000 ? trees.small : trees.large;
}

struct DirCloser {
    void operator()(DIR* d) const
    {
        closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Only the listings: what any loader has to pay.
long plain_walk(const std::string& root)
{
    long n = 0;
    DirPtr top(opendir(root.c_str()));
    while (const struct dirent* ent = readdir(top.get())) {
        if (ent->d_type != DT_DIR || ent->d_name[0] == '.')
            continue;
        DirPtr sub(opendir((root + "/" + ent->d_name).c_str()));
        while (const struct dirent* e = readdir(sub.get())) {
            if (e->d_type == DT_REG)
                n++;
        }
    }
    return n;
}

// The listings plus one track-sized record per track, linked after tail as the loader links its
// tracks. The caller frees them.
long alloc_walk(const std::string& root, struct link* head)
{
    long n = 0;
    struct link* tail = head;
    DirPtr top(opendir(root.c_str()));
    while (const struct dirent* ent = readdir(top.get())) {
        if (ent->d_type != DT_DIR || ent->d_name[0] == '.')
            continue;
        DirPtr sub(opendir((root + "/" + ent->d_name).c_str()));
        while (const struct dirent* e = readdir(sub.get())) {
            if (e->d_type != DT_REG)
                continue;
            struct track* t = static_cast<struct track*>(calloc(1, sizeof *t));
            link_append(tail, &t->link);
            tail = &t->link;
            n++;
        }
    }
    return n;
}

void BM_PlainWalk(benchmark::State& state)
{
    const std::string& root = tree(static_cast<int>(state.range(0)));
    long n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = plain_walk(root));
    state.counters["tracks"] = static_cast<double>(n);
    state.SetComplexityN(n);
}

void BM_AllocWalk(benchmark::State& state)
{
    const std::string& root = tree(static_cast<int>(state.range(0)));
    long n = 0;
    for (auto _ : state) {
        struct link head = {};
        benchmark::DoNotOptimize(n = alloc_walk(root, &head));
        state.PauseTiming();
        for (struct link* l = head.next; l != nullptr;) {
            struct link* next = l->next;
            free(entry_of<track>(l));
            l = next;
        }
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["tracks"] = static_cast<double>(n);
    state.SetComplexityN(n);
}

void BM_DataLoad(benchmark::State& state)
{
    const std::string& root = tree(static_cast<int>(state.range(0)));
    datadir = root.c_str();
    tracks = {};
    size_t peak = 0;
    int n = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        data_load();
        state.PauseTiming();
        // Everything the library holds after loading: records, strings and tag references.
        peak = mallinfo2().uordblks - before;
        n = list_len(&tracks);
        vorl::test::library_release();
        // Hand the freed heap back, so that the next load starts from a heap like a fresh
        // process's rather than paying for consolidating this one's free chunks.
        malloc_trim(0);
        state.ResumeTiming();
    }
    datadir = nullptr;
    if (n != state.range(0))
        state.SkipWithError("data_load missed tracks");
    state.counters["tracks"] = n;
    state.counters["heap_bytes_per_track"] = static_cast<double>(peak) / n;
    state.SetComplexityN(n);
}

BENCHMARK(BM_PlainWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_AllocWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_DataLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
} // namespace vorl

BENCHMARK_MAIN();
