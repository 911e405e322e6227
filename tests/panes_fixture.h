// A curses screen on /dev/null with the program's six styles and three panes, and small in-memory
// libraries, for testing the list panes' handlers and updaters without a terminal.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"
#include "main.h"
#include "player.h"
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
        struct link* tag_tail = &tags;
        struct link* track_tail = &tracks;
        for (const TagSpec& ts : layout) {
            struct tag* tag = static_cast<struct tag*>(calloc(1, sizeof(struct tag)));
            tag->name = strdup(ts.name.c_str());
            tag->fname = strdup(ts.name.c_str());
            tag->fpath = strdup(ts.name.c_str());
            link_append(tag_tail, &tag->link);
            tag_tail = &tag->link;
            for (const std::string& name : ts.tracks) {
                struct track* track = track_init(ts.name.c_str(), name.c_str());
                add_tag(track, tag);
                link_append(track_tail, &track->link);
                track_tail = &track->link;
            }
        }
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

// A curses screen writing to /dev/null, styles and panes as start-up makes them, and every pane
// global reset. The list panes are laid out at the given sizes (title row included in h).
class Screen {
  public:
    Screen(int left_w, int right_w, int h)
    {
        out_ = fopen("/dev/null", "w");
        in_ = fopen("/dev/null", "r");
        screen_ = newterm("xterm-256color", out_, in_);
        EXPECT_NE(screen_, nullptr) << "no xterm-256color terminal description";
        set_term(screen_);
        start_color();
        styles_init();
        panes_init();
        layout(left_w, right_w, h);
        pane_sel = &pane_left;
        tag_index = tag_scroll = 0;
        track_index = track_scroll = 0;
        tags_sel.prev = tags_sel.next = nullptr;
        tracks_shown.clear();
        player = nullptr;
    }
    ~Screen()
    {
        while (tags_sel.next != nullptr)
            tagrefs_rm(&tags_sel, entry_of<tag_ref>(tags_sel.next)->tag);
        tracks_shown.clear();
        for (struct pane* pane : panes) {
            delwin(pane->win);
            *pane = {};
        }
        pane_sel = nullptr;
        endwin();
        delscreen(screen_);
        fclose(out_);
        fclose(in_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The tag pane at columns 0..left_w-1, the track pane right of the separator column.
    void layout(int left_w, int right_w, int h)
    {
        resizeterm(h + 3, left_w + 1 + right_w);
        pane_resize(&pane_left, 0, 0, left_w, h);
        pane_resize(&pane_right, left_w + 1, 0, left_w + 1 + right_w, h);
        pane_resize(&pane_bot, 0, h, left_w + 1 + right_w, h + 3);
    }

    // Draws both list panes as a turn of the main loop does.
    static void draw()
    {
        tag_vis(&pane_left, pane_sel == &pane_left);
        track_vis(&pane_right, pane_sel == &pane_right);
    }

    static std::string row(struct pane* pane, int y)
    {
        std::vector<char> buf(static_cast<size_t>(pane->w) + 1, '\0');
        mvwinnstr(pane->win, y, 0, buf.data(), pane->w);
        return buf.data();
    }
    // The rows below the title as text.
    static std::vector<std::string> rows(struct pane* pane)
    {
        std::vector<std::string> out;
        for (int y = 1; y < pane->h; y++)
            out.push_back(row(pane, y));
        return out;
    }
    static int pair(struct pane* pane, int y, int x = 0)
    {
        return static_cast<int>(PAIR_NUMBER(mvwinch(pane->win, y, x) & A_COLOR));
    }
    static bool bold(struct pane* pane, int y, int x = 0)
    {
        return (mvwinch(pane->win, y, x) & A_BOLD) != 0;
    }
    // Every cell of row y in the same colour pair; that pair, or -1 when they differ.
    static int row_pair(struct pane* pane, int y)
    {
        int p = pair(pane, y, 0);
        for (int x = 1; x < pane->w; x++) {
            if (pair(pane, y, x) != p)
                return -1;
        }
        return p;
    }

  private:
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
};

} // namespace vorl::test
