// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the string helpers on arbitrary bytes. The first byte picks the helper and, for
// strnwidth, the locale (the program runs in the POSIX locale, or in a UTF-8 one with names utf8;
// UTF-8 exercises the wide paths). Beyond the sanitizers it checks what callers rely on: sanitized
// keeps exactly the allowed bytes in order and is never empty; the utf8 display name is valid
// UTF-8 within its room, holds no character a terminal acts on, keeps a name that shows as it is,
// and finds every piece of itself case-blind; timestr reads back as the seconds it was given,
// strnwidth stays within two columns per byte it may look at.
#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "util.h"

namespace {

const char allowed_bytes[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:,;-_(){}[]";

void check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "fuzz check failed: %s\n", what);
        abort();
    }
}

void set_utf8(bool utf8)
{
    static bool in_utf8 = false;
    if (utf8 != in_utf8) {
        setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C");
        in_utf8 = utf8;
    }
}

void fuzz_sanitized(const std::string& in)
{
    set_utf8(false);
    char* out = vorl::sanitized(in.c_str());
    std::string want;
    for (char ch : std::string(in.c_str())) // up to the first NUL, like a file name
        if (strchr(allowed_bytes, ch) != nullptr)
            want += ch;
    if (want.empty())
        want = "_";
    check(want == out, "sanitized keeps exactly the allowed bytes, or gives _");
    free(out);
}

// The characters of a UTF-8 string, decoded by the C library; false if it is not valid UTF-8.
bool decode(const std::string& s, std::wstring* out)
{
    mbstate_t st{};
    out->clear();
    for (size_t i = 0; i < s.size();) {
        wchar_t wc;
        size_t r = mbrtowc(&wc, s.data() + i, s.size() - i, &st);
        if (r == 0 || r > s.size() - i)
            return false;
        out->push_back(wc);
        i += r;
    }
    return true;
}

bool terminal_control(wchar_t c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void fuzz_utf8_name(const uint8_t* data, size_t size)
{
    set_utf8(true);
    vorl::names_mode = vorl::NAMES_UTF8;
    std::string in(reinterpret_cast<const char*>(data), size);
    in = in.c_str(); // up to the first NUL, like a file name
    std::vector<char> buf(vorl::display_name_room(in.size()));
    size_t n = vorl::display_name_into(buf.data(), in.c_str());
    std::string out(buf.data());
    check(n == out.size() && n + 1 <= buf.size(), "the display name fits its room");
    char* heap = vorl::display_name(in.c_str());
    check(out == heap, "display_name gives what display_name_into writes");
    free(heap);
    std::wstring chars;
    check(decode(out, &chars), "the display name is valid UTF-8");
    check(!chars.empty(), "the display name is never empty");
    bool visible = false;
    for (wchar_t c : chars) {
        check(!terminal_control(c), "no character of a display name acts on the terminal");
        check(iswprint(static_cast<wint_t>(c)), "every character of a display name prints");
        visible = visible || (wcwidth(c) > 0 && !iswspace(static_cast<wint_t>(c)));
    }
    check(visible, "a display name shows something");
    // A valid name of printable characters shows as it is (unless it shows nothing visible).
    std::wstring in_chars;
    bool plain = decode(in, &in_chars) && !in_chars.empty();
    bool in_visible = false;
    for (wchar_t c : in_chars) {
        plain =
            plain && !terminal_control(c) && iswprint(static_cast<wint_t>(c)) && wcwidth(c) >= 0;
        in_visible = in_visible || (wcwidth(c) > 0 && !iswspace(static_cast<wint_t>(c)));
    }
    if (plain && in_visible)
        check(out == in, "a name of printable characters shows as written");
    // Every run of the shown characters is found in the name, whatever its case.
    size_t from = size > 0 ? data[0] % chars.size() : 0;
    size_t len = std::min<size_t>(chars.size() - from, size > 1 ? data[1] % 8 : 1);
    std::wstring needle;
    for (size_t i = from; i < from + len; i++)
        needle.push_back(static_cast<wchar_t>(towlower(static_cast<wint_t>(chars[i]))));
    check(vorl::text_has_folded(out.c_str(), needle.data(), needle.size()),
          "a name holds each run of its characters, ignoring case");
    vorl::names_mode = vorl::NAMES_ASCII;
}

void fuzz_timestr(const uint8_t* data, size_t size)
{
    unsigned int secs = 0;
    memcpy(&secs, data, size < sizeof secs ? size : sizeof secs);
    const char* s = vorl::timestr(secs);
    check(strlen(s) < 16, "timestr fits its buffer");
    unsigned int h = 0, m = 0, sec = 0;
    if (secs >= 3600) {
        check(sscanf(s, "%u:%u:%u", &h, &m, &sec) == 3, "timestr shows hours from one hour on");
    } else {
        check(sscanf(s, "%u:%u", &m, &sec) == 2 && strlen(s) == 5,
              "timestr shows MM:SS below an hour");
    }
    check(m < 60 && sec < 60, "timestr folds minutes and seconds");
    check(h * 3600ull + m * 60ull + sec == secs, "timestr reads back as its seconds");
    check(vorl::timestr(0) == s, "timestr returns its one buffer");
}

void fuzz_strnwidth(const uint8_t* data, size_t size, bool utf8)
{
    int n = 0;
    if (size >= 2) {
        n = static_cast<int8_t>(data[0]) * 4; // negative: no limit
        data++;
        size--;
    }
    std::string s(reinterpret_cast<const char*>(data), size);
    set_utf8(utf8);
    int w = vorl::strnwidth(s.c_str(), n);
    size_t len = strlen(s.c_str());
    size_t limit = n < 0 ? len : (static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len);
    // Two columns at most per character, plus the bytes of an undecodable tail; a character that
    // starts before the limit counts whole, so it may reach MB_LEN_MAX bytes past it.
    check(w >= 0, "strnwidth is not negative");
    check(static_cast<size_t>(w) <= 3 * (limit + MB_LEN_MAX),
          "strnwidth stays bounded by its bytes");
    if (n == 0)
        check(w == 0, "strnwidth of 0 bytes is 0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t which = data[0];
    data++;
    size--;
    switch (which % 5) {
    case 0:
        fuzz_sanitized(std::string(reinterpret_cast<const char*>(data), size));
        break;
    case 1:
        fuzz_timestr(data, size);
        break;
    case 2:
        fuzz_strnwidth(data, size, false);
        break;
    case 3:
        fuzz_strnwidth(data, size, true);
        break;
    default:
        fuzz_utf8_name(data, size);
        break;
    }
    return 0;
}
