#include "playnext.h"

#include "main_data.h"

namespace vorl {

void playnext_round_reset(struct playnext_round* round, const struct track* playing)
{
    round->played.clear();
    if (playing != nullptr)
        round->played.insert(playing);
}

// A draw below n from the round's own generator (splitmix64): the same list and history give the
// same order, which keeps tests and reports repeatable.
static size_t draw(struct playnext_round* round, size_t n)
{
    uint64_t z = (round->seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>((z ^ (z >> 31)) % n);
}

static struct track* shuffled(const std::vector<struct track*>& listed, const struct track* from,
                              int modes, struct playnext_round* round)
{
    std::vector<struct track*> left;
    for (struct track* t : listed) {
        if (round->played.count(t) == 0)
            left.push_back(t);
    }
    if (left.empty()) {
        if (!(modes & PLAYNEXT_REPEAT))
            return nullptr;
        // A new round; the track that just played does not open it when another can.
        round->played.clear();
        for (struct track* t : listed) {
            if (t != from || listed.size() == 1)
                left.push_back(t);
        }
    }
    struct track* t = left[draw(round, left.size())];
    round->played.insert(t);
    return t;
}

// The index in listed of the first listed track after from's place in the library, or -1.
static long after_place(const std::vector<struct track*>& listed, const struct track* from)
{
    std::unordered_set<const struct track*> in_list(listed.begin(), listed.end());
    for (struct link* l = from->link.next; l != nullptr; l = l->next) {
        const struct track* t = entry_of<struct track>(l);
        if (in_list.count(t) == 0)
            continue;
        for (size_t i = 0; i < listed.size(); i++) {
            if (listed[i] == t)
                return static_cast<long>(i);
        }
    }
    return -1;
}

struct track* playnext_pick(const std::vector<struct track*>& listed, const struct track* from,
                            int modes, struct playnext_round* round)
{
    if (listed.empty())
        return nullptr;
    if (modes & PLAYNEXT_SHUFFLE)
        return shuffled(listed, from, modes, round);
    long next = 0;
    if (from != nullptr) {
        next = -1;
        for (size_t i = 0; i < listed.size() && next < 0; i++) {
            if (listed[i] == from)
                next = static_cast<long>(i) + 1;
        }
        if (next < 0)
            next = after_place(listed, from);
        if (next < 0 || next == static_cast<long>(listed.size())) {
            if (!(modes & PLAYNEXT_REPEAT))
                return nullptr;
            next = 0;
        }
    }
    struct track* t = listed[static_cast<size_t>(next)];
    round->played.insert(t);
    return t;
}

} // namespace vorl
