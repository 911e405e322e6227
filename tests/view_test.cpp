// SPDX-License-Identifier: GPL-2.0-or-later
// Songs under several tags, any or all of the marked tags, symbolic links, natural order, the filter
// and reading the collection again: real trees, loaded by the loader, listed by the view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <grp.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "collection.h"
#include "main.h"
#include "settings.h"
#include "tempdir.h"
#include "viewfields.h"

namespace vorl {
namespace {

// Runs a line as typed; 1 when it succeeded, its report in *report.
int run_line(const std::string& line, std::string* report)
{
    struct cmd_result r = cmd_exec(line);
    *report = std::move(r.msg);
    return r.ok ? 1 : 0;
}

using Names = std::vector<std::string>;

// Tree entries: "d:path" a directory, "f:path" a file (its contents its path, so that no two are
// alike), "h:path>target" a hard link, "l:path>target" a symbolic link, "p:path" a named pipe.
void build(const std::string& root, const Names& entries)
{
    test::make_dirs(root);
    for (const std::string& e : entries) {
        std::string path = root + "/" + e.substr(2);
        size_t gt = path.find('>');
        std::string from = path.substr(0, gt);
        std::string to = gt == std::string::npos ? "" : path.substr(gt + 1);
        int rc = 0;
        switch (e[0]) {
        case 'd':
            test::make_dirs(path);
            break;
        case 'f':
            test::write_file(path, path);
            break;
        case 'h':
            rc = ::link((root + "/" + e.substr(2).substr(e.substr(2).find('>') + 1)).c_str(),
                      from.c_str());
            break;
        case 'l':
            rc = symlink(e.substr(2).substr(e.substr(2).find('>') + 1).c_str(), from.c_str());
            break;
        case 'p':
            rc = mkfifo(path.c_str(), 0644);
            break;
        }
        ASSERT_EQ(rc, 0) << e;
    }
}

// Sets a setting for the test and back to its default afterwards, without its action.
void set(const char* name, const char* value)
{
    bool ok;
    int loaded = library_loaded;
    library_loaded = false; // only links acts, by reading again; the tests read when they want
    setting_set(name, value, &ok);
    library_loaded = loaded;
    ASSERT_TRUE(ok) << name << " " << value;
}

class View : public testing::Test {
  protected:
    test::TempDir tmp;
    std::string root;

    void SetUp() override
    {
        test::library_release();
        settings_reset();
        settings_actions_register();
        track_filter.clear();
        tag_cursor.index = track_cursor.index = 0;
        root = tmp / "lib";
    }
    void TearDown() override
    {
        test::library_release();
        settings_reset();
        track_filter.clear();
        datadir = nullptr;
    }

    void load(const Names& tree)
    {
        build(root, tree);
        datadir = root.c_str();
        data_load();
        tracks_shown_update();
    }
    // Marks exactly the tags named (by directory name), in that order, and excludes exactly the
    // tags excluded names.
    void mark(const Names& names, const Names& excluded = {})
    {
        for (struct link* head : {&tags_sel, &tags_excl}) {
            while (head->next != nullptr)
                tagrefs_rm(head, entry_of<tag_ref>(head->next)->tag);
        }
        for (const Names* list : {&names, &excluded}) {
            for (const std::string& n : *list) {
                bool found = false;
                for (struct tag* t : lib.tags) {
                    if (n == t->fname) {
                        tagrefs_add(list == &names ? &tags_sel : &tags_excl, t);
                        found = true;
                    }
                }
                EXPECT_TRUE(found) << n;
            }
        }
        tracks_shown_update();
    }
    // The listed tracks as "tag/file".
    static Names shown()
    {
        Names out;
        for (struct track* t : tracks_shown) {
            std::string p = t->fpath;
            size_t last = p.rfind('/');
            size_t before = p.rfind('/', last - 1);
            out.push_back(p.substr(before + 1));
        }
        return out;
    }
    static Names tag_names()
    {
        Names out;
        for (struct tag* t : tags_shown)
            out.emplace_back(t->fname);
        return out;
    }
    // The track listed as "tag/file", or null.
    static struct track* listed(const std::string& path)
    {
        for (struct track* t : tracks_shown) {
            std::string p = t->fpath;
            if (p.size() >= path.size() && p.compare(p.size() - path.size(), path.size(), path) == 0)
                return t;
        }
        return nullptr;
    }
};

// Jazz/a and Evening/a-link are one file; Rock/a and Jazz/a share a name and nothing else;
// Evening/twice and Evening/twice2 are one file under one tag.
const Names shared_tree = {"d:Jazz",           "d:Evening",        "d:Rock",
                           "f:Jazz/a",         "f:Jazz/c",         "f:Rock/a",
                           "h:Evening/a-link>Jazz/a",              "f:Evening/b",
                           "f:Evening/twice",  "h:Evening/twice2>Evening/twice"};

TEST_F(View, HardLinksAreOneSongAndTheSameNameIsNot)
{
    set("sort", "name");
    load(shared_tree);
    EXPECT_EQ(shown(), (Names{"Evening/a-link", "Evening/b", "Evening/twice", "Evening/twice2",
                              "Jazz/a", "Jazz/c", "Rock/a"}))
        << "with no tag marked every path is listed";
    EXPECT_EQ(lib.song_count, 5);

    mark({"Jazz", "Evening"});
    EXPECT_EQ(shown(), (Names{"Evening/a-link", "Evening/b", "Evening/twice", "Jazz/c"}))
        << "each song once, at its first path under a marked tag";
    mark({"Jazz", "Rock"});
    EXPECT_EQ(shown(), (Names{"Jazz/a", "Jazz/c", "Rock/a"})) << "same name, not the same file";
    mark({"Evening"});
    EXPECT_EQ(shown(), (Names{"Evening/a-link", "Evening/b", "Evening/twice"}));

    // A song with two paths under one tag is under that tag once, in whatever order the tags are
    // marked.
    set("match", "all");
    for (const Names& marks : {Names{"Evening", "Jazz"}, Names{"Jazz", "Evening"}}) {
        mark(marks);
        EXPECT_EQ(shown(), (Names{"Evening/a-link"})) << "only the song under both";
    }
    mark({"Evening", "Rock"});
    EXPECT_EQ(shown(), Names{});
}

TEST_F(View, ExcludedTagsLeaveTheirSongsOutWhateverTheMarks)
{
    set("sort", "name");
    load(shared_tree);
    struct {
        Names marks, excluded;
        const char* match;
        const char* filter;
        Names want;
    } const cases[] = {
        // Only excluded tags: every path less the songs under them, also at other paths.
        {{}, {"Jazz"}, "any", "", {"Evening/b", "Evening/twice", "Evening/twice2", "Rock/a"}},
        {{}, {"Evening", "Rock"}, "any", "", {"Jazz/c"}},
        {{}, {"Rock"}, "any", "a", {"Evening/a-link", "Jazz/a"}},
        // A song under a marked and an excluded tag is left out.
        {{"Evening"}, {"Jazz"}, "any", "", {"Evening/b", "Evening/twice"}},
        {{"Jazz", "Rock"}, {"Evening"}, "any", "", {"Jazz/c", "Rock/a"}},
        {{"Jazz", "Evening"}, {"Rock"}, "all", "", {"Evening/a-link"}},
        {{"Jazz", "Evening"}, {"Jazz"}, "any", "", {"Evening/b", "Evening/twice"}},
        {{"Jazz"}, {"Evening", "Rock"}, "all", "", {"Jazz/c"}},
        {{}, {"Evening", "Jazz", "Rock"}, "any", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.marks) + " not " +
                     testing::PrintToString(c.excluded) + " " + c.match);
        set("match", c.match);
        track_filter = c.filter;
        mark(c.marks, c.excluded);
        EXPECT_EQ(shown(), c.want);
    }
}

// The counts by tag name, in the listed tags' order.
std::vector<std::pair<std::string, int>> counts_shown()
{
    std::vector<std::pair<std::string, int>> out;
    EXPECT_EQ(view_shown.counts.size(), tags_shown.size());
    for (size_t i = 0; i < tags_shown.size() && i < view_shown.counts.size(); i++)
        out.emplace_back(tags_shown[i]->fname, view_shown.counts[i]);
    return out;
}

TEST_F(View, CountsAreTheListedSongsEachTagHoldsCountedByHand)
{
    using Counts = std::vector<std::pair<std::string, int>>;
    set("sort", "name");
    set("counts", "on");
    load(shared_tree);
    struct {
        Names marks, excluded;
        const char* filter;
        Counts want;
    } const cases[] = {
        // Evening holds a-link, b and twice (two paths, one song); Jazz a and c; Rock its own a.
        {{}, {}, "", {{"Evening", 3}, {"Jazz", 2}, {"Rock", 1}}},
        {{"Jazz"}, {}, "", {{"Evening", 1}, {"Jazz", 2}, {"Rock", 0}}},
        {{}, {"Jazz"}, "", {{"Evening", 2}, {"Jazz", 0}, {"Rock", 1}}},
        {{}, {}, "twice", {{"Evening", 1}, {"Jazz", 0}, {"Rock", 0}}},
        {{"Evening", "Rock"}, {}, "", {{"Evening", 3}, {"Jazz", 1}, {"Rock", 1}}},
        {{"Rock"}, {"Evening"}, "a", {{"Evening", 0}, {"Jazz", 0}, {"Rock", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.marks) + " not " +
                     testing::PrintToString(c.excluded) + " " + c.filter);
        track_filter = c.filter;
        mark(c.marks, c.excluded);
        EXPECT_EQ(counts_shown(), c.want);
    }

    // Another song under Rock and Jazz, one gone from Evening: the counts follow the new reading.
    track_filter.clear();
    mark({});
    ASSERT_EQ(::link((root + "/Jazz/c").c_str(), (root + "/Rock/d").c_str()), 0);
    ASSERT_EQ(unlink((root + "/Evening/b").c_str()), 0);
    bool ok;
    view_rescan(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(counts_shown(), (Counts{{"Evening", 2}, {"Jazz", 2}, {"Rock", 2}}));
    mark({"Rock"});
    EXPECT_EQ(counts_shown(), (Counts{{"Evening", 0}, {"Jazz", 1}, {"Rock", 2}}));

    set("counts", "off");
    tracks_shown_update();
    EXPECT_TRUE(view_shown.counts.empty()) << "nothing is counted while counts is off";
}

// Ambient holds a1, p1 (also under Piano) and v1 (also under Vocal); "Late Night" holds a1 again.
const Names query_tree = {"d:Ambient",  "d:Piano",  "d:Vocal", "d:Late Night", "f:Ambient/a1",
                          "f:Piano/p1", "h:Ambient/p1>Piano/p1", "f:Vocal/v1",
                          "h:Ambient/v1>Vocal/v1", "f:Piano/p2", "f:Vocal/v2",
                          "h:Late Night/a1>Ambient/a1"};

// The query's row in the listed tags.
struct tag* query_row(const std::string& name)
{
    struct query* q = query_named(name);
    EXPECT_NE(q, nullptr) << name;
    return q != nullptr ? &q->row : nullptr;
}

TEST_F(View, QueriesCombineTagsWithPrecedenceParenthesesAndQuotes)
{
    set("sort", "name");
    load(query_tree);
    struct {
        const char* expr;
        Names want;
    } const cases[] = {
        {"(Ambient or Piano) and not Vocal", {"Ambient/a1", "Ambient/p1", "Piano/p2"}},
        // not, then and, then or.
        {"Ambient or Piano and not Vocal", {"Ambient/a1", "Ambient/p1", "Ambient/v1", "Piano/p2"}},
        // Each song once, at its first path in the order in force.
        {"not Vocal and Piano", {"Ambient/p1", "Piano/p2"}},
        {"not (Vocal or Piano)", {"Ambient/a1"}},
        {"not not Vocal", {"Ambient/v1", "Vocal/v2"}},
        {"\"Late Night\" or Vocal", {"Ambient/a1", "Ambient/v1", "Vocal/v2"}},
        {"Vocal and Piano", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_TRUE(cmd_exec(std::string("query q = ") + c.expr).ok);
        mark({});
        tagrefs_add(&tags_sel, query_row("q"));
        tracks_shown_update();
        EXPECT_EQ(shown(), c.want);
    }
    EXPECT_EQ(tag_names(), (Names{"q", "Ambient", "Late Night", "Piano", "Vocal"}))
        << "the queries at the top";
    EXPECT_EQ(query_lines(), (Names{"query q = Vocal and Piano"}));
}

TEST_F(View, MarkedExcludedAndCombinedQueriesAndTheirCounts)
{
    set("sort", "name");
    set("counts", "on");
    load(query_tree);
    ASSERT_TRUE(cmd_exec("query focus = (Ambient or Piano) and not Vocal").ok);
    ASSERT_TRUE(cmd_exec("query voices = Vocal").ok);
    struct tag* focus = query_row("focus");
    struct tag* voices = query_row("voices");
    auto apply = [this](std::vector<struct tag*> marks, std::vector<struct tag*> excluded) {
        mark({});
        for (struct tag* t : marks)
            tagrefs_add(&tags_sel, t);
        for (struct tag* t : excluded)
            tagrefs_add(&tags_excl, t);
        tracks_shown_update();
    };
    apply({focus, voices}, {});
    EXPECT_EQ(shown(), (Names{"Ambient/a1", "Ambient/p1", "Ambient/v1", "Piano/p2", "Vocal/v2"}));
    // The counts: focus, voices, then Ambient, Late Night, Piano, Vocal.
    EXPECT_EQ(view_shown.counts, (std::vector<int>{3, 2, 3, 1, 2, 2}));
    set("match", "all");
    apply({focus, voices}, {});
    EXPECT_EQ(shown(), Names{});
    apply({focus, view_tag_named("Piano")}, {}); // with a tag: under both
    EXPECT_EQ(shown(), (Names{"Ambient/p1", "Piano/p2"}));
    set("match", "any");
    apply({}, {focus});
    EXPECT_EQ(shown(), (Names{"Ambient/v1", "Vocal/v1", "Vocal/v2"})) << "every path less focus";
    EXPECT_EQ(view_shown.counts, (std::vector<int>{0, 2, 1, 0, 0, 2}));
    apply({voices}, {focus});
    EXPECT_EQ(shown(), (Names{"Ambient/v1", "Vocal/v2"}));

    // A tag the query names goes: the query lists nothing, and the rescan says so.
    apply({focus}, {});
    for (const char* f : {"Vocal/v1", "Vocal/v2", "Ambient/v1"})
        ASSERT_EQ(unlink((root + "/" + f).c_str()), 0);
    ASSERT_EQ(rmdir((root + "/Vocal").c_str()), 0);
    bool ok;
    std::string report = view_rescan(&ok);
    EXPECT_EQ(report, "Rescanned: 3 tags, 5 tracks; query focus lists nothing: tag Vocal is gone; "
                      "query voices lists nothing: tag Vocal is gone");
    EXPECT_EQ(shown(), Names{});
    EXPECT_TRUE(cmd_exec("unquery voices").ok);
    EXPECT_EQ(tag_names(), (Names{"focus", "Ambient", "Late Night", "Piano"}));
    EXPECT_EQ(cmd_exec("unquery voices").msg, "Unknown query: voices");
}

TEST_F(View, QueryErrorsNameTheColumnAndRecursionIsRefused)
{
    load(query_tree);
    struct {
        const char* line;
        const char* msg;
    } const cases[] = {
        {"query q = (Ambient or", "query q: expected a tag at column 12"},
        {"query q = (Ambient or Piano", "query q: expected ) at column 18"},
        {"query q = Ambient Piano", "query q: expected and, or or the end at column 9"},
        {"query q = Ambient and", "query q: expected a tag at column 12"},
        {"query q =", "query q: expected a tag at column 1"},
        {"query q = and Piano", "query q: expected a tag at column 1"},
        {"query q = Ambient or \"Late", "query q: unclosed quote at column 12"},
        {"query q = Jazz or Piano", "Unknown tag: Jazz"},
        {"query Piano = Ambient", "Bad query name: Piano (a tag's)"},
        {"query a b = Ambient", "Bad query name: a b"},
        {"query nope", "Unknown query: nope"},
    };
    for (const auto& c : cases) {
        struct cmd_result r = cmd_exec(c.line);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_EQ(r.msg, c.msg) << c.line;
    }
    EXPECT_EQ(cmd_exec("query").msg, "No queries");
    EXPECT_TRUE(queries.empty()) << "an error defines nothing";

    ASSERT_TRUE(cmd_exec("query a = Ambient").ok);
    ASSERT_TRUE(cmd_exec("query b = a or Piano").ok);
    EXPECT_EQ(cmd_exec("query a = b").msg, "query a would refer to itself through b");
    EXPECT_EQ(cmd_exec("query a = not a").msg, "query a would refer to itself through a");
    EXPECT_EQ(cmd_exec("query a").msg, "query a = Ambient") << "the refused line changed nothing";
    EXPECT_EQ(cmd_exec("query").msg, "a = Ambient; b = a or Piano");
    EXPECT_EQ(query_lines(), (Names{"query a = Ambient", "query b = a or Piano"}));
}

TEST_F(View, ListingOrderWithoutSortAndMarksFollowTheDisk)
{
    load(shared_tree);
    // In disk order the first path of the shared song is whichever tag the listing gives first.
    bool evening_first = false;
    for (struct tag* t : lib.tags) {
        if (std::string(t->fname) == "Evening" || std::string(t->fname) == "Jazz") {
            evening_first = std::string(t->fname) == "Evening";
            break;
        }
    }
    mark({"Jazz", "Evening"});
    EXPECT_NE(listed(evening_first ? "Evening/a-link" : "Jazz/a"), nullptr);
    EXPECT_EQ(listed(evening_first ? "Jazz/a" : "Evening/a-link"), nullptr);
    EXPECT_EQ(tracks_shown.size(), 4u);
    for (size_t i = 1; i < tracks_shown.size(); i++) {
        auto pos = [](struct track* t) {
            return std::find(lib.tracks.begin(), lib.tracks.end(), t) - lib.tracks.begin();
        };
        EXPECT_LT(pos(tracks_shown[i - 1]), pos(tracks_shown[i])) << "library order";
    }
}

TEST_F(View, AnyOrAllOfOneTwoAndThreeMarkedTags)
{
    // s1 under A, B and C; s2 under A and B; s3 under A; s4 under B and C; s5 under C; x in A and
    // in B are different files of one name.
    set("sort", "name");
    load({"d:A", "d:B", "d:C", "f:A/s1", "h:B/s1>A/s1", "h:C/s1>A/s1", "f:A/s2", "h:B/s2>A/s2",
          "f:A/s3", "f:B/s4", "h:C/s4>B/s4", "f:C/s5", "f:A/x", "f:B/x"});
    struct {
        Names marks;
        const char* match;
        Names want;
    } const cases[] = {
        {{"A"}, "any", {"A/s1", "A/s2", "A/s3", "A/x"}},
        {{"A"}, "all", {"A/s1", "A/s2", "A/s3", "A/x"}},
        {{"A", "B"}, "any", {"A/s1", "A/s2", "A/s3", "A/x", "B/s4", "B/x"}},
        {{"A", "B"}, "all", {"A/s1", "A/s2"}},
        {{"B", "C"}, "all", {"B/s1", "B/s4"}},
        {{"A", "C"}, "all", {"A/s1"}},
        {{"C", "A", "B"}, "any", {"A/s1", "A/s2", "A/s3", "A/x", "B/s4", "B/x", "C/s5"}},
        {{"C", "A", "B"}, "all", {"A/s1"}},
    };
    // In disk order the tags and their files come as the listing gives them, and so does which
    // path of a shared song is listed: the songs are compared by file name.
    auto files = [](Names paths) {
        for (std::string& p : paths)
            p = p.substr(p.find('/') + 1);
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.marks) + " " + c.match);
        set("match", c.match);
        set("sort", "disk");
        mark(c.marks);
        EXPECT_EQ(files(shown()), files(c.want)) << "disk order";
        set("sort", "name");
        mark(c.marks);
        EXPECT_EQ(shown(), c.want);
        std::string title = std::string(c.match) == "all"
                                ? "Tracks (all of " + std::to_string(c.marks.size()) +
                                      (c.marks.size() == 1 ? " tag)" : " tags)")
                                : "Tracks";
        EXPECT_EQ(tracks_title(), title);
    }
    mark({});
    EXPECT_EQ(tracks_title(), "Tracks") << "the rule shows only with marks";
    EXPECT_EQ(tracks_shown.size(), 11u) << "every path again";
}

TEST_F(View, SymbolicLinksOfEveryKindWithLinksOnAndOff)
{
    const Names tree = {
        "d:Rock",
        "f:Rock/a",
        "l:Rock/to-file>a",               // a link to a file of the same tag
        "l:Rock/to-other>../Jazz/j",      // to a file of another tag
        "l:Rock/to-dir>../Jazz",          // to a directory: no track
        "l:Rock/dangling>missing",        // to nothing
        "l:Rock/loop1>loop2",             // a loop of two
        "l:Rock/loop2>loop1",             //
        "l:Rock/self>self",               // a loop of one
        "p:Rock/pipe",                    // not a file
        "l:Rock/to-pipe>pipe",            // to anything else
        "l:Rock/to-null>/dev/null",       //
        "d:Jazz",
        "f:Jazz/j",
        "l:Linked>Rock",                  // a link to a tag directory is a tag
        "l:Up>.",                         // to the data directory: a tag of its (no) files
        "l:top-file>Jazz/j",              // a link to a file in the data directory: no tag
        "l:top-dangling>nowhere",         //
        "l:top-loop>top-loop",            //
        "l:top-null>/dev/null",           //
    };
    set("sort", "name");
    load(tree);
    EXPECT_EQ(tag_names(), (Names{"Jazz", "Rock"})) << "links off: links are no tags";
    EXPECT_EQ(shown(), (Names{"Jazz/j", "Rock/a"})) << "links off: links are no tracks";

    set("links", "on");
    bool ok;
    EXPECT_EQ(view_rescan(&ok), "Rescanned: 4 tags, 8 tracks");
    EXPECT_TRUE(ok);
    EXPECT_EQ(tag_names(), (Names{"Jazz", "Linked", "Rock", "Up"}));
    EXPECT_EQ(shown(), (Names{"Jazz/j", "Linked/a", "Linked/to-file", "Linked/to-other", "Rock/a",
                              "Rock/to-file", "Rock/to-other", "Up/top-file"}))
        << "the data directory as a tag holds the one link to a file there";
    // The path sent is the link's own; its identity the file it leads to.
    struct track* t = listed("Rock/to-file");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->fpath), root + "/Rock/to-file");
    mark({"Rock"});
    EXPECT_EQ(shown(), (Names{"Rock/a", "Rock/to-other"})) << "a and to-file are one song";
    mark({"Jazz", "Linked"});
    set("match", "all");
    tracks_shown_update();
    EXPECT_EQ(shown(), (Names{"Jazz/j"})) << "to-other is j, under Linked too";

    set("links", "off");
    EXPECT_EQ(view_rescan(&ok), "Rescanned: 2 tags, 2 tracks");
    EXPECT_EQ(tag_names(), (Names{"Jazz", "Rock"}));
    EXPECT_EQ(list_len(&tags_sel), 1) << "Linked is gone from the marks, Jazz stays";
}

TEST_F(View, NaturalOrderOfNames)
{
    // In order, as the rule defines it.
    const Names order = {"0",
                         "00",
                         "1",
                         "01 b",
                         "2 x",
                         "010 x",
                         "10 x",
                         "99999999999999999999 a",
                         "100000000000000000000 a",
                         "a",
                         "a1",
                         "a2",
                         "a10",
                         "a-",
                         "a_",
                         "Apple",
                         "apple",
                         "B",
                         "b1",
                         "x[",
                         "xZ",
                         "z",
                         "\xc3\xa9"};
    for (size_t i = 0; i < order.size(); i++) {
        for (size_t j = 0; j < order.size(); j++) {
            int c = natural_cmp(order[i].c_str(), order[j].c_str());
            EXPECT_EQ(c < 0, i < j) << order[i] << " vs " << order[j];
            EXPECT_EQ(c == 0, i == j) << order[i] << " vs " << order[j];
        }
    }

    // The loader's order for tags and for each tag's tracks, from a tree made in shuffled order.
    Names tree = {"d:T10", "d:t2", "d:T1"};
    Names shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::string& n : shuffled)
        tree.push_back("f:t2/" + n);
    load(tree);
    struct track* on = listed("t2/a10");
    ASSERT_NE(on, nullptr);
    track_cursor.index = static_cast<int>(std::find(tracks_shown.begin(), tracks_shown.end(), on) -
                                          tracks_shown.begin());
    Names tags_now = tag_names();
    tag_cursor.index =
        static_cast<int>(std::find(tags_now.begin(), tags_now.end(), "T10") - tags_now.begin());
    struct tag* tag_on = tags_shown[static_cast<size_t>(tag_cursor.index)];

    bool ok;
    setting_set("sort", "name", &ok);
    EXPECT_EQ(tag_names(), (Names{"T1", "t2", "T10"}));
    Names want;
    for (const std::string& n : order)
        want.push_back("t2/" + n);
    EXPECT_EQ(shown(), want);
    EXPECT_EQ(tracks_shown[static_cast<size_t>(track_cursor.index)], on)
        << "the cursor keeps its track";
    EXPECT_EQ(tags_shown[static_cast<size_t>(tag_cursor.index)], tag_on) << "and its tag";
    setting_set("sort", "disk", &ok);
    EXPECT_EQ(tracks_shown[static_cast<size_t>(track_cursor.index)], on);
    EXPECT_EQ(tags_shown[static_cast<size_t>(tag_cursor.index)], tag_on);
}

TEST_F(View, FilterNarrowsWithTheMarksAndShowsInTheTitle)
{
    set("sort", "name");
    load({"d:A", "d:B", "f:A/Solo one", "f:A/two", "h:B/solo-link>A/Solo one", "f:B/SOLO three",
          "f:B/four"});
    std::string report;
    EXPECT_EQ(run_line("filter so", &report), 1);
    EXPECT_EQ(report, "");
    EXPECT_EQ(shown(), (Names{"A/Solo one", "B/SOLO three", "B/solo-link"})) << "any case";
    EXPECT_EQ(tracks_title(), "Tracks (filter: so)");
    mark({"A", "B"});
    EXPECT_EQ(shown(), (Names{"A/Solo one", "B/SOLO three"}));
    set("match", "all");
    tracks_shown_update();
    EXPECT_EQ(shown(), (Names{"A/Solo one"}));
    EXPECT_EQ(tracks_title(), "Tracks (all of 2 tags, filter: so)");
    EXPECT_EQ(run_line("filter   o  ", &report), 1);
    EXPECT_EQ(tracks_title(), "Tracks (all of 2 tags, filter: o)");
    EXPECT_EQ(run_line("filter", &report), 1);
    EXPECT_EQ(tracks_title(), "Tracks (all of 2 tags)");
    EXPECT_EQ(shown(), (Names{"A/Solo one"}));
    EXPECT_EQ(run_line("filter zzz", &report), 1);
    EXPECT_TRUE(tracks_shown.empty());
    EXPECT_EQ(track_cursor.index, 0);
}

TEST_F(View, RescanKeepsRecordsMarksAndCursorWhereTheyStillExist)
{
    set("sort", "name");
    load({"d:A", "d:B", "d:C", "f:A/1", "f:A/2", "f:A/3", "f:B/1", "f:C/1"});
    mark({"A", "C"});
    struct track* a2 = listed("A/2");
    struct track* a3 = listed("A/3");
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(a3, nullptr);
    track_cursor.index = 1; // A/2
    std::string report;
    EXPECT_EQ(run_line("rescan", &report), 1);
    EXPECT_EQ(report, "Rescanned: 3 tags, 5 tracks");
    EXPECT_EQ(listed("A/2"), a2) << "an unchanged tree keeps every record";
    EXPECT_EQ(track_cursor.index, 1);
    EXPECT_EQ(run_line("rescan now", &report), 0);
    EXPECT_EQ(report, "Usage: rescan");

    // Add a track and a tag, remove a track, rename a marked tag, while the cursor is on A/2.
    test::write_file(root + "/A/0");
    test::write_file(root + "/D/1");
    ASSERT_EQ(unlink((root + "/A/3").c_str()), 0);
    ASSERT_EQ(rename((root + "/C").c_str(), (root + "/E").c_str()), 0);
    EXPECT_EQ(run_line("rescan", &report), 1);
    EXPECT_EQ(report, "Rescanned: 4 tags, 6 tracks");
    EXPECT_EQ(tag_names(), (Names{"A", "B", "D", "E"}));
    EXPECT_EQ(shown(), (Names{"A/0", "A/1", "A/2"})) << "C's mark went with its name";
    EXPECT_EQ(tracks_shown[static_cast<size_t>(track_cursor.index)], a2) << "the cursor keeps A/2";
    // A record that went stays whole for whoever holds it (the player may be playing it).
    EXPECT_EQ(std::string(a3->fpath), root + "/A/3");
    EXPECT_EQ(std::string(a3->name), "3");

    // The cursor's track goes: the cursor stays in the list.
    ASSERT_EQ(unlink((root + "/A/2").c_str()), 0);
    EXPECT_EQ(run_line("rescan", &report), 1);
    EXPECT_EQ(shown(), (Names{"A/0", "A/1"}));
    EXPECT_EQ(track_cursor.index, 1);

    // The data directory gone: nothing changes, and the run goes on.
    std::string moved = tmp / "moved";
    ASSERT_EQ(rename(root.c_str(), moved.c_str()), 0);
    EXPECT_EQ(run_line("rescan", &report), 0);
    EXPECT_EQ(report, "Rescan failed: cannot read " + root);
    EXPECT_EQ(shown(), (Names{"A/0", "A/1"}));
    ASSERT_EQ(rename(moved.c_str(), root.c_str()), 0);
}

// As root, permission bits do not stop opendir: the reading runs as nobody, in a child.
TEST_F(View, RescanLeavesOutAndCountsUnreadableDirectories)
{
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    load({"d:A", "d:B", "d:C", "f:A/1", "f:B/1", "f:C/1"});
    mark({"A", "B"});
    ASSERT_EQ(chmod((root + "/A").c_str(), 0), 0);
    auto child = [&] {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            perror("cannot become nobody");
            exit(3);
        }
        prctl(PR_SET_DUMPABLE, 1); // LeakSanitizer's tracer needs it after the change of user
        std::string report;
        int ok = run_line("rescan", &report);
        fprintf(stderr, "%d %s; %zu listed, %d marked", ok, report.c_str(), tracks_shown.size(),
                list_len(&tags_sel));
        exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0),
                testing::Eq("1 Rescanned: 2 tags, 2 tracks, 1 directory unreadable; 1 listed, 1 "
                            "marked"));
    ASSERT_EQ(chmod((root + "/A").c_str(), 0755), 0);
}

// A track not read yet shows a filter on the columns by its name: the one scan of the names
// gives each filter the tracks that asking each track by that rule gives.
bool name_shows(const struct track* t, const wchar_t* needle, size_t n)
{
    return t->details == nullptr && text_has_folded(t->name, needle, n);
}

TEST_F(View, UnreadTracksMatchedByOneNameScanAsEachByItself)
{
    load({"d:Pop", "d:Rock", "f:Pop/Alpha Beta", "f:Pop/alphabet", "f:Pop/ALPHA", "f:Pop/gamma",
          "f:Rock/\xc3\x89t\xc3\xa9 \xc3\xa0 Paris", "f:Rock/ete", "f:Rock/Beta Alpha",
          "f:Rock/x"});
    for (const char* filter : {"alpha", "ALPHA", "beta", "a b", "\xc3\xa9t\xc3\xa9", "\xc3\x89", "x",
                               "zzz", "e"}) {
        std::vector<Names> got;
        for (int unread : {VIEW_UNREAD_ASK, VIEW_UNREAD_NAME}) {
            struct view_refine_query q;
            q.shows = name_shows;
            q.unread = unread;
            q.filter = filter;
            std::vector<struct track*> out;
            std::vector<int> out_lib;
            view_refine(lib.tracks, nullptr, q, &out, &out_lib);
            Names names;
            for (size_t k = 0; k < out.size(); k++) {
                EXPECT_EQ(lib.tracks[static_cast<size_t>(out_lib[k])], out[k]);
                names.emplace_back(out[k]->fname);
            }
            got.push_back(names);
        }
        EXPECT_EQ(got[0], got[1]) << filter;
    }
}

} // namespace
} // namespace vorl
