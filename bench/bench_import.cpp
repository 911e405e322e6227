// SPDX-License-Identifier: GPL-2.0-or-later
// vorl import on a generated library of real tagged files of five formats (FLAC, MP3, Ogg, Opus,
// M4A; Artist/Album/NN Title.ext, one to three genres, a mood, a year, an album artist), warm
// cache, the machine's threads: the first build with hard links by genre, mood, decade and album
// artist, a rerun with nothing changed, a dry run, each as a process with its peak RSS; and, in
// the same run over the same files, a bare TagLib reader on the same threads, whose rate the
// import's reading is compared with. Then vorl's own start-up on the imported tree, with its
// manifest and without, in a pseudo-terminal. Goals: first build 10 s, rerun and dry run 2 s,
// peak RSS 150 MiB, reading at least 0.8x the bare reader's rate.
// Usage: bench_import [FILES]   (default 100000; VORL_BENCH_DIR: where the trees go;
//        VORL_BENCH_LIBRARY: a library kept between runs, made there when missing)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "audio.h"
#include "measured.h"
#include "mpd.h"
#include "tempdir.h"
#include "term.h"
#include "util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct proc_run {
    double secs;
    long rss_kib;
    int status;
};

// Runs args, standard output dropped; standard error into err_to when given.
proc_run run(const std::vector<std::string>& args, const std::string& err_to = "")
{
    std::vector<char*> argv;
    std::vector<std::string> all = args;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (!err_to.empty())
        posix_spawn_file_actions_addopen(&fa, 2, err_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        perror(argv[0]);
        exit(1);
    }
    int st = 0;
    struct rusage ru = {};
    wait4(pid, &st, 0, &ru);
    posix_spawn_file_actions_destroy(&fa);
    return {since(t0), ru.ru_maxrss, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vorl::test;
    size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const char* base_env = getenv("VORL_BENCH_DIR");
    TempDir dir(base_env != nullptr ? base_env : "/tmp");
    // VORL_BENCH_LIBRARY: a library kept between runs (made there when missing).
    const char* keep = getenv("VORL_BENCH_LIBRARY");
    std::string src = keep != nullptr ? keep : dir / "Music", data = dir / "tags";
    bool made = keep != nullptr && std::filesystem::exists(src);
    static const enum audio_format formats[] = {AUDIO_FLAC, AUDIO_MP3, AUDIO_OGG, AUDIO_OPUS,
                                                AUDIO_M4A};
    // One tagged file per format, copied and retagged for the rest.
    std::vector<std::string> seeds;
    for (enum audio_format f : formats) {
        std::string p = dir / (std::string("seed") + audio_ext(f));
        audio_make(p, f, {{"TITLE", {"seed"}}}, 0.5);
        seeds.push_back(p);
    }
    auto t0 = Clock::now();
    std::vector<std::string> paths(files);
    for (size_t i = 0; i < files; i++) {
        char rel[128];
        snprintf(rel, sizeof rel, "/Artist %04zu/Album %02zu/%02zu Title %zu%s", i / 100,
                 (i / 10) % 10, i % 10 + 1, i, audio_ext(formats[i % 5]));
        paths[i] = src + rel;
        std::filesystem::create_directories(std::filesystem::path(paths[i]).parent_path());
    }
    vorl::run_parallel(made ? 0 : files, vorl::parallel_workers(), [&](size_t i) {
        std::filesystem::copy_file(seeds[i % 5], paths[i]);
        TagLib::FileRef f(paths[i].c_str());
        TagLib::PropertyMap props;
        auto s = [](const std::string& v) { return TagLib::String(v, TagLib::String::UTF8); };
        props.insert("TITLE", TagLib::StringList(s("Title " + std::to_string(i))));
        props.insert("ARTIST", TagLib::StringList(s("Artist " + std::to_string(i / 100))));
        props.insert("ALBUMARTIST", TagLib::StringList(s("Artist " + std::to_string(i / 100))));
        props.insert("ALBUM", TagLib::StringList(s("Album " + std::to_string((i / 10) % 10))));
        TagLib::StringList genres(s("Genre " + std::to_string(i % 400)));
        for (size_t g = 1; g <= i % 3; g++)
            genres.append(s("Genre " + std::to_string((i * 7 + g * 13) % 400)));
        props.insert("GENRE", genres);
        props.insert("MOOD", TagLib::StringList(s("Mood " + std::to_string(i % 50))));
        props.insert("DATE", TagLib::StringList(s(std::to_string(1950 + i % 75))));
        f.file()->setProperties(props);
        f.save();
    });
    fprintf(stderr, "bench_import: %zu files made in %.1f s\n", files, since(t0));

    // Warm the cache and time the bare reader: the fields, with the fast properties.
    for (int pass = 0; pass < 2; pass++) {
        std::atomic<size_t> read{0};
        t0 = Clock::now();
        vorl::run_parallel(files, vorl::parallel_workers(), [&](size_t i) {
            TagLib::FileRef f(paths[i].c_str(), true, TagLib::AudioProperties::Fast);
            if (!f.isNull() && !f.file()->properties().isEmpty())
                read++;
        });
        (void)pass;
    }
    // The best of three, as the import's reading below: the machine may be shared.
    double bare_rate = 0;
    for (int pass = 0; pass < 3; pass++) {
        t0 = Clock::now();
        vorl::run_parallel(files, vorl::parallel_workers(), [&](size_t i) {
            TagLib::FileRef f(paths[i].c_str(), true, TagLib::AudioProperties::Fast);
            if (!f.isNull())
                f.file()->properties();
        });
        bare_rate = std::max(bare_rate, files / since(t0));
    }
    std::string vorl = VORL_BINARY;
    std::vector<std::string> by = {vorl, "import", src, "--into", data, "--by",
                                   "genre,mood,decade,albumartist"};
    // The import's own time for each phase: its reading is compared with the bare reader's.
    setenv("VORL_IMPORT_PHASES", "1", 1);
    std::string phases = dir / "phases";
    proc_run dry0 = {1e9, 0, 0};
    double read_secs = 1e9;
    for (int pass = 0; pass < 3; pass++) {
        proc_run one = run({vorl, "import", src, "--into", data + "-none", "--dry-run", "--by",
                            "genre,mood,decade,albumartist"}, phases);
        dry0 = {std::min(dry0.secs, one.secs), std::max(dry0.rss_kib, one.rss_kib),
                std::max(dry0.status, one.status)};
        if (FILE* pf = fopen(phases.c_str(), "r")) {
            char line[256];
            double secs = 0;
            while (fgets(line, sizeof line, pf) != nullptr)
                if (sscanf(line, "vorl import: phase read %lf s", &secs) == 1)
                    read_secs = std::min(read_secs, secs);
            fclose(pf);
        }
    }
    unsetenv("VORL_IMPORT_PHASES");
    proc_run first = run(by);
    // A rerun with nothing changed writes nothing: the manifest and every tag directory as they were.
    auto stamp = [&] {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(data)) {
            struct stat st;
            if (lstat(e.path().c_str(), &st) == 0)
                all += e.path().filename().string() + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        return all;
    };
    std::string before = stamp();
    proc_run again = run(by);
    bool untouched = stamp() == before;
    std::vector<std::string> dry = by;
    dry.push_back("--dry-run");
    proc_run dryrun = run(dry);
    size_t links = 0, tags = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
        if (!e.is_directory())
            continue;
        tags++;
        for (const auto& f : std::filesystem::directory_iterator(e.path())) {
            (void)f;
            links++;
        }
    }
    printf("%s, %zu threads; the machine was shared with other work\n",
           vorl::bench::measured_on().c_str(), vorl::parallel_workers());
    printf("| %zu files, %zu tags, %zu links | time | peak RSS | status |\n", files, tags, links);
    printf("|---|---|---|---|\n");
    auto row = [](const char* what, const proc_run& r) {
        printf("| %s | %.2f s | %.1f MiB | %d |\n", what, r.secs, r.rss_kib / 1024.0, r.status);
    };
    printf("| bare TagLib reader (read only) | %.2f s | | |\n", files / bare_rate);
    row("dry run, no tree yet (walk, read, plan)", dry0);
    row("first build, hard links", first);
    row(untouched ? "rerun, nothing changed (nothing written)" : "rerun, nothing changed (WROTE)", again);
    row("dry run of the built tree", dryrun);
    double read_rate = read_secs > 0 && read_secs < 1e9 ? files / read_secs : 0;
    printf("| import's reading phase (timed inside the dry run, no tree) / bare reader | %.0f / %.0f files/s = %.2fx | | |\n",
           read_rate, bare_rate, read_rate / bare_rate);

    // vorl's start-up on the imported tree: with its manifest mapped, and without, beside the
    // bare walk of the tree in a process of its own. Past 100,000 files the server's music
    // directory is an empty one: its first scan of the source would outlast the harness's wait,
    // and start-up only connects.
    Mpd::Options mo;
    if (files <= 100000)
        mo.music_dir = src;
    double walk = 1e9;
    for (int i = 0; i < 3; i++)
        walk = std::min(walk, run({BENCH_WALK, data}).secs);
    Mpd server(mo);
    long startup_kib = 0; // vorl's peak RSS at its first frame, with the manifest
    auto startup = [&](bool manifest) {
        std::string m = data + "/.vorl-import", aside = dir / "manifest-aside";
        if (!manifest)
            std::filesystem::rename(m, aside);
        double best = 1e9;
        for (int i = 0; i < 3; i++) {
            Term::Options o = {.cols = 100, .rows = 30,
                               .env = {{"VORL_DATA", data}, {"MPD_HOST", server.socket()},
                                       {"XDG_CONFIG_HOME", dir / "cfg"}},
                               .unset = {}, .stderr_tty = false, .binary = ""};
            auto s0 = Clock::now();
            Term t(o);
            if (!t.wait_text("Genre", 60000)) {
                fprintf(stderr, "bench_import: vorl did not start:\n%s\n", t.screen().c_str());
                exit(1);
            }
            best = std::min(best, since(s0));
            if (manifest) {
                std::string status = "/proc/" + std::to_string(t.pid()) + "/status";
                if (FILE* sf = fopen(status.c_str(), "r")) {
                    char line[256];
                    long kib = 0;
                    while (fgets(line, sizeof line, sf) != nullptr)
                        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                            startup_kib = std::max(startup_kib, kib);
                    fclose(sf);
                }
            }
            t.send("q");
            t.wait_exit(10000);
        }
        if (!manifest)
            std::filesystem::rename(aside, m);
        return best;
    };
    double with = startup(true), without = startup(false);
    printf("| vorl start-up to the first frame, manifest mapped / none | %.3f s / %.3f s = %.2fx | | |\n",
           with, without, with / without);
    printf("| vorl start-up with its manifest / the bare walk (own process) | %.3f s / %.3f s = %.2fx | %.1f MiB | |\n",
           with, walk, with / walk, startup_kib / 1024.0);
    return 0;
}
