// SPDX-License-Identifier: GPL-2.0-or-later
// Small libraries, read from real trees, for testing the list panes' handlers and updaters
// without a terminal, on the curses screen of screen.h.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection.h"
#include "main.h"
#include "player.h"
#include "screen.h"
#include "tempdir.h"
#include "tag.h"
#include "track.h"

namespace vorl::test {

// A library read by the loader from a tree laid out as given, released again at the end.
class Library {
  public:
    explicit Library(const std::vector<TagSpec>& layout) : dir_(ordered_temp_base())
    {
        tree_load(tree_lay_out(dir_, layout), layout);
    }
    ~Library()
    {
        library_release();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    static struct tag* tag_at(int i)
    {
        return entry_of<struct tag>(link_iter(tags.next, i));
    }
    static struct track* track_at(int i)
    {
        return entry_of<struct track>(link_iter(tracks.next, i));
    }

  private:
    TempDir dir_;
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
