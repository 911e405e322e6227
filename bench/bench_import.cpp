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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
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

proc_run run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> all = args;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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
    double bare_rate = 0;
    {
        t0 = Clock::now();
        vorl::run_parallel(files, vorl::parallel_workers(), [&](size_t i) {
            TagLib::FileRef f(paths[i].c_str(), true, TagLib::AudioProperties::Fast);
            if (!f.isNull())
                f.file()->properties();
        });
        bare_rate = files / since(t0);
    }
    std::string vorl = VORL_BINARY;
    std::vector<std::string> by = {vorl, "import", src, "--into", data, "--by",
                                   "genre,mood,decade,albumartist"};
    proc_run dry0 = run({vorl, "import", src, "--into", data + "-none", "--dry-run", "--by",
                         "genre,mood,decade,albumartist"});
    proc_run first = run(by);
    proc_run again = run(by);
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
    row("rerun, nothing changed", again);
    row("dry run of the built tree", dryrun);
    printf("| import's reading rate (dry run, no tree) / bare reader | %.0f / %.0f files/s = %.2fx | | |\n",
           files / dry0.secs, bare_rate, (files / dry0.secs) / bare_rate);

    // vorl's start-up on the imported tree: with its manifest mapped, and without.
    Mpd::Options mo;
    mo.music_dir = src;
    Mpd server(mo);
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
    return 0;
}
