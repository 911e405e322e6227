// SPDX-License-Identifier: GPL-2.0-or-later
// Looking for typed text in names: the needle, the match, and the parts a long scan is cut into.
#include "names.h"

#include <algorithm>
#include <cstring>

#include "util.h"

namespace vorl {

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void name_needle_set(struct name_needle* needle, const std::string& text)
{
    needle->lower.clear();
    needle->folded.clear();
    needle->in_none = false;
    if (names_mode == NAMES_UTF8) {
        needle->folded.assign(text.size(), L'\0');
        needle->folded.resize(
            text_fold_into(text.c_str(), needle->folded.data(), needle->folded.size()));
        return;
    }
    needle->lower = text;
    for (char& c : needle->lower)
        c = ascii_lower(c);
    needle->in_none = needle->lower.find('\0') != std::string::npos;
}

// The first byte in [p, end) that is a or b, or beyond ASCII when high; end when there is none.
#if defined(VORL_SCAN_SSE2)
// Sixteen bytes at a time while sixteen are left; the last few through a copy, so that nothing
// past end is read.
static const char* byte_find(const char* p, const char* end, char a, char b, bool high)
{
    __m128i va = _mm_set1_epi8(a);
    __m128i vb = _mm_set1_epi8(b);
    auto hits = [&](__m128i v) {
        __m128i eq = _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
        return high ? mask | static_cast<unsigned>(_mm_movemask_epi8(v)) : mask;
    };
    for (; end - p >= 16; p += 16) {
        unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
    size_t left = static_cast<size_t>(end - p);
    if (left == 0)
        return end;
    alignas(16) char tail[16] = {};
    memcpy(tail, p, left);
    unsigned mask = hits(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))) &
                    ((1u << left) - 1);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
}

#else
static const char* byte_find(const char* p, const char* end, char a, char b, bool high)
{
    while (p < end && *p != a && *p != b && !(high && static_cast<unsigned char>(*p) >= 0x80))
        p++;
    return p;
}

#endif

// Where a name's search may look: up to end (a bounded name), or up to its terminator with
// reads the arena's blocks allow (end null).
static inline const char* look(const char* p, const char* end, char a, char b, bool high)
{
    if (end != nullptr)
        return byte_find(p, end, a, b, high);
    return names_detail::byte_find_in_arena(p, a, b, high);
}

// name_needle_in with name bounded by end, or in the arena when end is null.
static bool needle_in(const struct name_needle* needle, const char* name, const char* end)
{
    if (names_mode == NAMES_UTF8) {
        const std::wstring& folded = needle->folded;
        if (folded.empty())
            return true;
        // The text can begin only at a byte that folds to its first character or at one beyond
        // ASCII (a character of several bytes may fold to an ASCII letter). Such a byte is where a
        // character begins, since the bytes before it are ASCII: the match is looked for from it.
        wchar_t c = folded[0];
        char first = c > 0 && c < 0x80 ? static_cast<char>(c) : '\0';
        char first_upper =
            first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
        const char* p = look(name, end, first, first_upper, true);
        return *p != '\0' && text_has_folded(p, folded.data(), folded.size());
    }
    return names_detail::ascii_in(needle, name, [end](const char* p, char a, char b) {
        return look(p, end, a, b, false);
    });
}

bool name_needle_in(const struct name_needle* needle, const char* name)
{
    return needle_in(needle, name, name + strlen(name));
}

bool name_needle_in_utf8(const struct name_needle* needle, const char* name)
{
    return needle_in(needle, name, nullptr);
}

bool name_contains(const char* name, const std::string& text)
{
    struct name_needle needle;
    name_needle_set(&needle, text);
    return name_needle_in(&needle, name);
}

// Below this many names a walk takes a millisecond or two, and threads would not pay for
// themselves.
static constexpr size_t part_min = size_t{1} << 17;
static constexpr size_t parts_max = 4;

void names_parts_run(size_t from, size_t to, size_t align,
                     const std::function<void(size_t, size_t)>& run)
{
    size_t n = to - from;
    size_t count = std::min({n / part_min, parts_max, parallel_workers()});
    if (count <= 1) {
        run(from, to);
        return;
    }
    run_parallel(count, count, [&](size_t k) {
        size_t a = k == 0 ? from : (from + k * n / count) & ~(align - 1);
        size_t b = k + 1 == count ? to : (from + (k + 1) * n / count) & ~(align - 1);
        run(a, b);
    });
}

} // namespace vorl
