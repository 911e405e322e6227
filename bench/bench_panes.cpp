// SPDX-License-Identifier: GPL-2.0-or-later
// The list panes' cost per turn against the library's size: one Down key and the drawing of both
// list panes into a curses screen on /dev/null, with 100 and with 100,000 tracks in 100 tags; and
// marking or unmarking one tag on 100,000 tracks. The turn should cost what the screen shows.
//
// Then single keys as a user presses them, with 1,000 and 100,000 listed tracks in 100 tags and
// 1,000,000 in 1,000 tags: the cursor keys in both panes, Enter on a track, Tab on the empty
// search line (the first press, and the presses that cycle), Tab on a one-letter prefix, a search
// that finds nothing, Space marking and unmarking a tag, Space with match any and all on the first
// and the third mark, `set sort name` (and its first time), `filter` with three letters, and, over
// a real tree, start-up (with and without sort name) and `rescan` of the unchanged tree. Each
// press is timed alone, from the loop's dispatch of the key to the end of the frame that shows
// it, and reported as p50 and p95 over VORL_BENCH_PRESSES presses (default 200; a tenth of them,
// at least 3, for the cases that read the tree or sort every name at a million).
//
// Usage: bench_panes [benchmark flags] [RESULTS_DIR]; with RESULTS_DIR the key table goes to
// RESULTS_DIR/keys.md. Exit status 3 when a key misses its goal. VORL_BENCH_NAMES=utf8 runs it all
// with names utf8 in the C.UTF-8 locale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "history.h"
#include "state.h"

#include "collection.h"
#include "main.h"
#include "settings.h"
#include "measured.h"
#include "tempdir.h"
#include "player.h"
#include "query.h"
#include "rating.h"
#include "playnext.h"
#include "tag.h"
#include "track.h"
#include "util.h"

namespace vorl {
namespace {

// 100 tags up to 100,000 tracks; 1,000 tags of 1,000 tracks at a million.
int tags_for(int track_total)
{
    return track_total >= 1000000 ? 1000 : 100;
}

// Track names start with one of 26 words, so that a one-letter prefix matches a 26th of them.
constexpr const char* name_words[26] = {
    "alpha",   "bravo", "charlie", "delta",  "echo",     "foxtrot", "golf",   "hotel",  "india",
    "juliett", "kilo",  "lima",    "mike",   "november", "oscar",   "papa",   "quebec", "romeo",
    "sierra",  "tango", "uniform", "victor", "whiskey",  "xray",    "yankee", "zulu"};

const char* tree_for(int track_total);

// The library of track_total tracks, read from its tree by the loader as start-up reads it.
void library_make(int track_total)
{
    datadir = tree_for(track_total);
    tags_sel.prev = tags_sel.next = nullptr;
    tag_cursor.index = tag_cursor.top = track_cursor.index = track_cursor.top = 0;
    data_load();
    tracks_shown_update();
}

// An 80x24 screen laid out as the program lays it out, writing to /dev/null.
void screen_make(void)
{
    static FILE* out = fopen("/dev/null", "w");
    static FILE* in = fopen("/dev/null", "r");
    static SCREEN* screen = newterm("xterm-256color", out, in);
    if (screen == nullptr) {
        fprintf(stderr, "bench_panes: no xterm-256color terminal description\n");
        exit(1);
    }
    if (pane_left.win != nullptr)
        return;
    start_color();
    styles_init();
    panes_init();
    // As the program's start-up does: without them a setting such as sort would change its
    // value and leave the lists as they were, and the row would time nothing.
    settings_actions_register();
    win_ratio = 0.3f;
    resize();
}

// One turn as the main loop makes it with the track pane selected: the key, then both list panes
// drawn and the terminal updated. The cursor walks down and starts over at the end of the list.
void BM_Turn(benchmark::State& state)
{
    screen_make();
    library_make(static_cast<int>(state.range(0)));
    static struct player p;
    player = &p;
    p.track = tracks_shown[tracks_shown.size() / 2];
    pane_sel = &pane_right;
    for (auto _ : state) {
        if (track_cursor.index + 1 >= static_cast<int>(tracks_shown.size()))
            track_input(KEY_HOME);
        else
            track_input(KEY_DOWN);
        tag_vis(&pane_left, 0);
        wnoutrefresh(pane_left.win);
        track_vis(&pane_right, 1);
        wnoutrefresh(pane_right.win);
        doupdate();
    }
    player = nullptr;
    vorl::test::library_release();
}
BENCHMARK(BM_Turn)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Space on one tag of 100 with 100,000 tracks: marking narrows the track list to 1,000 tracks,
// unmarking lists all 100,000 again. Each is timed alone, the other step paused.
void mark_bench(benchmark::State& state, bool time_mark)
{
    screen_make();
    library_make(100000);
    pane_sel = &pane_left;
    tag_cursor.index = tag_count / 2;
    for (auto _ : state) {
        if (!time_mark)
            state.PauseTiming();
        tag_input(' '); // mark
        if (!time_mark)
            state.ResumeTiming();
        else
            state.PauseTiming();
        tag_input(' '); // unmark
        if (time_mark)
            state.ResumeTiming();
    }
    vorl::test::library_release();
}
void BM_Mark(benchmark::State& state)
{
    mark_bench(state, true);
}
void BM_Unmark(benchmark::State& state)
{
    mark_bench(state, false);
}
BENCHMARK(BM_Mark)->Unit(benchmark::kMillisecond);

// One pick of the track that plays next on a million tracks, as play-ahead makes it when the
// server moves on: from a listed track (every track listed), and from one that is not (a tag
// marked, the playing track in another). The first pick after a reading makes the library's
// table from records to indexes; it is made before the timing.
void BM_PlayNextPick(benchmark::State& state)
{
    bool listed = state.range(0) != 0;
    library_make(1000000);
    if (!listed) {
        tagrefs_add(&tags_sel, lib.tags[lib.tags.size() / 2]);
        tracks_shown_update();
    }
    const struct track* from = lib.tracks[listed ? lib.tracks.size() / 2 : 10];
    struct playnext_round round;
    playnext_pick(&view_shown, from, 0, &round);
    for (auto _ : state)
        benchmark::DoNotOptimize(playnext_pick(&view_shown, from, 0, &round));
    state.SetLabel(listed ? "playing track listed" : "playing track not listed");
    vorl::test::library_release();
}
BENCHMARK(BM_PlayNextPick)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unmark)->Unit(benchmark::kMillisecond);

// ---- single keys ----

using Clock = std::chrono::steady_clock;

// The frame the main loop draws after a key: every active pane, the separator, one update.
void frame(void)
{
    wrefresh(stdscr);
    for (struct pane* pane : panes) {
        if (pane->active) {
            pane->update(pane, pane == pane_sel);
            wnoutrefresh(pane->win);
        }
    }
    main_vis();
    doupdate();
}

// Hands c to the loop's dispatch and draws the frame; returns the seconds both took.
double press(wint_t c)
{
    auto t0 = Clock::now();
    main_dispatch(c);
    frame();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void keys_begin(int track_total)
{
    screen_make();
    library_make(track_total);
    history_init(&command_history);
    history_init(&search_history);
    history = &command_history;
    cmd_mode = IMODE_EXECUTE;
    static struct player p;
    p.state = PLAYER_STATE_PLAYING;
    p.volume = 50;
    p.timed = true;
    p.time_pos = 5;
    p.time_end = 200;
    p.track = tracks_shown[0];
    player = &p;
    pane_sel = &pane_right;
    frame();
}

// The search line open and holding text, with the cursor at its end and no Tab cycle running.
void search_line(const char* text)
{
    if (pane_sel != &pane_bot)
        press('/');
    press(23); // Ctrl-W: the line empties and any cycle ends
    for (const char* p = text; *p != '\0'; p++)
        press(static_cast<unsigned char>(*p));
}

void keys_end(void)
{
    search_line("");
    press(27);
    history_free(&command_history);
    history_free(&search_history);
    pane_sel = nullptr;
    player = nullptr;
    vorl::test::library_release();
}

// The nearest-rank percentile of the samples, in milliseconds.
double percentile_ms(std::vector<double> s, double p)
{
    if (s.empty())
        return 0;
    std::sort(s.begin(), s.end());
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(s.size())));
    return s[std::max<size_t>(rank, 1) - 1] * 1000.0;
}

// Times each press that step makes, after the untimed setup before it.
template <class Setup, class Step> void key_bench(benchmark::State& state, Setup setup, Step step)
{
    keys_begin(static_cast<int>(state.range(0)));
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        setup();
        double t = step();
        state.SetIterationTime(t);
        samples.push_back(t);
    }
    state.counters["p50_ms"] = percentile_ms(samples, 0.50);
    state.counters["p95_ms"] = percentile_ms(samples, 0.95);
    keys_end();
}

// The first Tab on the empty search line: every listed name matches.
void BM_KeyTabFirst(benchmark::State& state)
{
    key_bench(
        state, [] { search_line(""); }, [] { return press('\t'); });
}

// Tab again: the next of the matches the first Tab found.
void BM_KeyTabCycle(benchmark::State& state)
{
    bool started = false;
    key_bench(
        state,
        [&] {
            if (!started) {
                search_line("");
                press('\t');
                started = true;
            }
        },
        [] { return press('\t'); });
}

// Tab after one letter: a 26th of the listed names match.
void BM_KeyTabPrefix(benchmark::State& state)
{
    key_bench(
        state, [] { search_line("c"); }, [] { return press('\t'); });
}

// Enter on a search text that no name holds: the search goes through every listed track.
void BM_KeySearchMiss(benchmark::State& state)
{
    key_bench(
        state, [] { search_line("zzz"); }, [] { return press('\n'); });
}

// Space on a tag in the tag pane, marking it (mark) or unmarking it, the other step untimed.
void space_bench(benchmark::State& state, bool time_mark)
{
    bool marked = false;
    key_bench(
        state,
        [&] {
            pane_sel = &pane_left;
            tag_cursor.index = tag_count / 2;
            if (marked != !time_mark) {
                press(' ');
                marked = !marked;
            }
        },
        [&] {
            marked = !marked;
            return press(' ');
        });
}
void BM_KeySpaceMark(benchmark::State& state)
{
    space_bench(state, true);
}
void BM_KeySpaceUnmark(benchmark::State& state)
{
    space_bench(state, false);
}

// Runs a command line as typed: ':' and its characters untimed, Enter timed with its frame.
double command_press(const char* line)
{
    pane_sel = &pane_bot;
    cmd_mode = IMODE_EXECUTE;
    press(23);
    for (const char* p = line; *p != '\0'; p++)
        press(static_cast<unsigned char>(*p));
    return press('\n');
}

void set_untimed(const char* name, const char* value)
{
    bool ok;
    setting_set(name, value, &ok);
}

// Space on a tag with match all, making it the third of three marked tags; the unmark untimed.
void space_marks_bench(benchmark::State& state, const char* match, int marks);
void BM_KeySpaceAllOfThree(benchmark::State& state)
{
    space_marks_bench(state, "all", 3);
}

// `set sort name` after the natural order was made once (from disk order, untimed).
void BM_KeySortName(benchmark::State& state)
{
    key_bench(
        state,
        [] {
            set_untimed("sort", "disk");
            library_by_name();
        },
        [] { return command_press("set sort name"); });
    set_untimed("sort", "disk");
}

// The first `set sort name`: the natural order made from the names, then the lists rebuilt.
void BM_KeySortNameFirst(benchmark::State& state)
{
    key_bench(
        state,
        [] {
            set_untimed("sort", "disk");
            lib.by_name_made = false;
        },
        [] {
            double t = command_press("set sort name");
            // A row that times a command which did nothing would pass every goal.
            if (!lib.by_name_made) {
                fprintf(stderr, "bench_panes: set sort name left the lists unsorted\n");
                exit(1);
            }
            return t;
        });
    set_untimed("sort", "disk");
}

// `filter` with a three-letter text that a 26th of the names hold, from no filter (untimed).
void BM_KeyFilter(benchmark::State& state)
{
    key_bench(
        state, [] { command_press("filter"); }, [] { return command_press("filter cha"); });
    track_filter.clear();
}

// A character typed at the end of a command line of 100,000 characters (a paste); the line is
// made once, untimed, and the character taken back untimed after each press.
void BM_KeyLongLine(benchmark::State& state)
{
    key_bench(
        state,
        [] {
            pane_sel = &pane_bot;
            cmd_mode = IMODE_EXECUTE;
            press(0);
            struct inputln* line = command_history.cmd;
            if (line->len == 100001)
                inputln_del(line, 1);
            if (line->len != 100000) {
                inputln_del(line, line->cur);
                for (int i = 0; i < 100000; i++)
                    inputln_addch(line, static_cast<wchar_t>('a' + i % 26));
                press(0);
            }
        },
        [] { return press('x'); });
}

// A cursor key in the tag pane (tags) or the track pane. The cursor walks from the middle of the
// list as the key takes it, and goes back to the middle (untimed) when the key would no longer
// move it; Home and End start from the middle every time.
template <bool tags_pane, int key> void BM_KeyMove(benchmark::State& state)
{
    key_bench(
        state,
        [] {
            pane_sel = tags_pane ? &pane_left : &pane_right;
            int& index = tags_pane ? tag_cursor.index : track_cursor.index;
            int count = static_cast<int>(tags_pane ? tags_shown.size() : tracks_shown.size());
            int page = std::max((tags_pane ? pane_left.h : pane_right.h) - 1, 1);
            bool stuck = key == KEY_HOME || key == KEY_END || (key == KEY_UP && index == 0) ||
                         (key == KEY_DOWN && index >= count - 1) ||
                         (key == KEY_PPAGE && index < page) ||
                         (key == KEY_NPAGE && index >= count - page);
            if (stuck) {
                index = count / 2;
                frame();
            }
        },
        [] { return press(key); });
}

// Enter on a track in the track pane. The bench has no server: the press times the pane's
// handling, the player's checks of the path, the add that fails at once without a connection and
// its message, and the frame; not a server's round trip.
void BM_KeyEnterTrack(benchmark::State& state)
{
    key_bench(
        state,
        [] {
            pane_sel = &pane_right;
            track_cursor.index = static_cast<int>(tracks_shown.size()) / 3;
        },
        [] { return press('\n'); });
}

// Space on a tag under match (any or all), making it the first (marks: 1) or the third (marks: 3)
// marked tag; the unmark untimed.
void space_marks_bench(benchmark::State& state, const char* match, int marks)
{
    bool started = false;
    key_bench(
        state,
        [&] {
            if (!started) {
                set_untimed("match", match);
                pane_sel = &pane_left;
                if (marks == 3) {
                    for (int t : {tag_count / 4, tag_count / 3}) {
                        tag_cursor.index = t;
                        press(' ');
                    }
                }
                started = true;
            }
            pane_sel = &pane_left;
            tag_cursor.index = tag_count / 2;
            if (tagrefs_incl(&tags_sel, tags_shown[static_cast<size_t>(tag_cursor.index)]))
                press(' ');
        },
        [] { return press(' '); });
    set_untimed("match", "any");
}
void BM_KeySpaceAnyOfThree(benchmark::State& state)
{
    space_marks_bench(state, "any", 3);
}
void BM_KeySpaceAllOfOne(benchmark::State& state)
{
    space_marks_bench(state, "all", 1);
}

// Space (marking) or x (excluding) the tag in the middle, from neither (untimed), with counts on
// or off.
void toggle_bench(benchmark::State& state, wint_t key, bool counts)
{
    key_bench(
        state,
        [&] {
            set_untimed("counts", counts ? "on" : "off");
            pane_sel = &pane_left;
            tag_cursor.index = tag_count / 2;
            struct tag* tag = tags_shown[static_cast<size_t>(tag_cursor.index)];
            if (tagrefs_incl(&tags_sel, tag) || tagrefs_incl(&tags_excl, tag))
                press(key);
        },
        [&] { return press(key); });
    set_untimed("counts", "off");
}
void BM_KeySpaceMarkCounts(benchmark::State& state)
{
    toggle_bench(state, ' ', true);
}
void BM_KeyExclude(benchmark::State& state)
{
    toggle_bench(state, 'x', false);
}
void BM_KeyExcludeCounts(benchmark::State& state)
{
    toggle_bench(state, 'x', true);
}

// Space marking a query of five tags, `(A or B or C) and not D or E` over tags spread through the
// library, from unmarked (untimed), with counts on or off. The query's row is the first.
void query_bench(benchmark::State& state, bool counts)
{
    bool defined = false;
    key_bench(
        state,
        [&] {
            if (!defined) {
                auto name = [](int at) {
                    return std::string("\"") + lib.tags[static_cast<size_t>(at)]->fname + "\"";
                };
                int n = tag_count;
                std::string expr = "(" + name(n / 6) + " or " + name(n / 3) + " or " +
                                   name(n / 2) + ") and not " + name(2 * n / 3) + " or " +
                                   name(5 * n / 6);
                std::string error = query_define("five", expr);
                if (!error.empty()) {
                    fprintf(stderr, "bench_panes: %s\n", error.c_str());
                    exit(1);
                }
                tracks_shown_update();
                defined = true;
            }
            set_untimed("counts", counts ? "on" : "off");
            pane_sel = &pane_left;
            tag_cursor.index = 0;
            if (tagrefs_incl(&tags_sel, tags_shown[0]))
                press(' ');
        },
        [] { return press(' '); });
    while (tags_sel.next != nullptr)
        tagrefs_rm(&tags_sel, entry_of<tag_ref>(tags_sel.next)->tag);
    queries_clear();
    set_untimed("counts", "off");
}
// Space marking `rating>=8 and not TAG` over every song, each rated (or not) by its number.
void BM_KeySpaceRatingQuery(benchmark::State& state)
{
    bool defined = false;
    key_bench(
        state,
        [&] {
            if (!defined) {
                std::vector<int8_t> by_song(static_cast<size_t>(lib.song_count));
                for (size_t s = 0; s < by_song.size(); s++)
                    by_song[s] = static_cast<int8_t>(static_cast<int>(s * 7 % 12) - 1);
                ratings_put_all(std::move(by_song));
                std::string expr = std::string("rating>=8 and not \"") +
                                   lib.tags[static_cast<size_t>(tag_count / 2)]->fname + "\"";
                std::string error = query_define("best", expr);
                if (!error.empty()) {
                    fprintf(stderr, "bench_panes: %s\n", error.c_str());
                    exit(1);
                }
                tracks_shown_update();
                defined = true;
            }
            pane_sel = &pane_left;
            tag_cursor.index = 0;
            if (tagrefs_incl(&tags_sel, tags_shown[0]))
                press(' ');
        },
        [] { return press(' '); });
    while (tags_sel.next != nullptr)
        tagrefs_rm(&tags_sel, entry_of<tag_ref>(tags_sel.next)->tag);
    queries_clear();
    ratings_clear();
}
void BM_KeySpaceQuery(benchmark::State& state)
{
    query_bench(state, false);
}
void BM_KeySpaceQueryCounts(benchmark::State& state)
{
    query_bench(state, true);
}

// Trees on disk for the start-up and rescan figures, one per size, made once per run.
std::map<int, std::unique_ptr<vorl::test::TempDir>> trees;

const char* tree_for(int track_total)
{
    std::unique_ptr<vorl::test::TempDir>& dir = trees[track_total];
    if (dir == nullptr) {
        dir = std::make_unique<vorl::test::TempDir>();
        int tag_total = tags_for(track_total);
        int per_tag = track_total / tag_total;
        int n = 0;
        char buf[64];
        for (int t = 0; t < tag_total; t++) {
            snprintf(buf, sizeof buf, "tag%04d", t);
            std::string tagdir = *dir / buf;
            vorl::test::make_dirs(tagdir);
            for (int i = 0; i < per_tag; i++, n++) {
                snprintf(buf, sizeof buf, "/%s %06d.ogg", name_words[n % 26], n);
                int fd = open((tagdir + buf).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0) {
                    perror("bench_panes: cannot make the tree");
                    exit(1);
                }
                close(fd);
            }
        }
    }
    return dir->path().c_str();
}

// Start-up's share of the library: reading the tree, building the lists and the first frame, as
// init and the loop's first turn do; with sort name in force when name_order; with a kept history
// file of the largest size read first when kept.
void load_bench(benchmark::State& state, bool name_order, bool kept = false)
{
    screen_make();
    datadir = tree_for(static_cast<int>(state.range(0)));
    set_untimed("sort", name_order ? "name" : "disk");
    pane_sel = &pane_left;
    std::unique_ptr<vorl::test::TempDir> state_home;
    if (kept) {
        // Both histories full, each line 200 characters.
        state_home = std::make_unique<vorl::test::TempDir>();
        setenv("XDG_STATE_HOME", state_home->path().c_str(), 1);
        std::vector<struct state_item> items;
        for (const char* key : {"command", "search"}) {
            for (int i = 0; i < HISTORY_MAX - 1; i++)
                items.push_back({key, "filter " + std::to_string(i) + std::string(190, 'x')});
        }
        std::string why;
        if (!state_write("history", items, &why))
            state.SkipWithError(why.c_str());
    }
    std::vector<double> samples;
    for (auto _ : state) {
        vorl::test::library_release();
        tag_cursor.index = tag_cursor.top = track_cursor.index = track_cursor.top = 0;
        if (kept) {
            for (struct history* h : {&command_history, &search_history}) {
                if (h->query != nullptr)
                    history_free(h);
                history_init(h);
            }
        }
        auto t0 = Clock::now();
        if (kept)
            state_history_load();
        data_load();
        view_apply();
        frame();
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        samples.push_back(t);
    }
    state.counters["p50_ms"] = percentile_ms(samples, 0.50);
    state.counters["p95_ms"] = percentile_ms(samples, 0.95);
    vorl::test::library_release();
    set_untimed("sort", "disk");
    datadir = nullptr;
    if (kept) {
        unsetenv("XDG_STATE_HOME");
        history_free(&command_history);
        history_free(&search_history);
    }
}
void BM_KeyStartUp(benchmark::State& state)
{
    load_bench(state, false);
}
void BM_KeyStartUpKeptHistory(benchmark::State& state)
{
    load_bench(state, false, true);
}
void BM_KeyStartUpSortName(benchmark::State& state)
{
    load_bench(state, true);
}

// `rescan` of the unchanged tree, with the cursor on a track and a tag marked.
void BM_KeyRescan(benchmark::State& state)
{
    screen_make();
    datadir = tree_for(static_cast<int>(state.range(0)));
    data_load();
    history_init(&command_history);
    history_init(&search_history);
    history = &command_history;
    view_apply();
    pane_sel = &pane_left;
    tag_cursor.index = tag_count / 2;
    press(' ');
    track_cursor.index = static_cast<int>(tracks_shown.size()) / 2;
    frame();
    std::vector<double> samples;
    for (auto _ : state) {
        double t = command_press("rescan");
        state.SetIterationTime(t);
        samples.push_back(t);
    }
    state.counters["p50_ms"] = percentile_ms(samples, 0.50);
    state.counters["p95_ms"] = percentile_ms(samples, 0.95);
    press(27);
    history_free(&command_history);
    history_free(&search_history);
    pane_sel = nullptr;
    vorl::test::library_release();
    datadir = nullptr;
}

enum { GOAL_FAST = 0, GOAL_CONSTANT = 1, GOAL_STARTUP = 2, GOAL_STARTUP_SORT = 3, GOAL_NONE = 4 };
struct key_case {
    const char* name;
    void (*fn)(benchmark::State&);
    const char* label;
    int goal;  // GOAL_*: p95 under the size's limit (and, constant, within 2x of 1,000 tracks at
               // 100,000), within 1.5x of start-up, within 1.3x of start-up (1.5x at a million),
               // or a figure the others are measured against
    bool slow; // a press costs a read of the whole tree or a sort: fewer presses at a million
};
constexpr key_case key_cases[] = {
    {"BM_KeyTrackDown", BM_KeyMove<false, KEY_DOWN>, "Down in the track pane", GOAL_FAST, false},
    {"BM_KeyTrackUp", BM_KeyMove<false, KEY_UP>, "Up in the track pane", GOAL_FAST, false},
    {"BM_KeyTrackPageDown", BM_KeyMove<false, KEY_NPAGE>, "PgDn in the track pane", GOAL_FAST,
     false},
    {"BM_KeyTrackPageUp", BM_KeyMove<false, KEY_PPAGE>, "PgUp in the track pane", GOAL_FAST, false},
    {"BM_KeyTrackHome", BM_KeyMove<false, KEY_HOME>, "Home in the track pane", GOAL_FAST, false},
    {"BM_KeyTrackEnd", BM_KeyMove<false, KEY_END>, "End in the track pane", GOAL_FAST, false},
    {"BM_KeyTagDown", BM_KeyMove<true, KEY_DOWN>, "Down in the tag pane", GOAL_FAST, false},
    {"BM_KeyTagUp", BM_KeyMove<true, KEY_UP>, "Up in the tag pane", GOAL_FAST, false},
    {"BM_KeyTagPageDown", BM_KeyMove<true, KEY_NPAGE>, "PgDn in the tag pane", GOAL_FAST, false},
    {"BM_KeyTagPageUp", BM_KeyMove<true, KEY_PPAGE>, "PgUp in the tag pane", GOAL_FAST, false},
    {"BM_KeyTagHome", BM_KeyMove<true, KEY_HOME>, "Home in the tag pane", GOAL_FAST, false},
    {"BM_KeyTagEnd", BM_KeyMove<true, KEY_END>, "End in the tag pane", GOAL_FAST, false},
    {"BM_KeyEnterTrack", BM_KeyEnterTrack, "Enter on a track (no server: see above)", GOAL_FAST,
     false},
    {"BM_KeyTabFirst", BM_KeyTabFirst, "Tab on the empty search line, first press", GOAL_FAST,
     false},
    {"BM_KeyTabCycle", BM_KeyTabCycle, "Tab on the empty search line, cycling", GOAL_CONSTANT,
     false},
    {"BM_KeyTabPrefix", BM_KeyTabPrefix, "Tab on a one-letter prefix", GOAL_FAST, false},
    {"BM_KeySearchMiss", BM_KeySearchMiss, "Enter on a search that finds nothing", GOAL_FAST,
     false},
    {"BM_KeySpaceMark", BM_KeySpaceMark, "Space marking a tag", GOAL_CONSTANT, false},
    {"BM_KeySpaceUnmark", BM_KeySpaceUnmark, "Space unmarking the only marked tag", GOAL_CONSTANT,
     false},
    {"BM_KeySpaceAnyOfThree", BM_KeySpaceAnyOfThree, "Space marking a third tag with `match any`",
     GOAL_FAST, false},
    {"BM_KeySpaceAllOfOne", BM_KeySpaceAllOfOne, "Space marking a tag with `match all`", GOAL_FAST,
     false},
    {"BM_KeySpaceAllOfThree", BM_KeySpaceAllOfThree, "Space marking a third tag with `match all`",
     GOAL_FAST, false},
    {"BM_KeySpaceMarkCounts", BM_KeySpaceMarkCounts, "Space marking a tag with `counts on`",
     GOAL_FAST, false},
    {"BM_KeyExclude", BM_KeyExclude, "x excluding a tag", GOAL_FAST, false},
    {"BM_KeyExcludeCounts", BM_KeyExcludeCounts, "x excluding a tag with `counts on`", GOAL_FAST,
     false},
    {"BM_KeySpaceQuery", BM_KeySpaceQuery, "Space marking a query of five tags", GOAL_FAST, false},
    {"BM_KeySpaceQueryCounts", BM_KeySpaceQueryCounts,
     "Space marking a query of five tags with `counts on`", GOAL_FAST, false},
    {"BM_KeySpaceRatingQuery", BM_KeySpaceRatingQuery,
     "Space marking a query `rating>=8 and not TAG` (every song rated or not)", GOAL_FAST, false},
    {"BM_KeySortName", BM_KeySortName, "Enter on `set sort name`", GOAL_FAST, false},
    {"BM_KeyFilter", BM_KeyFilter, "Enter on `filter cha` (a three-letter text)", GOAL_FAST, false},
    {"BM_KeyLongLine", BM_KeyLongLine, "a character typed at the end of a 100,000-character command line",
     GOAL_FAST, false},
    {"BM_KeyStartUp", BM_KeyStartUp, "start-up: reading the tree, the lists and the first frame",
     GOAL_NONE, true},
    {"BM_KeyStartUpSortName", BM_KeyStartUpSortName, "start-up with `set sort name` in the rc",
     GOAL_STARTUP_SORT, true},
    {"BM_KeyStartUpKeptHistory", BM_KeyStartUpKeptHistory,
     "start-up with both kept histories full (`set history keep`)", GOAL_STARTUP, true},
    {"BM_KeySortNameFirst", BM_KeySortNameFirst, "Enter on the first `set sort name`", GOAL_STARTUP,
     true},
    {"BM_KeyRescan", BM_KeyRescan, "Enter on `rescan` of the unchanged tree", GOAL_STARTUP, true},
};
constexpr int key_sizes[] = {1000, 100000, 1000000};
constexpr int key_million = 1000000;
// The limit for a key's p95: a frame at 60 Hz at a million tracks, 20 ms below it.
double key_goal_ms(int size)
{
    return size >= key_million ? 16.0 : 20.0;
}
// The presses a slow case gets at a million tracks.
int slow_presses(int presses)
{
    return std::max(presses / 10, 3);
}

// Records each run's real time per iteration, to compare the sizes after the runs.
class Recorder : public benchmark::ConsoleReporter {
  public:
    Recorder() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> us;
    std::map<std::string, std::pair<double, double>> key_ms; // p50 and p95
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            us[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                       (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
            auto p50 = run.counters.find("p50_ms");
            auto p95 = run.counters.find("p95_ms");
            if (p50 != run.counters.end() && p95 != run.counters.end())
                key_ms[run.run_name.function_name + "/" + run.run_name.args] = {p50->second,
                                                                                p95->second};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace
} // namespace vorl

namespace vorl {
namespace {

std::string fmt_ms(double ms)
{
    char buf[32];
    snprintf(buf, sizeof buf, ms < 1 ? "%.3f" : "%.2f", ms);
    return buf;
}

// The key table in Markdown, with the goals checked; sets all_met.
std::string key_table(const Recorder& recorder, int presses, bool* all_met)
{
    std::ostringstream md;
    md << bench::measured_on() << ", "
       << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs; " << presses << " presses per key and size ("
       << slow_presses(presses)
       << " at 1,000,000 tracks for start-up, the first `set sort name` and `rescan`, each of "
          "which reads the whole tree or sorts every name), each timed alone (steady clock) from "
          "the key's dispatch to "
          "the end of the frame that shows it: both list panes, the bottom pane and the separator "
          "drawn and the terminal updated, as the main loop does, on an 80x24 curses screen "
          "writing to /dev/null. p50 and p95 are nearest-rank percentiles of those presses. The "
          "library has 100 tags up to 100,000 tracks and 1,000 tags of 1,000 tracks at "
          "1,000,000; the tag that Space marks holds 10, 1,000 and 1,000 tracks. Track names "
          "begin with one of 26 words, so the one-letter prefix matches a 26th of them. A cursor "
          "key walks from the middle of its list; Home and End start from the middle. Enter on a "
          "track times the pane's handling, the player's checks of the path and its add, which "
          "fails at once with no server (the bench has none), and the frame: not a server's "
          "round trip. A command row times Enter on the typed line. The `match` rows have two "
          "tags marked before Space marks the third, or none before it marks the first. The "
          "start-up rows read a tree of empty files laid out in the same way (warm page cache), "
          "build the lists and draw the first frame, as start-up does after connecting; "
          "`rescan` reads that tree again, unchanged, with a tag marked. The first `set sort "
          "name` makes the natural order, which later ones reuse.\n\n"
          "Rerun these alone: `cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release "
          "-DVORL_BENCH=ON && cmake --build build-bench -j8 && build-bench/bench/bench_panes "
          "--benchmark_filter=Key bench/results` (then `scripts/bench.sh --readme` for the "
          "README); `make bench` runs them with everything else.\n\n";
    md << "| key | 1,000 tracks p50 / p95 ms | 100,000 tracks p50 / p95 ms | 1,000,000 tracks "
          "p50 / p95 ms | goal | met |\n"
          "|---|---:|---:|---:|---|---|\n";
    *all_met = true;
    bool space_grew = false;
    auto figure = [&](const char* name, int size) -> const std::pair<double, double>* {
        auto it = recorder.key_ms.find(std::string(name) + "/" + std::to_string(size));
        return it != recorder.key_ms.end() ? &it->second : nullptr;
    };
    for (const key_case& k : key_cases) {
        const std::pair<double, double>* at[3];
        bool any = false;
        for (int i = 0; i < 3; i++) {
            at[i] = figure(k.name, key_sizes[i]);
            any = any || at[i] != nullptr;
        }
        if (!any)
            continue;
        // Each size that ran is judged; the ratios need both of their sizes.
        bool met = true;
        std::string goal = "p95 under 20 ms (16 ms at 1,000,000)";
        if (k.goal == GOAL_STARTUP || k.goal == GOAL_STARTUP_SORT) {
            // Against start-up at the same size, p95 against p95.
            // At a million, start-up with sort name has the first sort name's 1.5x.
            double limit = k.goal == GOAL_STARTUP ? 1.5 : 1.3;
            goal = "p95 within " + fmt_ms(limit) + "x of start-up" +
                   (limit < 1.5 ? ", 1.50x at 1,000,000" : "") + " (";
            std::string sep;
            for (int i = 0; i < 3; i++) {
                const std::pair<double, double>* base = figure("BM_KeyStartUp", key_sizes[i]);
                if (at[i] == nullptr)
                    continue;
                double size_limit = key_sizes[i] >= key_million ? 1.5 : limit;
                met = met && base != nullptr && at[i]->second <= size_limit * base->second;
                if (base != nullptr) {
                    goal += sep + fmt_ms(at[i]->second / base->second) + "x at " +
                            (i == 0 ? "1,000" : i == 1 ? "100,000" : "1,000,000");
                    sep = ", ";
                }
            }
            goal += ")";
        } else if (k.goal == GOAL_NONE) {
            goal = "the start-up the rows below are measured against";
        } else {
            for (int i = 0; i < 3; i++)
                met = met && (at[i] == nullptr || at[i]->second < key_goal_ms(key_sizes[i]));
            if (k.goal == GOAL_CONSTANT && at[0] != nullptr && at[1] != nullptr) {
                goal += ", within 2x of 1,000 tracks at 100,000 (" +
                        fmt_ms(at[1]->second / at[0]->second) + "x)";
                met = met && at[1]->second <= 2 * at[0]->second;
            }
        }
        *all_met = *all_met && met;
        bool space = k.fn == BM_KeySpaceUnmark;
        space_grew = space_grew || (space && at[0] != nullptr && at[1] != nullptr &&
                                    at[1]->second > 2 * at[0]->second);
        md << "| " << k.label;
        for (int i = 0; i < 3; i++)
            md << " | "
               << (at[i] != nullptr ? fmt_ms(at[i]->first) + " / " + fmt_ms(at[i]->second)
                                    : std::string("-"));
        md << " | " << goal << " | "
           << (k.goal == GOAL_NONE ? ""
               : met               ? "yes"
                                   : "**no**")
           << " |\n";
    }
    if (space_grew)
        md << "\nUnmarking the only marked tag lists every track of the library again, so its "
              "cost follows the library's size rather than the tag's.\n";
    return md.str();
}

} // namespace
} // namespace vorl

int main(int argc, char** argv)
{
    // Before any screen starts, as vorl chooses it.
    const char* names_env = getenv("VORL_BENCH_NAMES");
    if (names_env != nullptr && strcmp(names_env, "utf8") == 0) {
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr)
            return 1;
        vorl::names_mode = vorl::NAMES_UTF8;
    }
    benchmark::Initialize(&argc, argv);
    const char* presses_env = getenv("VORL_BENCH_PRESSES");
    int presses = presses_env != nullptr ? atoi(presses_env) : 200;
    if (presses < 1)
        presses = 1;
    for (const vorl::key_case& k : vorl::key_cases) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(k.name, k.fn);
        for (int n : vorl::key_sizes) {
            if (n < vorl::key_million || !k.slow)
                b->Arg(n);
        }
        b->Iterations(presses)->UseManualTime()->Unit(benchmark::kMillisecond);
        if (k.slow) {
            benchmark::RegisterBenchmark(k.name, k.fn)
                ->Arg(vorl::key_million)
                ->Iterations(vorl::slow_presses(presses))
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    vorl::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    auto small = recorder.us.find("BM_Turn/100");
    auto large = recorder.us.find("BM_Turn/100000");
    if (small != recorder.us.end() && large != recorder.us.end())
        printf("turn with 100,000 tracks / turn with 100 tracks: %.2fx (goal: at most 2x)\n",
               large->second / small->second);
    for (const char* name : {"BM_Mark", "BM_Unmark"}) {
        auto it = recorder.us.find(name);
        if (it != recorder.us.end())
            printf("%s, one tag on 100,000 tracks: %.2f ms (goal: well under 16 ms)\n", name + 3,
                   it->second / 1000.0);
    }
    bool all_met = true;
    if (!recorder.key_ms.empty()) {
        std::string table = vorl::key_table(recorder, presses, &all_met);
        fputs(("\n" + table).c_str(), stdout);
        if (argc > 1)
            std::ofstream(std::string(argv[1]) + "/keys.md") << table;
    }
    benchmark::Shutdown();
    endwin();
    return all_met ? 0 : 3;
}
