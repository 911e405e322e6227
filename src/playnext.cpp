// SPDX-License-Identifier: GPL-2.0-or-later
// The pick of the track that plays next, from the view's positions.
#include "playnext.h"

namespace vorl {

// The list position at index j of the round's permutation.
static size_t perm_at(const struct playnext_round* round, size_t j)
{
    auto found = round->at.find(j);
    return found != round->at.end() ? found->second : j;
}

// The permutation index of list position p.
static size_t perm_where(const struct playnext_round* round, size_t p)
{
    auto found = round->where.find(p);
    return found != round->where.end() ? found->second : p;
}

static void perm_swap(struct playnext_round* round, size_t i, size_t j)
{
    size_t pi = perm_at(round, i), pj = perm_at(round, j);
    round->at[i] = pj;
    round->at[j] = pi;
    round->where[pj] = i;
    round->where[pi] = j;
}

static void round_clear(struct playnext_round* round, const struct view* v)
{
    round->generation = v->generation;
    round->drawn = 0;
    round->at.clear();
    round->where.clear();
}

// Marks list position p played, unless it has.
static void round_mark(struct playnext_round* round, const struct view* v, size_t p)
{
    if (round->generation != v->generation)
        round_clear(round, v);
    size_t j = perm_where(round, p);
    if (j < round->drawn)
        return;
    perm_swap(round, j, round->drawn);
    round->drawn++;
}

void playnext_round_reset(struct playnext_round* round, struct view* v,
                          const struct track* playing)
{
    round_clear(round, v);
    long p = view_find(v, playing);
    if (p >= 0)
        round_mark(round, v, static_cast<size_t>(p));
}

bool playnext_round_left(struct playnext_round* round, struct view* v, const struct track* t)
{
    long p = view_find(v, t);
    if (p < 0)
        return false;
    return round->generation != v->generation ||
           perm_where(round, static_cast<size_t>(p)) >= round->drawn;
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

static struct track* shuffled(struct view* v, const struct track* from, int modes,
                              struct playnext_round* round)
{
    size_t n = v->tracks.size();
    if (round->generation != v->generation)
        round_clear(round, v);
    size_t p;
    if (round->drawn < n) {
        p = perm_at(round, round->drawn + draw(round, n - round->drawn));
    } else {
        if (!(modes & PLAYNEXT_REPEAT))
            return nullptr;
        // A new round; the track that just played does not open it when another can.
        round_clear(round, v);
        long f = view_find(v, from);
        if (f >= 0 && n > 1) {
            p = draw(round, n - 1);
            p += p >= static_cast<size_t>(f);
        } else {
            p = draw(round, n);
        }
    }
    round_mark(round, v, p);
    return v->tracks[p];
}

struct track* playnext_pick(struct view* v, const struct track* from, int modes,
                            struct playnext_round* round)
{
    size_t n = v->tracks.size();
    if (n == 0)
        return nullptr;
    if (modes & PLAYNEXT_SHUFFLE)
        return shuffled(v, from, modes, round);
    long next = 0;
    if (from != nullptr) {
        long i = library_track_at(from);
        next = -1;
        if (i >= 0) {
            long p = view_place(v, static_cast<size_t>(i));
            next = p >= 0 ? p + 1 : view_place_after(v, static_cast<size_t>(i));
        }
        if (next < 0 || next == static_cast<long>(n)) {
            if (!(modes & PLAYNEXT_REPEAT))
                return nullptr;
            next = 0;
        }
    }
    round_mark(round, v, static_cast<size_t>(next));
    return v->tracks[static_cast<size_t>(next)];
}

} // namespace vorl
