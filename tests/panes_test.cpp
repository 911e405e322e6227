// SPDX-License-Identifier: GPL-2.0-or-later
// The tag and track panes' handlers and updaters on a curses screen without a terminal.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panes_fixture.h"
#include "settings.h"
#include "tempdir.h"

namespace vorl::test {
namespace {

using Rows = std::vector<std::string>;

std::vector<std::string> shown_names()
{
    std::vector<std::string> out;
    for (struct track* track : tracks_shown)
        out.push_back(track->name);
    return out;
}

// Each key as the loop hands it over: the handler, then the turn's rebuild of the lists.
void press(int (*handle)(wint_t), wint_t c, int times = 1)
{
    for (int i = 0; i < times; i++) {
        EXPECT_EQ(handle(c), 1) << "key " << c;
        view_refresh();
    }
}

// A test's own player record while it lasts; the one before is put back after, so that the
// process's record is neither lost nor left to the next test.
struct PlayerAs {
    struct player* was = player;
    explicit PlayerAs(struct player* p)
    {
        player = p;
    }
    ~PlayerAs()
    {
        player = was;
    }
    PlayerAs(const PlayerAs&) = delete;
    PlayerAs& operator=(const PlayerAs&) = delete;
};

// Library: A (a1 a2), B (b1), C (c1 c2).
const std::vector<TagSpec> abc = {{"A", {"a1", "a2"}}, {"B", {"b1"}}, {"C", {"c1", "c2"}}};

TEST(TagPane, RowStylesForCursorAndMarkedRows)
{
    // Rows 0..3: tags; the cursor is on row `cursor`, marked rows as given.
    struct Case {
        int sel;
        int cursor;
        bool marked[4];
        int want[4];
    };
    static constexpr Case cases[] = {
        {1, 1, {false, false, false, false}, {0, STYLE_ITEM_HOVER, 0, 0}},
        {1, 1, {false, true, true, false}, {0, STYLE_ITEM_HOVER_SEL, STYLE_ITEM_SEL, 0}},
        {0, 1, {false, true, true, false}, {0, STYLE_ITEM_SEL, STYLE_ITEM_SEL, 0}},
        {0, 2, {true, false, false, false}, {STYLE_ITEM_SEL, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Screen screen(10, 20, 8);
        Library lib({{"A", {}}, {"B", {}}, {"C", {}}, {"D", {}}});
        for (int i = 0; i < 4; i++) {
            if (c.marked[i])
                tagrefs_add(&tags_sel, Library::tag_at(i));
        }
        tag_cursor.index = c.cursor;
        pane_sel = c.sel ? &pane_left : &pane_right;
        tag_vis(&pane_left, c.sel);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE("sel " + std::to_string(c.sel) + " row " + std::to_string(i));
            EXPECT_EQ(Screen::row_pair(&pane_left, i + 1), c.want[i]);
            EXPECT_EQ(Screen::bold(&pane_left, i + 1),
                      c.want[i] == STYLE_ITEM_SEL || c.want[i] == STYLE_ITEM_HOVER_SEL);
        }
        EXPECT_EQ(Screen::row(&pane_left, 0), " Tags     ");
        EXPECT_EQ(Screen::row(&pane_left, 5), "          ");
    }
}

TEST(TagPane, NamesStandFlushRightAndAreCut)
{
    Screen screen(6, 20, 5);
    Library lib({{"ab", {}}, {"abcdef", {}}, {"abcdefghij", {}}});
    tag_vis(&pane_left, 1);
    EXPECT_EQ(Screen::rows(&pane_left), (Rows{"    ab", "abcdef", "abcdef", "      "}));
    EXPECT_EQ(Screen::row_pair(&pane_left, 1), STYLE_ITEM_HOVER) << "highlight spans the row";
}

TEST(TagPane, SpaceTogglesTheTagUnderTheCursorInMarkingOrder)
{
    Screen screen(10, 20, 8);
    Library lib(abc);
    tracks_shown_update();
    struct tag* a = Library::tag_at(0);
    struct tag* b = Library::tag_at(1);

    press(tag_input, ' ');
    press(tag_input, KEY_DOWN);
    press(tag_input, ' ');
    EXPECT_EQ(tag_cursor.index, 1) << "Space leaves the cursor";
    ASSERT_EQ(list_len(&tags_sel), 2);
    EXPECT_EQ(entry_of<tag_ref>(tags_sel.next)->tag, a);
    EXPECT_EQ(entry_of<tag_ref>(tags_sel.next->next)->tag, b);

    press(tag_input, KEY_UP);
    press(tag_input, ' ');
    ASSERT_EQ(list_len(&tags_sel), 1);
    EXPECT_EQ(entry_of<tag_ref>(tags_sel.next)->tag, b);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"b1"}));

    press(tag_input, KEY_DOWN);
    press(tag_input, ' ');
    EXPECT_EQ(tags_sel.next, nullptr) << "Space twice on a tag undoes it";
    EXPECT_EQ(tracks_shown.size(), 5u);
}

TEST(TagPane, ExcludeKeyAndCountsAtTheRightDimWhenNothing)
{
    Screen screen(10, 20, 8);
    // c1 under A and C is one song.
    Library lib({{"A", {"a1", "a2", "c1@C"}}, {"B", {"b1"}}, {"C", {"c1", "c2"}}});
    bool ok;
    setting_set("counts", "on", &ok);
    ASSERT_TRUE(ok);
    struct Step {
        int tag;     // the tag the key goes to
        wint_t key;  // Space or x
        Rows rows;   // the tag pane's rows after it
        Rows tracks; // the tracks listed
    };
    const Step steps[] = {
        {0, 0, {"       A 3", "       B 1", "       C 2"}, {"a1", "a2", "c1", "b1", "c1", "c2"}},
        {1, 'x', {"       A 3", "     - B 0", "       C 2"}, {"a1", "a2", "c1", "c1", "c2"}},
        {2, ' ', {"       A 1", "     - B 0", "       C 2"}, {"c1", "c2"}},
        {2, 'x', {"       A 2", "     - B 0", "     - C 0"}, {"a1", "a2"}}, // marked to excluded
        {1, ' ', {"       A 0", "       B 1", "     - C 0"}, {"b1"}},      // excluded to marked
        {2, 'x', {"       A 0", "       B 1", "       C 0"}, {"b1"}},      // excluded to neither
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::PrintToString(st.rows));
        tag_cursor.index = st.tag;
        if (st.key != 0)
            press(tag_input, st.key);
        Screen::draw();
        Rows rows = Screen::rows(&pane_left);
        rows.resize(3);
        EXPECT_EQ(rows, st.rows);
        EXPECT_EQ(shown_names(), st.tracks);
        for (int y = 1; y <= 3; y++) {
            bool zero = st.rows[static_cast<size_t>(y - 1)].back() == '0';
            EXPECT_EQ((mvwinch(pane_left.win, y, 9) & A_DIM) != 0, zero) << "row " << y;
            EXPECT_EQ(mvwinch(pane_left.win, y, 7) & A_DIM, 0u) << "the name is never dim";
        }
    }
    int x_row = 1 + 1; // B, excluded above, is underlined and not in the marked style
    tag_cursor.index = 1;
    press(tag_input, 'x');
    pane_sel = nullptr;
    Screen::draw();
    EXPECT_EQ(Screen::pair(&pane_left, x_row, 7), STYLE_ITEM_EXCL);
    EXPECT_NE(mvwinch(pane_left.win, x_row, 7) & A_UNDERLINE, 0u);
    settings_reset();
}

TEST(TagPane, OtherKeysAreDeclined)
{
    Screen screen(10, 20, 8);
    Library lib(abc);
    for (wint_t c : {wint_t{10}, wint_t{'q'}, wint_t{0}, wint_t{9}, wint_t{KEY_LEFT}})
        EXPECT_EQ(tag_input(c), 0) << c;
    EXPECT_EQ(tags_sel.next, nullptr);
}

TEST(TrackPane, RowStylesForCursorAndCurrentTrack)
{
    Screen screen(10, 20, 8);
    Library lib(abc);
    tracks_shown_update();
    struct player p = {};
    PlayerAs player_as(&p);

    struct Case {
        int sel;
        int cursor;
        int current; // -1: none
        int want[5];
    };
    static constexpr Case cases[] = {
        {1, 0, -1, {STYLE_ITEM_HOVER, 0, 0, 0, 0}},
        {0, 0, -1, {0, 0, 0, 0, 0}},
        {1, 2, 2, {0, 0, STYLE_HOVER_PLAYING, 0, 0}},
        {1, 3, 2, {0, 0, STYLE_PLAYING, STYLE_ITEM_HOVER, 0}},
        {0, 3, 2, {0, 0, STYLE_PLAYING, 0, 0}},
    };
    for (const Case& c : cases) {
        track_cursor.index = c.cursor;
        p.track = c.current >= 0 ? Library::track_at(c.current) : nullptr;
        track_vis(&pane_right, c.sel);
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE("sel " + std::to_string(c.sel) + " cursor " + std::to_string(c.cursor) +
                         " row " + std::to_string(i));
            EXPECT_EQ(Screen::row_pair(&pane_right, i + 1), c.want[i]);
            EXPECT_EQ(Screen::bold(&pane_right, i + 1),
                      c.want[i] == STYLE_PLAYING || c.want[i] == STYLE_HOVER_PLAYING);
        }
    }
}

TEST(TrackPane, CurrentTrackIsKnownByIdentityNotName)
{
    Screen screen(10, 20, 8);
    Library lib({{"A", {"same"}}, {"B", {"same"}}});
    tracks_shown_update();
    struct player p = {};
    PlayerAs player_as(&p);
    p.track = Library::track_at(1);
    track_vis(&pane_right, 0);
    EXPECT_EQ(Screen::row_pair(&pane_right, 1), 0);
    EXPECT_EQ(Screen::row_pair(&pane_right, 2), STYLE_PLAYING);
    player = nullptr;
    track_vis(&pane_right, 0);
    EXPECT_EQ(Screen::row_pair(&pane_right, 2), 0) << "without a player no track is current";
}

TEST(TrackPane, NamesAreLeftAlignedPaddedAndCut)
{
    Screen screen(10, 6, 5);
    Library lib({{"A", {"ab", "abcdef", "abcdefghij"}}});
    tracks_shown_update();
    track_vis(&pane_right, 1);
    EXPECT_EQ(Screen::row(&pane_right, 0), " Track");
    EXPECT_EQ(Screen::rows(&pane_right), (Rows{"ab    ", "abcdef", "abcdef", "      "}));
    EXPECT_EQ(Screen::row_pair(&pane_right, 1), STYLE_ITEM_HOVER) << "highlight spans the row";
}

TEST(ListPanes, CursorStaysWithinBounds)
{
    // Keys pressed from the top of a list of `count` entries and where the cursor ends.
    struct Case {
        int count;
        wint_t key;
        int times;
        int want;
    };
    static constexpr Case cases[] = {
        {3, KEY_UP, 1, 0},    {3, KEY_DOWN, 5, 2},   {3, KEY_END, 1, 2},     {3, KEY_NPAGE, 1, 2},
        {1, KEY_DOWN, 1, 0},  {0, KEY_DOWN, 3, 0},   {0, KEY_UP, 1, 0},      {0, KEY_END, 1, 0},
        {0, KEY_NPAGE, 1, 0}, {30, KEY_NPAGE, 1, 7}, {30, KEY_NPAGE, 5, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " key " + std::to_string(c.key));
        Screen screen(10, 20, 8);
        Library lib(numbered(c.count, 1));
        tracks_shown_update();
        ASSERT_EQ(tracks_shown.size(), static_cast<size_t>(c.count));

        press(tag_input, c.key, c.times);
        EXPECT_EQ(tag_cursor.index, c.want);
        press(track_input, c.key, c.times);
        EXPECT_EQ(track_cursor.index, c.want);
        // From the far end, the way back.
        press(tag_input, KEY_HOME);
        press(track_input, KEY_PPAGE, 10);
        EXPECT_EQ(tag_cursor.index, 0);
        EXPECT_EQ(track_cursor.index, 0);
    }
}

TEST(ListPanes, EmptyListsShowOnlyTheTitleAndConsumeSpaceAndEnter)
{
    Screen screen(10, 20, 6);
    Library lib({});
    tracks_shown_update();
    struct player p = {};
    PlayerAs player_as(&p);
    EXPECT_EQ(tag_input(' '), 1);
    EXPECT_EQ(tags_sel.next, nullptr);
    EXPECT_EQ(track_input(10), 1);
    EXPECT_EQ(p.track, nullptr);
    press(tag_input, KEY_DOWN);
    press(track_input, KEY_DOWN);
    Screen::draw();
    EXPECT_EQ(Screen::row(&pane_left, 0), " Tags     ");
    EXPECT_EQ(Screen::row(&pane_right, 0), " Tracks" + std::string(13, ' '));
    for (int y = 1; y < 6; y++) {
        EXPECT_EQ(Screen::row(&pane_left, y), std::string(10, ' '));
        EXPECT_EQ(Screen::row(&pane_right, y), std::string(20, ' '));
    }
}

// The visible cursor row (1-based), or 0 when no row shows the cursor.
int cursor_row(struct pane* pane)
{
    int found = 0;
    for (int y = 1; y < pane->h; y++) {
        int p = Screen::row_pair(pane, y);
        if (p == STYLE_ITEM_HOVER || p == STYLE_ITEM_HOVER_SEL || p == STYLE_HOVER_PLAYING) {
            EXPECT_EQ(found, 0) << "two cursor rows";
            found = y;
        }
    }
    return found;
}

TEST(TrackPane, ScrollsByTheLeastAmountToKeepTheCursorOnScreen)
{
    Screen screen(10, 20, 6); // five list rows
    Library lib(numbered(2, 25));
    tracks_shown_update();
    pane_sel = &pane_right;

    struct Step {
        wint_t key;
        int times;
        int index;     // track_cursor.index after the keys
        int first_row; // the track drawn on row 1
    };
    static constexpr Step steps[] = {
        {KEY_DOWN, 4, 4, 0},    {KEY_DOWN, 1, 5, 1},  {KEY_DOWN, 1, 6, 2},   {KEY_UP, 2, 4, 2},
        {KEY_UP, 3, 1, 1},      {KEY_NPAGE, 1, 6, 2}, {KEY_NPAGE, 1, 11, 7}, {KEY_END, 1, 49, 45},
        {KEY_PPAGE, 1, 44, 44}, {KEY_UP, 1, 43, 43},  {KEY_HOME, 1, 0, 0},
    };
    for (const Step& s : steps) {
        press(track_input, s.key, s.times);
        Screen::draw();
        SCOPED_TRACE("after key " + std::to_string(s.key) + " at " + std::to_string(s.index));
        EXPECT_EQ(track_cursor.index, s.index);
        char want[32];
        snprintf(want, sizeof want, "track%06d", s.first_row);
        EXPECT_EQ(Screen::row(&pane_right, 1).substr(0, 11), want);
        EXPECT_EQ(cursor_row(&pane_right), s.index - s.first_row + 1);
    }
}

TEST(TrackPane, CursorMovedFromOutsideIsScrolledIntoView)
{
    Screen screen(10, 20, 6);
    Library lib(numbered(1, 100));
    tracks_shown_update();
    for (int index : {70, 10, 99, 0}) {
        track_cursor.index = index;
        track_vis(&pane_right, 1);
        ASSERT_NE(cursor_row(&pane_right), 0) << index;
        char want[32];
        snprintf(want, sizeof want, "track%06d", index);
        EXPECT_EQ(Screen::row(&pane_right, cursor_row(&pane_right)).substr(0, 11), want);
    }
}

TEST(ListPanes, GrowingPaneShowsAsManyEntriesAsFit)
{
    Screen screen(10, 20, 6);
    Library lib(numbered(12, 1));
    tracks_shown_update();
    press(tag_input, KEY_END);
    press(track_input, KEY_END);
    Screen::draw();
    EXPECT_EQ(Screen::row(&pane_left, 1), "    tag007");
    screen.layout(10, 20, 20); // now every entry fits: entry i on row i + 1
    Screen::draw();
    EXPECT_EQ(Screen::row(&pane_left, 1), "    tag000");
    EXPECT_EQ(Screen::row(&pane_left, 12), "    tag011");
    EXPECT_EQ(Screen::row(&pane_right, 1).substr(0, 11), "track000000");
    EXPECT_EQ(tag_cursor.top, 0);
    EXPECT_EQ(track_cursor.top, 0);
}

TEST(TagPane, ScrollsThroughALongTagList)
{
    Screen screen(10, 20, 5); // four list rows
    Library lib(numbered(30, 0));
    for (int i = 1; i < 30; i++) {
        press(tag_input, KEY_DOWN);
        tag_vis(&pane_left, 1);
        ASSERT_EQ(cursor_row(&pane_left), std::min(i, 3) + 1) << i;
    }
    EXPECT_EQ(Screen::rows(&pane_left),
              (Rows{"    tag026", "    tag027", "    tag028", "    tag029"}));
    press(tag_input, KEY_PPAGE);
    tag_vis(&pane_left, 1);
    EXPECT_EQ(tag_cursor.index, 25);
    EXPECT_EQ(cursor_row(&pane_left), 1);
    press(tag_input, ' ');
    EXPECT_TRUE(tagrefs_incl(&tags_sel, Library::tag_at(25))) << "Space marks the tag shown";
}

TEST(TrackPane, MarkedTagsNarrowTheListAndTheCursorStaysOnItsTrack)
{
    Screen screen(10, 20, 8);
    // c1 in C is also in A (a second path to the file): one song, listed once while either tag is
    // marked, and each path on its own while none is.
    Library lib({{"A", {"a1", "a2", "c1@C"}}, {"B", {"b1"}}, {"C", {"c1", "c2"}}});
    track_cursor.index = 4; // c1 in C
    using Names = std::vector<std::string>;

    struct Step {
        int tag;     // tag toggled with Space
        Names shown; // tracks listed after it
        int index;   // cursor after it
    };
    const Step steps[] = {
        {2, {"c1", "c2"}, 0},             // mark C: c1 still listed
        {1, {"b1", "c1", "c2"}, 1},       // and B: listed in library order, cursor kept
        {2, {"b1"}, 0},                   // unmark C: c1 gone, cursor kept within the list
        {0, {"a1", "a2", "c1", "b1"}, 3}, // mark A: b1 still listed, at its new place
        {1, {"a1", "a2", "c1"}, 2},       // unmark B: b1 gone, cursor stays at index 2
        {0, {"a1", "a2", "c1", "b1", "c1", "c2"}, 2}, // unmark A: every path, still on A's c1
    };
    for (const Step& s : steps) {
        tag_cursor.index = s.tag;
        press(tag_input, ' ');
        EXPECT_EQ(shown_names(), s.shown);
        EXPECT_EQ(track_cursor.index, s.index);
    }
}

TEST(TrackPane, MatchAllWithTracksInSeveralTagsInBothOrders)
{
    Screen screen(10, 20, 8);
    // c1 also in A, b1 also in C: songs under two tags each.
    Library lib({{"A", {"a1", "a2", "c1@C"}}, {"B", {"b1"}}, {"C", {"b1@B", "c1", "c2"}}});
    using Names = std::vector<std::string>;
    struct Case {
        std::vector<int> marks;
        Names all; // listed with match all, in disk order
    };
    const Case cases[] = {
        {{0, 2}, {"c1"}}, {{1, 2}, {"b1"}},          {{0, 1}, {}},
        {{0, 1, 2}, {}},  {{2}, {"b1", "c1", "c2"}},
    };
    bool ok;
    setting_set("match", "all", &ok);
    for (const char* sort : {"disk", "name"}) {
        setting_set("sort", sort, &ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sort) + " " + testing::PrintToString(c.marks));
            while (tags_sel.next != nullptr)
                tagrefs_rm(&tags_sel, entry_of<tag_ref>(tags_sel.next)->tag);
            for (int t : c.marks)
                tagrefs_add(&tags_sel, Library::tag_at(t));
            tracks_shown_update();
            EXPECT_EQ(shown_names(), c.all);
        }
    }
    settings_reset();
}

TEST(TrackPane, CurrentTrackStaysHighlightedWhereverItIsListed)
{
    Screen screen(10, 20, 8);
    Library lib(abc);
    tracks_shown_update();
    struct player p = {};
    PlayerAs player_as(&p);
    p.track = Library::track_at(4); // c2
    pane_sel = &pane_left;
    tag_cursor.index = 2;
    press(tag_input, ' '); // C: c1 c2
    Screen::draw();
    EXPECT_EQ(Screen::row_pair(&pane_right, 2), STYLE_PLAYING);
    tag_cursor.index = 0;
    press(tag_input, ' '); // A and C: a1 a2 c1 c2
    Screen::draw();
    EXPECT_EQ(Screen::row_pair(&pane_right, 4), STYLE_PLAYING);
    EXPECT_EQ(Screen::row_pair(&pane_right, 2), 0);
    tag_cursor.index = 2;
    press(tag_input, ' '); // A: a1 a2; the current track is not listed
    Screen::draw();
    for (int y = 1; y < pane_right.h; y++)
        EXPECT_EQ(Screen::row_pair(&pane_right, y), 0) << y;
}

TEST(TrackPane, NarrowingAFolderLibraryAfterLoading)
{
    TempDir dir;
    for (const char* f : {"jazz/j1.ogg", "jazz/j2.ogg", "rock/r1.ogg", "pop/p1.ogg"})
        write_file(dir / f);
    Screen screen(10, 20, 8);
    datadir = dir.path().c_str();
    tracks.prev = tracks.next = nullptr;
    struct Loaded {
        ~Loaded()
        {
            library_release();
        }
    } loaded;
    data_load();
    tracks_shown_update();
    ASSERT_EQ(tracks_shown.size(), 4u);
    ASSERT_EQ(list_len(&tags), 3);

    int rock = 0;
    while (strcmp(Library::tag_at(rock)->name, "rock") != 0)
        rock++;
    tag_cursor.index = rock;
    press(tag_input, ' ');
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"r1.ogg"}));
    Screen::draw();
    EXPECT_EQ(Screen::rows(&pane_right)[0].substr(0, 6), "r1.ogg");
    EXPECT_EQ(Screen::rows(&pane_right)[1], std::string(20, ' '));
    press(tag_input, ' ');
    EXPECT_EQ(tracks_shown.size(), 4u);
}

// Every cell of both list panes: text, attributes and colour pair.
std::vector<chtype> cells()
{
    std::vector<chtype> out;
    for (struct pane* pane : {&pane_left, &pane_right})
        for (int y = 0; y < pane->h; y++)
            for (int x = 0; x < pane->w; x++)
                out.push_back(mvwinch(pane->win, y, x));
    return out;
}

TEST(ListPanes, RowsDrawnOnlyWhereChangedLookAsIfDrawnWhole)
{
    // Panes draw again only the rows whose text or style changed; after every step the windows
    // must hold what drawing them from scratch (as after a resize) gives.
    Library lib(numbered(12, 5));
    Screen screen(10, 20, 7);
    static struct player p;
    PlayerAs player_as(&p);
    p.track = nullptr;
    enum { TAB = CH_TAB, SPACE = CH_SPACE, PLAY = -1, GROW = -2, SHRINK = -3 };
    enum { COUNTS = -4, EXCL = 'x' };
    const int steps[] = {KEY_DOWN, KEY_DOWN, SPACE,     KEY_NPAGE, SPACE,    KEY_END, TAB,
                         KEY_DOWN, KEY_UP,   PLAY,      KEY_NPAGE, KEY_HOME, KEY_END, TAB,
                         SPACE,    GROW,     KEY_UP,    SPACE,     TAB,      KEY_UP,  KEY_UP,
                         PLAY,     SHRINK,   KEY_NPAGE, KEY_DOWN,  KEY_HOME, TAB,     KEY_END,
                         TAB,      COUNTS,   EXCL,      KEY_UP,    SPACE,    EXCL,    KEY_UP,
                         EXCL,     GROW,     SPACE,     KEY_HOME,  COUNTS,   EXCL,    SPACE};
    Screen::draw();
    for (size_t i = 0; i < std::size(steps); i++) {
        int step = steps[i];
        if (step == TAB)
            pane_sel = pane_sel == &pane_left ? &pane_right : &pane_left;
        else if (step == PLAY)
            p.track = tracks_shown[static_cast<size_t>(track_cursor.index)];
        else if (step == GROW || step == SHRINK)
            screen.layout(10, step == GROW ? 24 : 16, step == GROW ? 9 : 5);
        else if (step == COUNTS)
            ASSERT_EQ(cmd_exec("set counts").ok, true);
        else
            pane_sel->handle(static_cast<wint_t>(step));
        Screen::draw();
        std::vector<chtype> drawn = cells();
        panes_invalidate(); // as a resize does: the next draw starts from blank windows
        Screen::draw();
        ASSERT_EQ(drawn, cells()) << "after step " << i;
    }
    settings_reset();
}

// The cursor record's operations: motions by command id, steps, the scroll that keeps the cursor in
// sight, and the entries under the cursor and under a row.
TEST(ListCursor, OperationsStayWithinTheList)
{
    struct Case {
        const char* what;
        struct list_cursor from;
        int count, rows;
        int id;         // a motion, or -1 for a step of step
        int step;       // entries, for id -1
        int index, top; // after the operation and list_cursor_show
        bool moved;
    };
    const Case cases[] = {
        {"down", {0, 0}, 10, 4, CMD_DOWN, 0, 1, 0, true},
        {"down past the last", {9, 6}, 10, 4, CMD_DOWN, 0, 9, 6, true},
        {"up past the first", {0, 0}, 10, 4, CMD_UP, 0, 0, 0, true},
        {"up scrolls", {4, 4}, 10, 4, CMD_UP, 0, 3, 3, true},
        {"page down", {0, 0}, 10, 4, CMD_PAGEDOWN, 0, 4, 1, true},
        {"page up", {9, 6}, 10, 4, CMD_PAGEUP, 0, 5, 5, true},
        {"bottom", {0, 0}, 10, 4, CMD_BOTTOM, 0, 9, 6, true},
        {"top", {9, 6}, 10, 4, CMD_TOP, 0, 0, 0, true},
        {"empty list", {0, 0}, 0, 4, CMD_BOTTOM, 0, 0, 0, true},
        {"a short list never scrolls", {2, 5}, 3, 4, CMD_DOWN, 0, 2, 0, true},
        {"no rows", {3, 2}, 10, 0, CMD_DOWN, 0, 4, 0, true},
        {"no motion", {3, 0}, 10, 4, CMD_PLAY, 0, 3, 0, false},
        {"a step down", {1, 0}, 10, 4, -1, 3, 4, 1, true},
        {"a step past the first", {1, 0}, 10, 4, -1, -3, 0, 0, true},
        {"a step past the last", {8, 6}, 10, 4, -1, 3, 9, 6, true},
        {"a top past the end comes back", {9, 9}, 10, 4, CMD_TOP, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct list_cursor cur = c.from;
        bool moved = true;
        if (c.id >= 0)
            moved = list_cursor_go(&cur, c.id, c.count, c.rows);
        else
            list_cursor_step(&cur, c.step, c.count);
        list_cursor_show(&cur, c.count, c.rows);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(cur.index, c.index);
        EXPECT_EQ(cur.top, c.top);
        EXPECT_EQ(list_cursor_at(&cur, c.count), c.count > 0 ? c.index : -1);
    }
    struct list_cursor at {
        5, 3
    };
    EXPECT_EQ(list_cursor_row(&at, 0, 10), -1) << "the title row";
    EXPECT_EQ(list_cursor_row(&at, 1, 10), 3);
    EXPECT_EQ(list_cursor_row(&at, 7, 10), 9);
    EXPECT_EQ(list_cursor_row(&at, 8, 10), -1) << "below the list";
    EXPECT_EQ(list_cursor_at(&at, 5), -1) << "past a list that shrank";
}

} // namespace
// A window that a smaller layout cut and a later one grew back before anything was drawn is drawn
// again in full, although nothing it lists has changed.
TEST(ListPanes, DrawnAgainAfterALayoutCutTheirWindows)
{
    Screen screen(10, 20, 8);
    Library lib(abc);
    tracks_shown_update();
    pane_sel = &pane_right;
    Screen::draw();
    std::vector<std::string> tags_drawn = Screen::rows(&pane_left);
    std::vector<std::string> tracks_drawn = Screen::rows(&pane_right);
    ASSERT_EQ(tracks_drawn[0].substr(0, 2), "a1");
    screen.layout(10, 20, 2);
    screen.layout(10, 20, 8);
    Screen::draw();
    EXPECT_EQ(Screen::rows(&pane_left), tags_drawn);
    EXPECT_EQ(Screen::rows(&pane_right), tracks_drawn);
    EXPECT_EQ(Screen::row_pair(&pane_right, 1), STYLE_ITEM_HOVER);
}

} // namespace vorl::test
