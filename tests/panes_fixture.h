// Small in-memory libraries for testing the list panes' handlers and updaters without a terminal,
// on the curses screen of screen.h.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"
#include "main.h"
#include "player.h"
#include "screen.h"
#include "tag.h"
#include "track.h"

namespace vorl::test {

// One tag and the names of its tracks.
struct TagSpec {
    std::string name;
    std::vector<std::string> tracks;
};

// Builds `tags` and `tracks` in the given order (each track in its tag, as the loader makes them)
// and releases them again.
class Library {
  public:
    explicit Library(const std::vector<TagSpec>& layout)
    {
        tags.prev = tags.next = nullptr;
        tracks.prev = tracks.next = nullptr;
        tag_count = 0;
        struct link* tag_tail = &tags;
        struct link* track_tail = &tracks;
        for (const TagSpec& ts : layout) {
            struct tag* tag = static_cast<struct tag*>(calloc(1, sizeof(struct tag)));
            tag->name = strdup(ts.name.c_str());
            tag->fname = strdup(ts.name.c_str());
            tag->fpath = strdup(ts.name.c_str());
            link_append(tag_tail, &tag->link);
            tag_tail = &tag->link;
            tag_count++;
            for (const std::string& name : ts.tracks) {
                struct track* track = track_init(ts.name.c_str(), name.c_str());
                add_tag(track, tag);
                link_append(track_tail, &track->link);
                track_tail = &track->link;
            }
        }
        library_index();
        tracks_shown_update();
    }
    ~Library()
    {
        library_release();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    static void add_tag(struct track* track, struct tag* tag)
    {
        struct tag_ref* ref = static_cast<struct tag_ref*>(calloc(1, sizeof(struct tag_ref)));
        ref->tag = tag;
        link_push_back(&track->tags, &ref->link);
    }
    static struct tag* tag_at(int i)
    {
        return entry_of<struct tag>(link_iter(tags.next, i));
    }
    static struct track* track_at(int i)
    {
        return entry_of<struct track>(link_iter(tracks.next, i));
    }
};

// Library with tag `tag_count` tags of `per_tag` tracks each, named "tag%03d" and "track%06d".
inline std::vector<TagSpec> numbered(int tag_count, int per_tag)
{
    std::vector<TagSpec> layout;
    int n = 0;
    for (int t = 0; t < tag_count; t++) {
        char buf[32];
        snprintf(buf, sizeof buf, "tag%03d", t);
        TagSpec ts{buf, {}};
        for (int i = 0; i < per_tag; i++, n++) {
            snprintf(buf, sizeof buf, "track%06d", n);
            ts.tracks.push_back(buf);
        }
        layout.push_back(ts);
    }
    return layout;
}

} // namespace vorl::test
