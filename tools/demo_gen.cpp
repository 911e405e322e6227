// SPDX-License-Identifier: GPL-2.0-or-later
// demo_gen: writes the demo library, short sine tones as WAV files tagged as a listener's own
// music is (artist, album, title, date, one or two genres, a mood), laid out as Artist/Album/
// NN Title.wav, into the directory given as the only argument; `vorl import` makes the demo's
// tag tree of it. The library is written beside it first and renamed into place, so a directory
// that exists is always complete; an existing one is kept.
// A copy left half-written by a run that was stopped stays beside it as DIR.partial.*.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "wav.h"

namespace {

struct demo_tag {
    const char* name;
    const char* tracks[7];
    const char* artist;
    const char* album;
    const char* also; // a second genre for every third track, as real collections cross-list
};

// Names with spaces, mixed case and punctuation, as a real collection has them.
constexpr demo_tag demo_tags[] = {
    {"Ambient", {"Slow Tide", "Northern Lights", "drift (edit)", "Glass Harbour", "Morning Fog",
                 "Still Water", "Low Clouds"}, "Mira Solen", "Tidal", "Lo-Fi"},
    {"Chamber Music", {"Sonata No. 2 - Allegro", "Sonata No. 2 - Adagio", "Trio in G",
                       "Nocturne", "Canon for Four", "Lament", "Rondo"}, "Aurel Quartet", "Opus One", "Ambient"},
    {"field recordings", {"rain on a tin roof", "Harbour at Dawn", "forest, late", "Market Day",
                          "night train", "Wind in the Reeds", "Gulls"}, "Field Notes", "Coast", "Ambient"},
    {"Jazz Standards", {"Blue in Green Hour", "Take the Long Way", "Autumn Walk", "So What If",
                        "Round Midnight Train", "Night & Day Dream", "Body Heat"}, "The Blue Trio",
     "Late Set", "Lo-Fi"},
    {"Lo-Fi", {"tape hiss", "Sunday Loop", "coffee break", "VHS Summer", "Late Bus Home",
               "crackle", "Rainy Window"}, "cassette club", "Side B", "Jazz Standards"},
    {"Minimal Techno", {"Pulse 01", "Pulse 02", "Grid", "Offbeat Theory", "Warehouse (Dub)",
                        "Sine Wave Ritual", "Loop Garden"}, "Grid Unit", "Warehouse", "Ambient"},
};

constexpr const char* moods[] = {"Calm", "Bright", "Dark"};

// Tags the file at path as a tagger would, in place.
bool tag_file(const char* path, const demo_tag& tag, const char* title, int track, int n)
{
    TagLib::FileRef f(path);
    if (f.isNull())
        return false;
    TagLib::PropertyMap props;
    auto put = [&props](const char* key, const std::string& value) {
        props.insert(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    };
    put("TITLE", title);
    put("ARTIST", tag.artist);
    put("ALBUMARTIST", tag.artist);
    put("ALBUM", tag.album);
    put("TRACKNUMBER", std::to_string(track));
    put("DATE", std::to_string(1968 + (n * 7) % 55));
    TagLib::StringList genres(TagLib::String(tag.name, TagLib::String::UTF8));
    if (n % 3 == 0)
        genres.append(TagLib::String(tag.also, TagLib::String::UTF8));
    props.insert("GENRE", genres);
    put("MOOD", moods[n % 3]);
    f.file()->setProperties(props);
    return f.save();
}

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
        const std::string artist = tmp + "/" + tag.artist;
        const std::string dir = artist + "/" + tag.album;
        if (!make_dir(artist) || !make_dir(dir)) {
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
            if (!tag_file(file, tag, track, i, n)) {
                fprintf(stderr, "demo_gen: cannot tag %s\n", file);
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
