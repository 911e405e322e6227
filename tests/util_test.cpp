// SPDX-License-Identifier: GPL-2.0-or-later
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (declared here: GCC ships no header for it).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include "assertion.h"
#include "main_track.h"
#include "names.h"
#include "util.h"

namespace vorl {

namespace {

struct Free {
    void operator()(char* p) const
    {
        free(p);
    }
};
using Str = std::unique_ptr<char, Free>;

// The exact size requested for a heap block, where the allocator can tell (under AddressSanitizer);
// the plain allocator rounds sizes up, so there only the contents can be checked.
std::optional<size_t> requested_size(const void* p)
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_allocated_size(p);
#else
    (void)p;
    return std::nullopt;
#endif
}

void expect_size(const char* p, size_t n)
{
    if (std::optional<size_t> size = requested_size(p)) {
        EXPECT_EQ(*size, n) << "allocation of \"" << p << "\"";
    }
}

void hook_writes_first()
{
    fputs("[down]", stderr);
}

TEST(Arena, PiecesAreAlignedApartAndKnownUntilReleased)
{
    arena_release();
    // Small pieces of odd sizes, then pieces larger than a block: each aligned, none overlapping
    // another, all writable to their last byte.
    std::vector<std::pair<char*, size_t>> pieces;
    for (size_t n : {size_t{1}, size_t{7}, size_t{24}, size_t{80}, size_t{4093}, size_t{5} << 20,
                     size_t{3}, size_t{9} << 20, size_t{16}}) {
        char* p = static_cast<char*>(arena_alloc(n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u) << n;
        memset(p, 0xa5, n);
        EXPECT_TRUE(arena_holds(p) && arena_holds(p + n - 1)) << n;
        pieces.emplace_back(p, n);
    }
    for (size_t i = 0; i < pieces.size(); i++)
        for (size_t j = i + 1; j < pieces.size(); j++) {
            auto [a, an] = pieces[i];
            auto [b, bn] = pieces[j];
            EXPECT_TRUE(a + an <= b || b + bn <= a) << i << " and " << j << " overlap";
        }
    std::unique_ptr<char, decltype(&free)> heap(static_cast<char*>(malloc(16)), free);
    char stack = 0;
    EXPECT_FALSE(arena_holds(heap.get()));
    EXPECT_FALSE(arena_holds(&stack));
    arena_release();
    for (auto [p, n] : pieces)
        EXPECT_FALSE(arena_holds(p)) << n;
}

} // namespace

TEST(AssertDeathTest, WritesTheExactMessageAndExitsWithOne)
{
    EXPECT_EXIT((assert)(0, "link.cpp", 42, "head != NULL"), ::testing::ExitedWithCode(1),
                ::testing::MatchesRegex(test::assertion_message("link.cpp", "head != NULL", 42)));

    const char* p = nullptr;
    int line = __LINE__ + 1;
    EXPECT_EXIT(ASSERT(p != NULL), ::testing::ExitedWithCode(1),
                ::testing::MatchesRegex(
                    test::assertion_message("util_test.cpp", "p != NULL", line)));

    // The hook that takes the screen down runs before the message is written.
    EXPECT_EXIT(
        (assert_prepare = hook_writes_first, (assert)(0, "main.cpp", 7, "x")),
        ::testing::ExitedWithCode(1),
        ::testing::MatchesRegex("\\[down\\]" + test::assertion_message("main.cpp", "x", 7)));
}

// An allocation that cannot be had ends the run through the assertion, its clean-up hook first,
// not through an uncaught exception (status 134, the terminal left raw).
TEST(AssertDeathTest, AllocationFailureEndsThroughTheAssertion)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators report a failed allocation themselves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' allocators report a failed allocation themselves";
#endif
#endif
    auto run_out = [] {
        assert_prepare = hook_writes_first;
        alloc_failures_assert();
        // Far beyond any machine; volatile so that the allocation is not left out.
        volatile size_t n = size_t(1) << 60;
        std::vector<char> v(n);
        printf("%c", v[n - 1]);
    };
    EXPECT_EXIT(run_out(), ::testing::ExitedWithCode(1),
                ::testing::MatchesRegex("\\[down\\]Assertion failed util\\.cpp:[0-9]+ "
                                        "\\(allocation != NULL\\)"));
}

TEST(Assert, ReturnsWhenTheConditionHolds)
{
    (assert)(1, "util.cpp", 1, "true");
    (assert)(-5, "util.cpp", 1, "any non-zero");
    int x = 0;
    int* px = &x;
    ASSERT(px != NULL);
}

TEST(Timestr, FormatsMinutesAndHours)
{
    static constexpr struct {
        unsigned int secs;
        const char* text;
    } cases[] = {
        {0, "00:00"},        {59, "00:59"},         {61, "01:01"},
        {3599, "59:59"},     {3600, "01:00:00"},    {3661, "01:01:01"},
        {86400, "24:00:00"}, {360000, "100:00:00"}, {UINT_MAX, "1193046:28:15"},
    };
    const char* first = timestr(0);
    for (const auto& c : cases) {
        const char* got = timestr(c.secs);
        EXPECT_STREQ(got, c.text) << c.secs;
        EXPECT_EQ(got, first) << "one shared buffer";
    }
}

TEST(Sanitized, KeepsOnlyAllowedBytes)
{
    static constexpr const char* all =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:,;-_(){}[]";
    static constexpr struct {
        const char* in;
        const char* out;
    } cases[] = {
        {all, all},
        {"My Song (live).mp3", "MySong(live).mp3"},
        {"Rock & Roll", "RockRoll"},
        {"Don't Stop", "DontStop"},
        {"Caf\xc3\xa9 del Mar", "CafdelMar"},
        {"a/b\\c\t!?#\"'*~", "abc"},
        // Nothing allowed left: a stand-in instead of an empty name (or a stop).
        {" ", "_"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "_"},
        {"'&' !", "_"},
        {"", "_"},
    };
    for (const auto& c : cases) {
        Str got(sanitized(c.in));
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got.get(), c.out) << "input \"" << c.in << "\"";
    }
    // The copy keeps the size of the full input.
    Str dropped(sanitized("a b"));
    expect_size(dropped.get(), 4);
}

TEST(Strnwidth, MeasuresColumnsUpToTheLimit)
{
    static constexpr struct {
        const char* s;
        int n;
        int width;
    } cases[] = {
        {"abc", 10, 3},
        {"abc", 2, 2},
        {"abc", 0, 0},
        {"abc", -1, 3}, // no limit
        {"", 10, 0},
        {"a\tb", 10, 4}, // a control character counts 2
        {"\x01\x1b", 10, 4},
        // An invalid byte: the rest of the string counts one column a byte, at most n - 1.
        {"ab\xff"
         "cd",
         10, 5},
        {"ab\xff"
         "cdefgh",
         4, 5},
        {"\xff", -1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strnwidth(c.s, c.n), c.width) << "\"" << c.s << "\", " << c.n;
}

TEST(Strnwidth, CountsWideAndUnprintableCharactersInUtf8)
{
    static constexpr struct {
        const char* s;
        int n;
        int width;
    } cases[] = {
        {"\xe6\x97\xa5\xe6\x9c\xac", 10, 4}, // two double-width characters
        {"\xe6\x97\xa5\xe6\x9c\xac", 1, 2},  // one that starts before n counts whole
        {"a\xcd\xb8"
         "b",
         10, 2},              // an unassigned code point: width -1, counts 0
        {"e\xcc\x81", 10, 1}, // a combining accent takes no column
        {"\xe6\x97", 10, 2},  // incomplete: its bytes count one each
    };
    std::string saved = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is missing";
    for (const auto& c : cases)
        EXPECT_EQ(strnwidth(c.s, c.n), c.width) << "\"" << c.s << "\", " << c.n;
    setlocale(LC_CTYPE, saved.c_str());
}

// Runs a test body under names utf8 in the C.UTF-8 locale, and puts both back afterwards.
class NamesUtf8 : public testing::Test {
  protected:
    std::string saved;
    void SetUp() override
    {
        saved = setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is missing";
        names_mode = NAMES_UTF8;
    }
    void TearDown() override
    {
        names_mode = NAMES_ASCII;
        setlocale(LC_CTYPE, saved.c_str());
    }
};

TEST_F(NamesUtf8, DisplayNamesKeepWhatShowsAndReplaceWhatCouldActOnTheTerminal)
{
    static constexpr struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Bj\xc3\xb6rk - J\xc3\xb3ga.flac", "Bj\xc3\xb6rk - J\xc3\xb3ga.flac"},
        {"\xe6\xbc\xa2\xe5\xad\x97 & (live)", "\xe6\xbc\xa2\xe5\xad\x97 & (live)"},
        {"e\xcc\x81", "e\xcc\x81"},               // a combining mark stays
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, // emoji
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},                                                    // an invalid byte
        {"\xe6\xbc", "\xef\xbf\xbd\xef\xbf\xbd"},                 // a cut sequence: each byte
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong '/'
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
        {"\x1b[2J", "\xef\xbf\xbd[2J"},                           // ESC
        {"\x07\x7f", "\xef\xbf\xbd\xef\xbf\xbd"},                 // BEL, DEL
        {"\xc2\x9b"
         "2J",
         "\xef\xbf\xbd"
         "2J"}, // C1 CSI
        {"\xe2\x80\xae"
         "evil",
         "\xef\xbf\xbd"
         "evil"},              // right-to-left override
        {"   ", "_"},          // only blanks
        {"\xe3\x80\x80", "_"}, // an ideographic space
        {"", "_"},
        {"\xcc\x81", "_"}, // a mark with no letter
    };
    for (const auto& c : cases) {
        char buf[64];
        ASSERT_LE(display_name_room(strlen(c.in)), sizeof buf);
        size_t n = display_name_into(buf, c.in);
        EXPECT_EQ(std::string(buf), c.out) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(n, strlen(c.out));
        std::unique_ptr<char, Free> heap(display_name(c.in));
        EXPECT_STREQ(heap.get(), c.out);
    }
}

TEST_F(NamesUtf8, TheWorstNameFitsItsRoom)
{
    std::string in(255, '\xff');
    std::vector<char> buf(display_name_room(in.size()));
    EXPECT_EQ(display_name_into(buf.data(), in.c_str()), 3 * in.size());
}

TEST(NamesAscii, DisplayNamesAreTheAllowedBytes)
{
    ASSERT_EQ(names_mode, NAMES_ASCII);
    char buf[64];
    EXPECT_EQ(display_name_into(buf, "Bj\xc3\xb6rk - J\xc3\xb3ga.flac"), 13u);
    EXPECT_STREQ(buf, "Bjrk-Jga.flac");
    EXPECT_EQ(display_name_room(0), 2u);
}

TEST(Utf8, EncodeAndDecodeRoundTrip)
{
    for (char32_t c : {U'a', U'\u00f6', U'\u4e2d', U'\U0001f600', U'\U0010ffff'}) {
        char u[4];
        size_t n = utf8_encode(c, u);
        char32_t back;
        EXPECT_EQ(utf8_decode(u, n, &back), n);
        EXPECT_EQ(back, c);
    }
    char u[4];
    char32_t back;
    EXPECT_EQ(utf8_encode(0xd800, u), 3u);
    utf8_decode(u, 3, &back);
    EXPECT_EQ(back, 0xfffdu) << "a surrogate is no character";
    EXPECT_EQ(utf8_encode(0x110000, u), 3u);
}

TEST_F(NamesUtf8, MatchingFoldsCaseBeyondAscii)
{
    static constexpr struct {
        const char* name;
        const wchar_t* typed;
        bool found;
    } cases[] = {
        {"\xc3\x96l", L"\u00f6", true},  // ö finds Ö
        {"\xc3\xb6l", L"\u00d6L", true}, // Ö finds ö
        {"\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1", L"\u03b5\u03bb\u03bb", true}, // Ελλάδα
        {"\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe", L"\u043a\u0438\u043d", true}, // Кино
        {"abc", L"", true},
        {"abc", L"abcd", false},
        {"\xe6\xbc\xa2\xe5\xad\x97", L"\u5b57", true},
        {"Bj\xc3\xb6rk", L"bjo", false}, // no folding of accents
    };
    for (const auto& c : cases) {
        std::wstring needle;
        for (const wchar_t* p = c.typed; *p != 0; p++)
            needle += char_fold(*p);
        EXPECT_EQ(text_has_folded(c.name, needle.data(), needle.size()), c.found)
            << testing::PrintToString(std::string(c.name));
    }
}

// name_contains on a copy of name starting at each of 16 byte offsets, so that the name begins
// and ends anywhere within the blocks a scan may read at a time; and on a copy in a block of its
// own size, where a read past the terminator is one the address sanitizer reports.
static void expect_contains(const char* name, const std::string& text, bool found)
{
    size_t n = strlen(name) + 1;
    std::vector<char> buf(n + 32, 'x');
    for (size_t off = 0; off < 16; off++) {
        memcpy(buf.data() + off, name, n);
        EXPECT_EQ(name_contains(buf.data() + off, text), found)
            << testing::PrintToString(std::string(name)) << " " << testing::PrintToString(text)
            << " at " << off;
    }
    std::unique_ptr<char[]> exact(new char[n]);
    memcpy(exact.get(), name, n);
    EXPECT_EQ(name_contains(exact.get(), text), found)
        << testing::PrintToString(std::string(name)) << " alone";
    // In the arena, as the loader's names lie, after and before other pieces' bytes.
    struct name_needle needle;
    name_needle_set(&needle, text);
    char* piece = static_cast<char*>(arena_alloc(n + 32));
    for (size_t off = 0; off < 16; off++) {
        memset(piece, 'x', n + 32);
        memcpy(piece + off, name, n);
        EXPECT_EQ(name_needle_in_arena(&needle, piece + off), found)
            << testing::PrintToString(std::string(name)) << " in the arena at " << off;
    }
}

TEST(NamesAscii, NameContainsIgnoresAsciiCaseAnywhereInTheName)
{
    static const struct {
        const char* name;
        std::string text;
        bool found;
    } cases[] = {
        {"Alpha Bravo", "bra", true},
        {"Alpha Bravo", "BRAVO", true},
        {"Alpha Bravo", "bravos", false},
        {"abc", "", true},
        {"", "a", false},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxyZ", "yz", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "AB", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ab", false},
        {"track 07.ogg", "07.", true},
        {"a-b", "-B", true},
        {"a@b", "`", false}, // the byte beside a letter's other case is no letter
        {"A[b", "{", false},
        {"\xc3\x96l", "\xc3\xb6", false}, // bytes beyond ASCII as they are
        {"\xc3\x96l", "\xc3\x96L", true},
        {"abc", std::string("a\0", 2), false}, // no name holds a zero byte
    };
    for (const auto& c : cases)
        expect_contains(c.name, c.text, c.found);
}

TEST_F(NamesUtf8, NameContainsFoldsCaseBeyondAscii)
{
    static const struct {
        const char* name;
        std::string text;
        bool found;
    } cases[] = {
        {"\xe2\x84\xaailo", "kil", true}, // the Kelvin sign folds to k
        {"\xc4\xb0stanbul", "ist", true}, // and a capital I with a dot to i
        {"Bj\xc3\xb6rk", "\xc3\x96R", true},
        {"Bj\xc3\xb6rk", "bjo", false},
        {"CAF\xc3\x89", "\xc3\xa9", true},
        {"abc \xe6\xbc\xa2\xe5\xad\x97 def", "\xe5\xad\x97 D", true},
        {"\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2 zZ", "zz", true},
        {"\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2 z", "zz", false},
        {"zzz", "", true},
        {"alpha", "ALPHA", true},
    };
    for (const auto& c : cases)
        expect_contains(c.name, c.text, c.found);
}

TEST(NamesAscii, MatchingFoldsAsciiOnly)
{
    std::wstring needle = {char_fold(L'R'), char_fold(L'O')};
    EXPECT_TRUE(text_has_folded("Rock", needle.data(), needle.size()));
    wchar_t out[8];
    EXPECT_EQ(text_fold_into("\xc3\x96", out, 8), 2u) << "a character per byte";
}

TEST(Aprintf, FormatsIntoExactAllocations)
{
    Str path(aprintf("%s/%s", "a", "b"));
    EXPECT_STREQ(path.get(), "a/b");
    expect_size(path.get(), 4);

    Str empty(aprintf("%s", ""));
    EXPECT_STREQ(empty.get(), "");
    expect_size(empty.get(), 1);

    std::string big(5000, 'x');
    Str longer(aprintf("[%s] %d", big.c_str(), -12));
    EXPECT_EQ(std::string(longer.get()), "[" + big + "] -12");
    expect_size(longer.get(), big.size() + 7); // "[", "] -12" and the terminator
}

TEST(Appendstrf, GrowsTheStringToExactlyWhatItHolds)
{
    // From null it behaves like aprintf.
    char* s = appendstrf(nullptr, "%s", "abc");
    EXPECT_STREQ(s, "abc");
    expect_size(s, 4);
    s = appendstrf(s, "%s", "xyz");
    EXPECT_STREQ(s, "abcxyz");
    expect_size(s, 7);
    // The status line's way: piece by piece, including an empty piece.
    s = appendstrf(s, "%s", "");
    EXPECT_STREQ(s, "abcxyz");
    expect_size(s, 7);
    s = appendstrf(s, " %s", timestr(61));
    s = appendstrf(s, "/%s", timestr(3600));
    s = appendstrf(s, " %d%%", 50);
    EXPECT_STREQ(s, "abcxyz 01:01/01:00:00 50%");
    expect_size(s, strlen("abcxyz 01:01/01:00:00 50%") + 1);
    free(s);
}

} // namespace vorl

namespace vorl {

// A worker takes none of the signals that come from outside, which the main thread handles, but
// a fault of its own still reaches the handlers (a sanitizer's report, or the default action).
TEST(Threads, WorkersBlockOutsideSignalsButNotFaults)
{
    static sigset_t seen;
    auto look = [](void*) -> void* {
        pthread_sigmask(SIG_SETMASK, nullptr, &seen);
        return nullptr;
    };
    threads_join(threads_start(1, look, nullptr));
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE, SIGCHLD})
        EXPECT_EQ(sigismember(&seen, sig), 1) << strsignal(sig);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        EXPECT_EQ(sigismember(&seen, sig), 0) << strsignal(sig);
}

} // namespace vorl
