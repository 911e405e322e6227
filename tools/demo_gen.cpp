// SPDX-License-Identifier: GPL-2.0-or-later
// demo_gen: writes the demo collection, a few tag directories of short sine tones as WAV files,
// into the directory given as the only argument. The collection is written beside it first and
// renamed into place, so a directory that exists is always complete; an existing one is kept.
// A copy left half-written by a run that was stopped stays beside it as DIR.partial.*.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "wav.h"

namespace {

struct demo_tag {
    const char* name;
    const char* tracks[7];
};

// Names with spaces, mixed case and punctuation, as a real collection has them.
constexpr demo_tag demo_tags[] = {
    {"Ambient", {"Slow Tide", "Northern Lights", "drift (edit)", "Glass Harbour", "Morning Fog",
                 "Still Water", "Low Clouds"}},
    {"Chamber Music", {"Sonata No. 2 - Allegro", "Sonata No. 2 - Adagio", "Trio in G",
                       "Nocturne", "Canon for Four", "Lament", "Rondo"}},
    {"field recordings", {"rain on a tin roof", "Harbour at Dawn", "forest, late", "Market Day",
                          "night train", "Wind in the Reeds", "Gulls"}},
    {"Jazz Standards", {"Blue in Green Hour", "Take the Long Way", "Autumn Walk", "So What If",
                        "Round Midnight Train", "Night & Day Dream", "Body Heat"}},
    {"Lo-Fi", {"tape hiss", "Sunday Loop", "coffee break", "VHS Summer", "Late Bus Home",
               "crackle", "Rainy Window"}},
    {"Minimal Techno", {"Pulse 01", "Pulse 02", "Grid", "Offbeat Theory", "Warehouse (Dub)",
                        "Sine Wave Ritual", "Loop Garden"}},
};

bool make_dir(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void remove_tree(const std::string& path)
{
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: demo_gen DIR\n");
        return 2;
    }
    const std::string dest = argv[1];
    struct stat st;
    if (stat(dest.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : 1;

    // A private name: a second run at the same time writes its own copy, and the first rename wins.
    std::string tmp = dest + ".partial.XXXXXX";
    if (mkdtemp(tmp.data()) == nullptr || chmod(tmp.c_str(), 0755) != 0) {
        perror(tmp.c_str());
        return 1;
    }
    int n = 0;
    for (const demo_tag& tag : demo_tags) {
        const std::string dir = tmp + "/" + tag.name;
        if (!make_dir(dir)) {
            perror(dir.c_str());
            return 1;
        }
        int i = 0;
        for (const char* track : tag.tracks) {
            // A pentatonic walk so neighbouring tracks sound different; lengths from 12 to 33 s.
            static constexpr int steps[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
            double freq = 220.0 * std::pow(2.0, steps[(n * 3) % 10] / 12.0);
            double seconds = 12.0 + (n * 7) % 22;
            char file[256];
            snprintf(file, sizeof file, "%s/%02d %s.wav", dir.c_str(), ++i, track);
            if (!vorl::tools::write_wav(file, seconds, freq)) {
                perror(file);
                return 1;
            }
            n++;
        }
    }
    if (rename(tmp.c_str(), dest.c_str()) != 0) {
        bool other_won = (errno == EEXIST || errno == ENOTEMPTY) && stat(dest.c_str(), &st) == 0;
        if (!other_won)
            perror(dest.c_str());
        remove_tree(tmp);
        return other_won ? 0 : 1;
    }
    return 0;
}
