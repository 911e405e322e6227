// SPDX-License-Identifier: GPL-2.0-or-later
// names: looking for typed text in display names. A needle is the text made ready once (lower case
// with names ascii, folded with names utf8); name_needle_in says whether a name holds it, reading
// no byte outside the name and its terminator. The scans look through many records' names at once,
// on several threads for a long range, over the library's records, whose names lie in the arena;
// a record is anything with a `name` field, so this module
// knows no record type. Owns nothing between calls; never touches the library, the screen or the
// server.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#if defined(__SSE2__) && !defined(VORL_PORTABLE_SCAN)
#include <emmintrin.h>
#define VORL_SCAN_SSE2 1
#endif

#include "util.h"

namespace vorl {

// Text made ready, once, to be looked for in many names: name_needle_in(needle, name) is
// name_contains(name, text).
struct name_needle {
    std::string lower;    // names ascii: the text in ASCII lower case
    bool in_none = false; // names ascii: the text holds a zero byte, which ends every name
    std::wstring folded;  // names utf8: the text folded with char_fold
};
void name_needle_set(struct name_needle* needle, const std::string& text);
bool name_needle_in(const struct name_needle* needle, const char* name);
namespace names_detail {
// The first byte from p on that is a or b, or beyond ASCII when high, or the name's terminating
// zero, for a name in the arena: sixteen bytes at a time, read from 16-byte boundaries. The
// arena's blocks begin and end on page boundaries, so each such read stays within the block that
// holds the name, though it may take bytes of the neighbouring pieces, which are ignored. Inline,
// since a scan calls it for every name.
inline const char* byte_find_in_arena(const char* p, char a, char b, bool high)
{
#if defined(VORL_SCAN_SSE2)
    size_t off = reinterpret_cast<uintptr_t>(p) & 15;
    const __m128i* at = reinterpret_cast<const __m128i*>(p - off);
    __m128i va = _mm_set1_epi8(a);
    __m128i vb = _mm_set1_epi8(b);
    __m128i zero = _mm_setzero_si128();
    auto hits = [&](__m128i v) {
        __m128i eq = _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb));
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(eq, _mm_cmpeq_epi8(v, zero))));
        return high ? mask | static_cast<unsigned>(_mm_movemask_epi8(v)) : mask;
    };
    unsigned mask = hits(_mm_load_si128(at)) >> off;
    if (mask != 0)
        return p + __builtin_ctz(mask);
    for (;;) {
        at++;
        mask = hits(_mm_load_si128(at));
        if (mask != 0)
            return reinterpret_cast<const char*>(at) + __builtin_ctz(mask);
    }
#else
    while (*p != '\0' && *p != a && *p != b && !(high && static_cast<unsigned char>(*p) >= 0x80))
        p++;
    return p;
#endif
}
// Whether name holds the needle's text with names ascii, ASCII case ignored; find(p, a, b) is the
// first byte from p on that is a, b or the name's terminator.
template <class Find>
inline bool ascii_in(const struct name_needle* needle, const char* name, Find find)
{
    const std::string& lower = needle->lower;
    size_t m = lower.size();
    if (m == 0)
        return true;
    if (needle->in_none)
        return false;
    // Most bytes of a name are not the text's first letter in either case: those cost one look.
    char first = lower[0];
    char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (const char* p = find(name, first, first_upper); *p != '\0';
         p = find(p + 1, first, first_upper)) {
        // The name's terminating zero differs from every byte of the text and ends the loop.
        size_t j = 1;
        while (j < m && (p[j] >= 'A' && p[j] <= 'Z' ? p[j] - 'A' + 'a' : p[j]) == lower[j])
            j++;
        if (j == m)
            return true;
    }
    return false;
}
} // namespace names_detail

// name_needle_in_arena under names utf8.
bool name_needle_in_utf8(const struct name_needle* needle, const char* name);

// The same for a name that arena_alloc's memory holds (every record the loader makes, and its
// strings): faster, reading whole 16-byte blocks of the arena around the name.
inline bool name_needle_in_arena(const struct name_needle* needle, const char* name)
{
    if (names_mode == NAMES_UTF8)
        return name_needle_in_utf8(needle, name);
    return names_detail::ascii_in(needle, name, [](const char* p, char a, char b) {
        return names_detail::byte_find_in_arena(p, a, b, false);
    });
}
// Whether name holds text ignoring case: ASCII case with names ascii, the locale's beyond ASCII
// with names utf8 (text matched against the name as shown); an empty text is in every name.
bool name_contains(const char* name, const std::string& text);

// Runs run over parts of [from, to) that together cover it, each cut at a multiple of align (a
// power of two), several at once when the range is long: a walk over a million records waits on
// the memory, and several walks at once get more of it.
void names_parts_run(size_t from, size_t to, size_t align,
                     const std::function<void(size_t, size_t)>& run);

// For a walk that reads the names of list[0..n) in turn, at i: asks the memory for the record
// further on, and for the name of a nearer one whose record it asked for before. A million records
// do not fit in the caches, and waiting for each in turn costs more than the walk itself.
template <class Record> inline void name_prefetch(Record* const* list, size_t n, size_t i)
{
    constexpr size_t ahead = 8;
    if (i + 2 * ahead < n)
        __builtin_prefetch(list[i + 2 * ahead]);
    if (i + ahead < n)
        __builtin_prefetch(list[i + ahead]->name);
}

// The same for a walk over list[order[p]] (list[p] when order is null) for p up to to.
template <class Record>
inline void name_prefetch_in(Record* const* list, const int* order, size_t p, size_t to)
{
    constexpr size_t ahead = 16;
    auto index = [order](size_t q) { return order != nullptr ? static_cast<size_t>(order[q]) : q; };
    if (p + 2 * ahead < to)
        __builtin_prefetch(list[index(p + 2 * ahead)]);
    if (p + ahead < to)
        __builtin_prefetch(list[index(p + ahead)]->name);
}

// The first i in [from, to) whose record's name holds needle, or to: the records are
// list[order[i]], or list[i] when order is null, and their names lie in the arena (the library's
// records). A long range is looked through in parts.
template <class Record>
size_t names_find(Record* const* list, const int* order, size_t from, size_t to,
                  const struct name_needle* needle)
{
    // The first match found so far; a part stops once it is before the part's end.
    std::atomic<size_t> first(to);
    names_parts_run(from, to, 1, [&](size_t a, size_t b) {
        for (size_t p = a; p < b; p++) {
            if ((p & 1023) == 0 && first.load(std::memory_order_relaxed) < b)
                return;
            name_prefetch_in(list, order, p, b);
            size_t i = order != nullptr ? static_cast<size_t>(order[p]) : p;
            if (name_needle_in_arena(needle, list[i]->name)) {
                size_t seen = first.load();
                while (p < seen && !first.compare_exchange_weak(seen, p)) {
                }
                return;
            }
        }
    });
    return first.load();
}

// Bit i % 64 of (*bits)[i / 64] set when the name of record i (as names_find reads it) holds
// needle, for i in [0, n); in parts as names_find does.
template <class Record>
void names_match(Record* const* list, const int* order, size_t n, const struct name_needle* needle,
                 std::vector<uint64_t>* bits)
{
    bits->assign((n + 63) / 64, 0);
    uint64_t* words = bits->data();
    // Parts cut at multiples of 64, so that each writes words of its own.
    names_parts_run(0, n, 64, [&](size_t a, size_t b) {
        for (size_t p = a; p < b; p++) {
            name_prefetch_in(list, order, p, b);
            size_t i = order != nullptr ? static_cast<size_t>(order[p]) : p;
            if (name_needle_in_arena(needle, list[i]->name))
                words[p / 64] |= uint64_t{1} << (p % 64);
        }
    });
}

} // namespace vorl
