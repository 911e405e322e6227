// SPDX-License-Identifier: GPL-2.0-or-later
// Loading the library from disk: data_load against a bare directory walk of the same tree, and
// against a walk that allocates one small record per track, on 10,000 and 100,000 tracks in 100
// tags; data_load with names ascii (the default) and with names utf8 in the C.UTF-8 locale. Both
// trees are laid out once per run; the page cache is warm for every measurement. Every iteration
// runs in a fresh process, as start-up does, and each of the three is timed there.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "collection.h"
#include "main.h"
#include "tempdir.h"
#include "util.h"

namespace vorl {
namespace {

constexpr int TAGS = 100;

// Three of eight written outside ASCII, as collections are.
const char* const artists[] = {"Miles Davis",   "The Beatles",
                               "Bj\xc3\xb6rk",  "Nina Simone",
                               "Radiohead",     "\xd0\xa1\xd0\xbf\xd0\xbb\xd0\xb8\xd0\xbd",
                               "Joni Mitchell", "\xe5\x9d\x82\xe6\x9c\xac\xe9\xbe\x8d\xe4\xb8\x80"};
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

// Walks the tag directories of root and calls on_file for every regular file; returns how many.
template <class OnFile> long walk(const std::string& root, OnFile on_file)
{
    long n = 0;
    DirPtr top(opendir(root.c_str()));
    while (const struct dirent* ent = readdir(top.get())) {
        if (ent->d_type != DT_DIR || ent->d_name[0] == '.')
            continue;
        DirPtr sub(opendir((root + "/" + ent->d_name).c_str()));
        while (const struct dirent* e = readdir(sub.get())) {
            if (e->d_type != DT_REG)
                continue;
            on_file();
            n++;
        }
    }
    return n;
}

// Only the listings: what any loader has to pay.
long plain_walk(const std::string& root)
{
    return walk(root, [] {});
}

// The listings plus one track-sized record per track, linked after head as the loader links its
// tracks; they live until the process ends.
long alloc_walk(const std::string& root, struct link* head)
{
    struct link* tail = head;
    return walk(root, [&] {
        struct track* t = static_cast<struct track*>(calloc(1, sizeof *t));
        link_append(tail, &t->link);
        tail = &t->link;
    });
}

// What one child measures: the walk, the allocating walk, or data_load with names ascii or utf8.
enum class Kind { walk, alloc, load, load_utf8 };

long run_once(Kind kind, const char* dir)
{
    struct link head = {};
    switch (kind) {
    case Kind::walk:
        return plain_walk(dir);
    case Kind::alloc:
        return alloc_walk(dir, &head);
    case Kind::load:
    case Kind::load_utf8:
        datadir = dir;
        data_load();
        return 0; // counted after the clock stops
    }
    return -1;
}

// Resident memory of this process in bytes.
size_t resident(void)
{
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%*s %ld", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The child's side: one run of kind over dir; prints nanoseconds, the resident memory it added
// and the tracks it found.
int child_main(const char* kind, const char* dir)
{
    Kind k = strcmp(kind, "walk") == 0        ? Kind::walk
             : strcmp(kind, "alloc") == 0     ? Kind::alloc
             : strcmp(kind, "load_utf8") == 0 ? Kind::load_utf8
                                              : Kind::load;
    // The locale is chosen before start-up reads the library, as vorl chooses it.
    if (k == Kind::load_utf8) {
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr)
            return 1;
        names_mode = NAMES_UTF8;
    }
    size_t before = resident();
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long n = run_once(k, dir);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (k == Kind::load || k == Kind::load_utf8)
        n = list_len(&tracks);
    long ns = (t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec);
    printf("%ld %zu %ld\n", ns, resident() - before, n);
    return 0;
}

struct Result {
    long ns = -1;
    size_t rss = 0;
    long tracks = 0;
};

// Each measurement runs in a process of its own, as start-up does: after loads and releases in
// one process, the heap would be one that no start-up has.
Result run_in_child(const char* kind, const std::string& root)
{
    Result r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string self = "/proc/self/exe", flag = "--once", k = kind, dir = root;
    char* argv[] = {self.data(), flag.data(), k.data(), dir.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc == 0) {
        char buf[128] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        if (n > 0)
            sscanf(buf, "%ld %zu %ld", &r.ns, &r.rss, &r.tracks);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return r;
}

void BM_Fresh(benchmark::State& state, const char* kind)
{
    const std::string& root = tree(static_cast<int>(state.range(0)));
    Result r;
    for (auto _ : state) {
        r = run_in_child(kind, root);
        if (r.ns < 0) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(r.ns) / 1e9);
    }
    if (r.tracks != state.range(0))
        state.SkipWithError("the walk missed tracks");
    state.counters["tracks"] = static_cast<double>(r.tracks);
    // What the run added to the process's resident memory, page granularity included.
    state.counters["rss_bytes_per_track"] =
        static_cast<double>(r.rss) / static_cast<double>(r.tracks);
    state.SetComplexityN(r.tracks);
}

void register_all()
{
    const std::pair<const char*, const char*> kinds[] = {
        {"BM_PlainWalk", "walk"},
        {"BM_AllocWalk", "alloc"},
        {"BM_DataLoad", "load"},
        {"BM_DataLoadUtf8", "load_utf8"},
    };
    for (const auto& [name, kind] : kinds)
        benchmark::RegisterBenchmark(name, BM_Fresh, kind)
            ->Arg(10000)
            ->Arg(100000)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
}

} // namespace
} // namespace vorl

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--once") == 0)
        return vorl::child_main(argv[2], argv[3]);
    vorl::register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
