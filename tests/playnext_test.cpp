// Which listed track follows the playing one: in order, repeating, shuffled in rounds, and after a
// track that is no longer listed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "panes_fixture.h"
#include "playnext.h"

namespace vorl::test {
namespace {

// The library a1 a2 a3 b1 b2 in two tags.
class PlayNext : public testing::Test {
  protected:
    Library lib{{{"a", {"a1", "a2", "a3"}}, {"b", {"b1", "b2"}}}};
    std::vector<struct track*> all;
    struct playnext_round round;

    void SetUp() override
    {
        for (int i = 0; i < 5; i++)
            all.push_back(Library::track_at(i));
    }
    std::string name(const struct track* t)
    {
        return t != nullptr ? t->name : "-";
    }
};

TEST_F(PlayNext, InOrderRepeatingAndAfterAnUnlistedTrack)
{
    // a2 and b1 listed: the marks changed while a1 or a3 played.
    std::vector<struct track*> some = {all[1], all[3]};
    static constexpr struct {
        int listed; // 0: all, 1: some
        int from;   // index in the library, -1: from the start
        int modes;
        const char* want;
    } cases[] = {
        {0, -1, 0, "a1"},
        {0, 0, 0, "a2"},
        {0, 2, 0, "b1"},
        {0, 4, 0, "-"},
        {0, 4, PLAYNEXT_REPEAT, "a1"},
        {1, 0, 0, "a2"}, // a1 is no longer listed: the first listed after its place
        {1, 2, 0, "b1"},
        {1, 4, 0, "-"},
        {1, 4, PLAYNEXT_REPEAT, "a2"},
        {1, 3, PLAYNEXT_REPEAT, "a2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.listed << " " << c.from << " " << c.modes);
        const struct track* from = c.from >= 0 ? all[static_cast<size_t>(c.from)] : nullptr;
        EXPECT_EQ(name(playnext_pick(c.listed == 0 ? all : some, from, c.modes, &round)), c.want);
    }
    std::vector<struct track*> none;
    EXPECT_EQ(playnext_pick(none, all[0], PLAYNEXT_REPEAT, &round), nullptr);
}

TEST_F(PlayNext, ShufflePlaysEachListedTrackOncePerRound)
{
    playnext_round_reset(&round, all[0]);
    std::set<std::string> played = {"a1"};
    const struct track* t = all[0];
    for (int i = 0; i < 4; i++) {
        t = playnext_pick(all, t, PLAYNEXT_SHUFFLE, &round);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(played.insert(t->name).second) << t->name << " played twice in a round";
    }
    EXPECT_EQ(playnext_pick(all, t, PLAYNEXT_SHUFFLE, &round), nullptr) << "the round is over";

    // With repeat a new round begins, and not with the track that just played.
    const struct track* last = t;
    t = playnext_pick(all, last, PLAYNEXT_SHUFFLE | PLAYNEXT_REPEAT, &round);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t, last);
    std::vector<struct track*> one = {all[2]};
    playnext_round_reset(&round, all[2]);
    EXPECT_EQ(playnext_pick(one, all[2], PLAYNEXT_SHUFFLE | PLAYNEXT_REPEAT, &round), all[2]);
}

} // namespace
} // namespace vorl::test
