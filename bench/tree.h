// SPDX-License-Identifier: GPL-2.0-or-later
// Generated libraries for the benchmarks: tag directories of track files, laid out and removed in
// parallel so that a million files take seconds.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorl::bench {

// Threads that lay out or remove a tree: a file system takes many new entries at once far faster
// than one after another.
inline unsigned workers()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Fills lib (which must exist) with ntags directories "tagNNN" holding n files "trackNNNNNN.wav"
// in all, track i in tag i % ntags. With sources (one path per tag), each of a tag's tracks is a
// hard link to its tag's source; without, each is an empty file of its own. Returns an empty
// string, or what failed.
inline std::string make_tree(const std::string& lib, int ntags, int n,
                             const std::vector<std::string>* sources = nullptr)
{
    std::atomic<int> next_tag{0};
    std::atomic<bool> failed{false};
    std::string why;
    std::atomic_flag why_taken = ATOMIC_FLAG_INIT;
    auto fail = [&](const std::string& what) {
        if (!why_taken.test_and_set())
            why = what + ": " + strerror(errno);
        failed = true;
    };
    auto fill = [&] {
        for (int t = next_tag++; t < ntags && !failed; t = next_tag++) {
            char dir[64];
            snprintf(dir, sizeof dir, "/tag%03d", t);
            std::string tagdir = lib + dir;
            if (mkdir(tagdir.c_str(), 0755) != 0 && errno != EEXIST) {
                fail("cannot make " + tagdir);
                return;
            }
            for (int i = t; i < n; i += ntags) {
                char file[64];
                snprintf(file, sizeof file, "/track%06d.wav", i);
                std::string path = tagdir + file;
                if (sources != nullptr) {
                    if (::link((*sources)[static_cast<size_t>(t)].c_str(), path.c_str()) != 0) {
                        fail("cannot link " + path);
                        return;
                    }
                } else {
                    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                    if (fd < 0) {
                        fail("cannot create " + path);
                        return;
                    }
                    ::close(fd);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers(); w++)
        pool.emplace_back(fill);
    for (std::thread& th : pool)
        th.join();
    // The new entries reach the disk before anything is timed, so that writeback does not run
    // beside the measurements.
    sync();
    return why;
}

// Removes what make_tree laid out in lib (its tag directories and their files, and lib itself),
// a tag directory per worker at a time: one process unlinking a million files alone takes
// minutes on some file systems.
inline void remove_tree(const std::string& lib)
{
    std::vector<std::string> dirs;
    if (DIR* top = opendir(lib.c_str())) {
        while (const struct dirent* e = readdir(top))
            if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                dirs.push_back(lib + "/" + e->d_name);
        closedir(top);
    }
    std::atomic<size_t> next{0};
    auto clear = [&] {
        for (size_t i = next++; i < dirs.size(); i = next++) {
            DIR* d = opendir(dirs[i].c_str());
            if (d == nullptr)
                continue;
            while (const struct dirent* e = readdir(d))
                if (e->d_type != DT_DIR)
                    unlinkat(dirfd(d), e->d_name, 0);
            closedir(d);
            rmdir(dirs[i].c_str());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers(); w++)
        pool.emplace_back(clear);
    for (std::thread& th : pool)
        th.join();
    rmdir(lib.c_str());
}

} // namespace vorl::bench
