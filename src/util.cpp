#include "util.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace vorl {

namespace {
constexpr char allowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:,;-_(){}[]";
// allowed as a byte-indexed table: the loader sanitises every name of the collection at start-up.
struct allowed_table {
    bool has[256] = {};
    constexpr allowed_table()
    {
        for (const char* p = allowed; *p != '\0'; p++)
            has[static_cast<unsigned char>(*p)] = true;
    }
};
constexpr allowed_table allowed_bytes;
char timebuf[16];
} // namespace

void (*assert_prepare)(void) = nullptr;

void(assert)(int cond, const char* file, int line, const char* condstr)
{
    if (cond)
        return;
    if (assert_prepare != nullptr) {
        void (*prepare)(void) = assert_prepare;
        assert_prepare = nullptr; // a failure inside the hook must not recurse
        prepare();
    }
    fprintf(stderr, "Assertion failed %s:%i (%s)", file, line, condstr);
    fflush(stderr);
    exit(1);
}

static int measure(const char* fmtstr, va_list ap)
{
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(nullptr, 0, fmtstr, cp);
    va_end(cp);
    // A format error would leave nothing sensible to print; treat it as empty text.
    return n < 0 ? 0 : n;
}

char* aprintf(const char* fmtstr, ...)
{
    va_list ap;
    va_start(ap, fmtstr);
    int n = measure(fmtstr, ap);
    char* str = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    ASSERT(str != NULL);
    str[0] = '\0';
    vsnprintf(str, static_cast<size_t>(n) + 1, fmtstr, ap);
    va_end(ap);
    return str;
}

char* appendstrf(char* alloc, const char* fmtstr, ...)
{
    va_list ap;
    va_start(ap, fmtstr);
    int n = measure(fmtstr, ap);
    size_t prevlen = alloc != nullptr ? strlen(alloc) : 0;
    alloc = static_cast<char*>(realloc(alloc, prevlen + static_cast<size_t>(n) + 1));
    ASSERT(alloc != NULL);
    alloc[prevlen] = '\0';
    vsnprintf(alloc + prevlen, static_cast<size_t>(n) + 1, fmtstr, ap);
    va_end(ap);
    return alloc;
}

size_t sanitize_into(char* dst, const char* instr)
{
    // Every byte is written and only allowed ones advance: no branch on the byte's class, which
    // follows no pattern in real names.
    size_t i = 0;
    for (const char* p = instr; *p != '\0'; p++) {
        dst[i] = *p;
        i += allowed_bytes.has[static_cast<unsigned char>(*p)];
    }
    if (i == 0)
        dst[i++] = '_';
    dst[i] = '\0';
    return i;
}

char* sanitized(const char* instr)
{
    // Room for every byte of instr, or for the stand-in of a name that keeps none.
    size_t len = strlen(instr);
    char* clean = static_cast<char*>(malloc(len > 0 ? len + 1 : 2));
    ASSERT(clean != NULL);
    sanitize_into(clean, instr);
    return clean;
}

const char* timestr(unsigned int secs)
{
    unsigned int hours = secs / 3600;
    unsigned int mins = (secs / 60) % 60;
    unsigned int rest = secs % 60;
    if (hours != 0)
        snprintf(timebuf, sizeof timebuf, "%02u:%02u:%02u", hours, mins, rest);
    else
        snprintf(timebuf, sizeof timebuf, "%02u:%02u", mins, rest);
    return timebuf;
}

int strnwidth(const char* s, int n)
{
    int width = 0;
    mbstate_t state{};
    size_t limit = static_cast<size_t>(n);
    size_t i = 0;
    while (i < limit) {
        wchar_t wc;
        size_t r = mbrtowc(&wc, s + i, MB_CUR_MAX, &state);
        if (r == 0)
            break;
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
            size_t rest = strlen(s + i);
            size_t cap = limit - 1;
            width += static_cast<int>(rest < cap ? rest : cap);
            break;
        }
        if (iswcntrl(static_cast<wint_t>(wc))) {
            width += 2;
        } else {
            int w = wcwidth(wc);
            width += w < 0 ? 0 : w;
        }
        i += r;
    }
    return width;
}

} // namespace vorl
