// Fuzz target: the string helpers on arbitrary bytes. The first byte picks the helper and, for
// strnwidth, the locale (the program runs in the POSIX locale; UTF-8 exercises the wide paths).
// Beyond the sanitizers it checks what callers rely on: sanitized keeps exactly the allowed bytes
// in order and is never empty, timestr reads back as the seconds it was given, strnwidth stays
// within two columns per byte it may look at.
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

void fuzz_sanitized(const std::string& in)
{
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
    static bool in_utf8 = false;
    if (utf8 != in_utf8) {
        setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C");
        in_utf8 = utf8;
    }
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
    switch (which % 4) {
    case 0:
        fuzz_sanitized(std::string(reinterpret_cast<const char*>(data), size));
        break;
    case 1:
        fuzz_timestr(data, size);
        break;
    case 2:
        fuzz_strnwidth(data, size, false);
        break;
    default:
        fuzz_strnwidth(data, size, true);
        break;
    }
    return 0;
}
