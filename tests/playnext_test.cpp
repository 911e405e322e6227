// SPDX-License-Identifier: GPL-2.0-or-later
// Which listed track follows the playing one: in order, repeating, shuffled in rounds, and after a
// track that is no longer listed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "panes_fixture.h"
#include "playnext.h"
#include "settings.h"

namespace vorl::test {
namespace {

// The library a1 a2x a3 b1x b2 in two tags; the filter x lists a2x and b1x.
class PlayNext : public testing::Test {
  protected:
    Library lib{{{"a", {"a1", "a2x", "a3"}}, {"b", {"b1x", "b2"}}}};
    std::vector<struct track*> all;
    struct playnext_round round;

    void SetUp() override
    {
        for (int i = 0; i < 5; i++)
            all.push_back(Library::track_at(i));
    }
    void TearDown() override
    {
        track_filter.clear();
    }
    // Lists every track, or only those holding x.
    struct view* listed(bool some)
    {
        track_filter = some ? "x" : "";
        tracks_shown_update();
        return &view_shown;
    }
    std::string name(const struct track* t)
    {
        return t != nullptr ? t->name : "-";
    }
};

TEST_F(PlayNext, InOrderRepeatingAndAfterAnUnlistedTrack)
{
    // a2x and b1x listed: the filter changed while a1 or a3 played.
    static constexpr struct {
        int listed; // 0: all, 1: some
        int from;   // index in the library, -1: from the start
        int modes;
        const char* want;
    } cases[] = {
        {0, -1, 0, "a1"},
        {0, 0, 0, "a2x"},
        {0, 2, 0, "b1x"},
        {0, 4, 0, "-"},
        {0, 4, PLAYNEXT_REPEAT, "a1"},
        {1, 0, 0, "a2x"}, // a1 is no longer listed: the first listed after its place
        {1, 2, 0, "b1x"},
        {1, 4, 0, "-"},
        {1, 4, PLAYNEXT_REPEAT, "a2x"},
        {1, 3, PLAYNEXT_REPEAT, "a2x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.listed << " " << c.from << " " << c.modes);
        const struct track* from = c.from >= 0 ? all[static_cast<size_t>(c.from)] : nullptr;
        EXPECT_EQ(name(playnext_pick(listed(c.listed == 1), from, c.modes, &round)), c.want);
    }
    track_filter = "nothing holds this";
    tracks_shown_update();
    EXPECT_EQ(playnext_pick(&view_shown, all[0], PLAYNEXT_REPEAT, &round), nullptr);
}

// In natural order the list and the library's order part: after a track that is not listed, the
// first listed one after its place in the library plays, wherever the list has it.
TEST(PlayNextByName, AfterAnUnlistedTrackTheLibrarysOrderDecides)
{
    Library lib{{{"b", {"b2", "b1x"}}, {"a", {"a3", "a2x", "a1"}}}};
    bool ok;
    setting_set("sort", "name", &ok);
    struct playnext_round round;
    static constexpr struct {
        const char* filter;
        int from; // index in the library (b2 b1x a3 a2x a1)
        int modes;
        const char* want;
    } cases[] = {
        {"", 4, 0, "a2x"},   // listed a1 a2x a3 b1x b2: the next listed
        {"", 0, 0, "-"},     // b2 ends the list
        {"", 0, PLAYNEXT_REPEAT, "a1"},
        {"x", 2, 0, "a2x"},  // listed a2x b1x; a3 is followed by a2x in the library
        {"x", 0, 0, "b1x"},  // b2 by b1x
        {"x", 4, 0, "-"},    // nothing follows a1 in the library
        {"x", 4, PLAYNEXT_REPEAT, "a2x"},
        {"x", 3, 0, "b1x"},  // a2x listed: the next listed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter << " " << c.from << " " << c.modes);
        track_filter = c.filter;
        tracks_shown_update();
        struct track* t = playnext_pick(&view_shown, Library::track_at(c.from), c.modes, &round);
        EXPECT_EQ(std::string(t != nullptr ? t->name : "-"), c.want);
    }
    track_filter.clear();
    settings_reset();
}

TEST_F(PlayNext, ShufflePlaysEachListedTrackOncePerRound)
{
    struct view* v = listed(false);
    playnext_round_reset(&round, v, all[0]);
    std::set<std::string> played = {"a1"};
    const struct track* t = all[0];
    for (int i = 0; i < 4; i++) {
        t = playnext_pick(v, t, PLAYNEXT_SHUFFLE, &round);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(played.insert(t->name).second) << t->name << " played twice in a round";
    }
    EXPECT_EQ(playnext_pick(v, t, PLAYNEXT_SHUFFLE, &round), nullptr) << "the round is over";

    // With repeat a new round begins, and not with the track that just played.
    const struct track* last = t;
    for (int r = 0; r < 20; r++) {
        t = playnext_pick(v, last, PLAYNEXT_SHUFFLE | PLAYNEXT_REPEAT, &round);
        ASSERT_NE(t, nullptr);
        EXPECT_NE(t, last);
        // Round out the round, so that the next pick opens another.
        for (int i = 0; i < 4; i++)
            last = playnext_pick(v, t, PLAYNEXT_SHUFFLE | PLAYNEXT_REPEAT, &round);
    }
    track_filter = "a2";
    tracks_shown_update();
    playnext_round_reset(&round, &view_shown, all[1]);
    EXPECT_EQ(playnext_pick(&view_shown, all[1], PLAYNEXT_SHUFFLE | PLAYNEXT_REPEAT, &round),
              all[1]);
}

} // namespace
} // namespace vorl::test
