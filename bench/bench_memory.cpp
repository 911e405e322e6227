// SPDX-License-Identifier: GPL-2.0-or-later
// What a loaded library costs in memory, part by part: the real loader (data_load) and the listed
// tracks (tracks_shown_update) on a tree of 1,000 tags of 1,000 empty files, in a fresh process,
// as start-up loads it. Reports each record's size, the bytes of each track's strings (a string
// that lies inside another one's allocation, or is the same pointer, costs nothing of its own),
// each array beside the lists (capacity times element size), and the process's resident and peak
// memory over the load. Writes RESULTS_DIR/memory.md.
// Usage: bench_memory RESULTS_DIR [DATA_DIR]   (without DATA_DIR the tree is laid out in a
// temporary directory; VORL_BENCH_MEMORY_TAGS and VORL_BENCH_MEMORY_PER_TAG size it, 1000 each).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "main.h"
#include "library.h"
#include "main_track.h"
#include "measured.h"
#include "tag.h"
#include "tempdir.h"
#include "track.h"
#include "tree.h"

namespace vorl::bench {
namespace {

// Resident and peak memory of this process in bytes (VmRSS, VmHWM).
struct Memory {
    double rss = 0, hwm = 0;
};

Memory memory_now()
{
    Memory m;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            m.rss = std::stod(line.substr(6)) * 1024;
        else if (line.rfind("VmHWM:", 0) == 0)
            m.hwm = std::stod(line.substr(6)) * 1024;
    }
    return m;
}

std::string fmt(double v, int prec = 1)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}

std::string grouped(long n)
{
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<size_t>(i), ",");
    return s;
}

// One row of the table: a part of a track and its bytes per track.
struct Part {
    std::string name;
    double per_track;
    std::string how;
};

// An array beside the lists: what its capacity takes, over the tracks.
template <class V> Part array_part(const char* name, const V& v, double ntracks)
{
    size_t elem = sizeof(typename V::value_type);
    return {name, static_cast<double>(v.capacity() * elem) / ntracks,
            grouped(static_cast<long>(v.capacity())) + " × " + std::to_string(elem) + " bytes (" +
                grouped(static_cast<long>(v.size())) + " in use)"};
}

// A vector of bits takes a bit per element.
template <class A> Part array_part(const char* name, const std::vector<bool, A>& v, double ntracks)
{
    return {name, static_cast<double>((v.capacity() + 7) / 8) / ntracks,
            grouped(static_cast<long>(v.capacity())) + " bits (" +
                grouped(static_cast<long>(v.size())) + " in use)"};
}

// A string field of a track, read through the public record.
struct StringField {
    const char* name;
    std::function<const char*(const struct track*)> get;
};

int measure(const char* dir)
{
    datadir = dir;
    Memory m0 = memory_now();
    data_load();
    Memory m1 = memory_now();
    tracks_shown_update();
    Memory m2 = memory_now();

    // The records and their strings, walked through the list the loader filled.
    long ntracks = 0, nrefs = 0;
    std::string first_path;
    const StringField strings[] = {
        {"fpath", [](const struct track* t) { return static_cast<const char*>(t->fpath); }},
        {"fname", [](const struct track* t) { return static_cast<const char*>(t->fname); }},
        {"name", [](const struct track* t) { return static_cast<const char*>(t->name); }},
        {"artist", [](const struct track* t) { return static_cast<const char*>(t->artist); }},
    };
    const size_t nstrings = sizeof strings / sizeof strings[0];
    std::vector<double> own_bytes(nstrings), null(nstrings);
    // Per field: how often it had no bytes of its own, and why ("same pointer as fname").
    std::vector<std::map<std::string, long>> shared(nstrings);
    for (struct link* l = tracks.next; l != nullptr; l = l->next) {
        const struct track* t = entry_of<struct track>(l);
        if (ntracks++ == 0 && t->fpath != nullptr)
            first_path = t->fpath;
        for (const struct link* r = t->tags.next; r != nullptr; r = r->next)
            nrefs++;
        // A string that is an earlier one, or lies inside the bytes of an earlier one that has
        // bytes of its own, costs nothing of its own.
        std::vector<const char*> ptr(nstrings, nullptr);
        std::vector<size_t> own(nstrings, 0);
        for (size_t i = 0; i < nstrings; i++) {
            const char* str = strings[i].get(t);
            ptr[i] = str;
            if (str == nullptr) {
                null[i]++;
                continue;
            }
            std::string why;
            for (size_t j = 0; j < i && why.empty(); j++)
                if (str == ptr[j])
                    why = std::string("same pointer as ") + strings[j].name;
            for (size_t j = 0; j < i && why.empty(); j++)
                if (own[j] > 0 && str >= ptr[j] && str < ptr[j] + own[j])
                    why = std::string("inside ") + strings[j].name;
            if (why.empty()) {
                own[i] = strlen(str) + 1;
                own_bytes[i] += static_cast<double>(own[i]);
            } else {
                shared[i][why]++;
            }
        }
    }
    if (ntracks == 0) {
        fprintf(stderr, "bench_memory: no tracks in %s\n", dir);
        return 1;
    }
    const double n = static_cast<double>(ntracks);

    std::vector<Part> parts;
    parts.push_back({"struct track", static_cast<double>(sizeof(struct track)),
                     std::to_string(sizeof(struct track)) + " bytes, one per track"});
    parts.push_back(
        {"struct tag_ref", static_cast<double>(nrefs) * sizeof(struct tag_ref) / n,
         std::to_string(sizeof(struct tag_ref)) + " bytes × " + fmt(nrefs / n, 2) + " per track"});
    for (size_t i = 0; i < nstrings; i++) {
        std::string how = "strlen + 1, average";
        for (const auto& [why, count] : shared[i])
            how += "; " + why + " for " + fmt(100 * static_cast<double>(count) / n, 0) +
                   "% (no bytes of its own)";
        if (null[i] > 0)
            how += "; null for " + fmt(100 * null[i] / n, 0) + "%";
        parts.push_back({std::string(strings[i].name) + " string", own_bytes[i] / n, how});
    }
    // The arrays beside the lists, one row each.
    const Part arrays[] = {
        array_part("lib.tracks", lib.tracks, n),
        array_part("lib.track_song", lib.track_song, n),
        array_part("lib.tag_first", lib.tag_first, n),
        tracks_shown.shared()
            ? Part{"tracks_shown", 0, "lib.tracks itself, while every track is listed in order"}
            : array_part("tracks_shown", tracks_shown.all(), n),
    };
    parts.insert(parts.end(), std::begin(arrays), std::end(arrays));
    double sum = 0;
    for (const Part& p : parts)
        sum += p.per_track;

    // The natural order is made on the first sort by name, not at start-up.
    library_by_name();
    Memory m3 = memory_now();
    Part by_name = array_part("lib.tracks_by_name", lib.tracks_by_name, n);

    std::ostringstream md;
    md << measured_on() << ": " << grouped(ntracks) << " tracks in " << grouped(tag_count)
       << " tags, loaded by data_load "
       << "and listed by tracks_shown_update in a fresh process, as start-up does; the first "
       << "track's path is `" << first_path << "`.\n\n"
       << "| part | bytes per track | how |\n|---|---:|---|\n";
    for (const Part& p : parts)
        md << "| " << p.name << " | " << fmt(p.per_track, 1) << " | " << p.how << " |\n";
    double rss_load = (m1.rss - m0.rss) / n, rss_all = (m2.rss - m0.rss) / n;
    double hwm_all = (m2.hwm - m0.hwm) / n;
    md << "| **sum of the parts** | **" << fmt(sum, 1) << "** | |\n"
       << "| resident, over data_load | " << fmt(rss_load, 1)
       << " | VmRSS after − before, over the tracks |\n"
       << "| resident, over data_load and tracks_shown_update | " << fmt(rss_all, 1) << " | "
       << fmt((m2.rss - m0.rss) / 1048576.0, 1) << " MiB in all |\n"
       << "| peak, over data_load | " << fmt((m1.hwm - m0.hwm) / n, 1)
       << " | VmHWM after − before, over the tracks |\n"
       << "| peak, over both | " << fmt(hwm_all, 1) << " | "
       << fmt((m2.hwm - m0.hwm) / 1048576.0, 1) << " MiB in all |\n"
       << "| resident beyond the parts | " << fmt(rss_all - sum, 1)
       << " | the allocator's headers and rounding, the arena's slack, the tags, the loader's "
          "tables, and freed memory the heap keeps |\n"
       << "| peak beyond resident | " << fmt(hwm_all - rss_all, 1)
       << " | what the load held for a while and gave back |\n"
       << "\nLater, on the first sort by name: " << by_name.name << " " << fmt(by_name.per_track, 1)
       << " bytes per track (" << by_name.how << "); resident +" << fmt((m3.rss - m2.rss) / n, 1)
       << ", peak +" << fmt((m3.hwm - m2.hwm) / n, 1) << " bytes per track.\n";
    fputs(md.str().c_str(), stdout);
    return 0;
}

// Runs the measurement in a fresh process (this program again), so that no heap of the layout
// before it is there to be reused; returns its table, or empty.
std::string measure_in_child(const std::string& dir)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::string self = "/proc/self/exe", flag = "--measure", d = dir;
    char* argv[] = {self.data(), flag.data(), d.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t got;
        while ((got = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(got));
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            out.clear();
    }
    close(fds[0]);
    return out;
}

int env_int(const char* name, int fallback)
{
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? atoi(v) : fallback;
}

} // namespace
} // namespace vorl::bench

int main(int argc, char** argv)
{
    using namespace vorl::bench;
    if (argc == 3 && strcmp(argv[1], "--measure") == 0)
        return measure(argv[2]);
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: bench_memory RESULTS_DIR [DATA_DIR]\n");
        return 2;
    }
    const std::string out_dir = argv[1];
    std::string table;
    if (argc == 3) {
        table = measure_in_child(argv[2]);
    } else {
        int tags = env_int("VORL_BENCH_MEMORY_TAGS", 1000);
        int per_tag = env_int("VORL_BENCH_MEMORY_PER_TAG", 1000);
        vorl::test::TempDir root;
        std::string lib = root / "lib";
        vorl::test::make_dirs(lib);
        std::string why = make_tree(lib, tags, tags * per_tag);
        if (!why.empty()) {
            fprintf(stderr, "bench_memory: %s\n", why.c_str());
            return 1;
        }
        table = measure_in_child(lib);
        remove_tree(lib);
    }
    if (table.empty()) {
        fprintf(stderr, "bench_memory: the measuring process failed\n");
        return 1;
    }
    std::filesystem::create_directories(out_dir);
    std::ofstream(out_dir + "/memory.md") << table;
    fputs(table.c_str(), stdout);
    return 0;
}
