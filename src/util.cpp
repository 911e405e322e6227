// SPDX-License-Identifier: GPL-2.0-or-later
#include "util.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace vorl {

namespace {
constexpr char allowed[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:,;-_(){}[]";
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

static void allocation_failed(void)
{
    // Several threads may run out at once; exit must run once.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set())
        for (;;)
            pause();
    (assert)(0, __FILE_NAME__, __LINE__, "allocation != NULL");
}

void alloc_failures_assert(void)
{
    std::set_new_handler(allocation_failed);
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

void assert_note(const char* text)
{
    if (assert_prepare != nullptr) {
        void (*prepare)(void) = assert_prepare;
        assert_prepare = nullptr;
        prepare();
    }
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

void fatal(const char* message)
{
    assert_note(message);
    exit(1);
}

std::string escaped(const char* text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    const char* end = text + strlen(text);
    for (const char* p = text; p < end;) {
        char32_t c;
        size_t n = utf8_decode(p, static_cast<size_t>(end - p), &c);
        bool invalid = c == 0xfffd && !(n == 3 && strncmp(p, "\xef\xbf\xbd", 3) == 0);
        // C0, DEL and C1 controls act on the terminal, bidirectional and line controls reorder
        // or break what follows; a stray byte is shown as the byte it is.
        bool control = c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x200e || c == 0x200f ||
                       (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
        if (invalid || control) {
            for (size_t i = 0; i < n; i++) {
                unsigned char b = static_cast<unsigned char>(p[i]);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.append(p, n);
        }
        p += n;
    }
    return out;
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

int names_mode = NAMES_ASCII;

size_t utf8_decode(const char* s, size_t n, char32_t* c)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    unsigned char b = u[0];
    *c = 0xfffd;
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    size_t len;
    char32_t v;
    char32_t min;
    if (b >= 0xc2 && b <= 0xdf) {
        len = 2, v = b & 0x1f, min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        len = 3, v = b & 0x0f, min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        len = 4, v = b & 0x07, min = 0x10000;
    } else {
        return 1;
    }
    if (n < len)
        return 1;
    for (size_t i = 1; i < len; i++) {
        if ((u[i] & 0xc0) != 0x80)
            return 1;
        v = (v << 6) | (u[i] & 0x3f);
    }
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
        return 1;
    *c = v;
    return len;
}

size_t utf8_encode(char32_t c, char* out)
{
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        c = 0xfffd;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xc0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (c & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (c & 0x3f));
    return 4;
}

bool char_shown(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return false;
    if (c < 0x7f)
        return true;
    // Marks that reorder the text after them, and separators some terminals take as a new line.
    if (c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
        (c >= 0x2066 && c <= 0x2069))
        return false;
    wint_t w = static_cast<wint_t>(c);
    return iswprint(w) && !iswcntrl(w) && wcwidth(static_cast<wchar_t>(c)) >= 0;
}

size_t utf8_sanitize_into(char* dst, const char* instr)
{
    size_t i = 0;
    bool visible = false;
    size_t n = strlen(instr);
    const char* p = instr;
    const char* end = instr + n;
    while (p < end) {
        unsigned char b = static_cast<unsigned char>(*p);
        // Most names are mostly ASCII: printable bytes go straight through.
        if (b >= 0x20 && b < 0x7f) {
            dst[i++] = static_cast<char>(b);
            visible = visible || b != ' ';
            p++;
            continue;
        }
        char32_t c;
        p += utf8_decode(p, static_cast<size_t>(end - p), &c);
        if (!char_shown(c))
            c = 0xfffd;
        if (!visible && wcwidth(static_cast<wchar_t>(c)) > 0 && !iswspace(static_cast<wint_t>(c)))
            visible = true;
        i += utf8_encode(c, dst + i);
    }
    if (!visible) {
        i = 0;
        dst[i++] = '_';
    }
    dst[i] = '\0';
    return i;
}

size_t display_name_room(size_t len)
{
    if (names_mode == NAMES_UTF8)
        return len > 0 ? 3 * len + 1 : 2;
    return len > 0 ? len + 1 : 2;
}

size_t display_name_into(char* dst, const char* instr)
{
    return names_mode == NAMES_UTF8 ? utf8_sanitize_into(dst, instr) : sanitize_into(dst, instr);
}

char* display_name(const char* instr)
{
    if (names_mode != NAMES_UTF8)
        return sanitized(instr);
    char* name = static_cast<char*>(malloc(display_name_room(strlen(instr))));
    ASSERT(name != NULL);
    utf8_sanitize_into(name, instr);
    return name;
}

wchar_t char_fold(wchar_t c)
{
    if (c >= 0 && c < 0x80)
        return c >= 'A' && c <= 'Z' ? static_cast<wchar_t>(c - 'A' + 'a') : c;
    return static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

size_t text_fold_into(const char* s, wchar_t* out, size_t cap)
{
    size_t k = 0;
    size_t n = strlen(s);
    const char* end = s + n;
    while (s < end && k < cap) {
        char32_t c;
        if (names_mode == NAMES_UTF8) {
            s += utf8_decode(s, static_cast<size_t>(end - s), &c);
        } else {
            c = static_cast<unsigned char>(*s);
            s++;
        }
        out[k++] = char_fold(static_cast<wchar_t>(c));
    }
    return k;
}

// The character at s (end bounds it) as names_mode decodes names, folded; *s moves past it.
static wchar_t fold_next(const char** s, const char* end)
{
    unsigned char b = static_cast<unsigned char>(**s);
    if (b < 0x80 || names_mode != NAMES_UTF8) {
        (*s)++;
        return b >= 'A' && b <= 'Z' ? static_cast<wchar_t>(b - 'A' + 'a') : static_cast<wchar_t>(b);
    }
    char32_t c;
    *s += utf8_decode(*s, static_cast<size_t>(end - *s), &c);
    return char_fold(static_cast<wchar_t>(c));
}

bool text_has_folded(const char* s, const wchar_t* needle, size_t n)
{
    if (n == 0)
        return true;
    // Every search looks through every listed name: no copy is made, and most starting
    // characters fail at the first comparison.
    const char* end = s + strlen(s);
    for (const char* at = s; at < end;) {
        if (fold_next(&at, end) != needle[0])
            continue;
        const char* q = at;
        size_t j = 1;
        while (j < n && q < end && fold_next(&q, end) == needle[j])
            j++;
        if (j == n)
            return true;
    }
    return false;
}

namespace {
constexpr size_t ARENA_ALIGN = alignof(void*);
constexpr size_t HUGE_PAGE = size_t{2} << 20;
// The first block is small, so that a small collection stays small; the others are large, and
// huge pages back them. Each is twice the one before, up to a bound, so that a large collection
// takes few blocks and leaves little unused at their ends.
constexpr size_t ARENA_BLOCK_FIRST = size_t{256} << 10;
constexpr size_t ARENA_BLOCK = size_t{4} << 20;
constexpr size_t ARENA_BLOCK_MAX = size_t{64} << 20;

struct arena_block {
    struct arena_block* next;
    size_t cap; // bytes after this header
    size_t used;
};

struct arena_block* arena_blocks; // newest first

size_t round_up(size_t n, size_t to)
{
    return (n + to - 1) & ~(to - 1);
}

// A block of at least len bytes, its header included. One of a huge page or more starts on a
// huge-page boundary, so that all of it can be backed by huge pages.
struct arena_block* arena_block_new(size_t len)
{
    len = round_up(len, 4096);
    bool huge = len >= HUGE_PAGE;
    if (huge)
        len = round_up(len, HUGE_PAGE);
    size_t maplen = huge ? len + HUGE_PAGE : len;
    void* map = mmap(nullptr, maplen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    uintptr_t raw = reinterpret_cast<uintptr_t>(map);
    uintptr_t start = huge ? round_up(raw, HUGE_PAGE) : raw;
    if (start > raw)
        munmap(map, start - raw);
    if (raw + maplen > start + len)
        munmap(reinterpret_cast<void*>(start + len), raw + maplen - (start + len));
    // Only advice: without huge pages the block works the same, faulting in 4 KiB at a time.
    if (huge)
        madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE);
    struct arena_block* block = reinterpret_cast<struct arena_block*>(start);
    block->next = arena_blocks;
    block->cap = len - sizeof(struct arena_block);
    block->used = 0;
    return block;
}
} // namespace

// The loader's workers carve their tag directories' records at the same time.
static std::mutex arena_lock;

void* arena_alloc(size_t n)
{
    std::lock_guard<std::mutex> hold(arena_lock);
    n = round_up(n, ARENA_ALIGN);
    struct arena_block* block = arena_blocks;
    if (block == nullptr || block->cap - block->used < n) {
        size_t len = block == nullptr ? ARENA_BLOCK_FIRST
                                      : std::clamp(2 * (block->cap + sizeof *block), ARENA_BLOCK,
                                                   ARENA_BLOCK_MAX);
        block = arena_block_new(std::max(len, sizeof *block + n));
        if (block == nullptr)
            return nullptr;
        arena_blocks = block;
    }
    char* piece = reinterpret_cast<char*>(block + 1) + block->used;
    block->used += n;
    return piece;
}

int arena_holds(const void* p)
{
    std::lock_guard<std::mutex> hold(arena_lock);
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    for (struct arena_block* b = arena_blocks; b != nullptr; b = b->next) {
        uintptr_t start = reinterpret_cast<uintptr_t>(b + 1);
        if (at >= start && at < start + b->cap)
            return 1;
    }
    return 0;
}

void arena_release(void)
{
    std::lock_guard<std::mutex> hold(arena_lock);
    while (arena_blocks != nullptr) {
        struct arena_block* b = arena_blocks;
        arena_blocks = b->next;
        munmap(b, sizeof *b + b->cap);
    }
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

namespace {

struct parallel_run {
    size_t count;
    const std::function<void(size_t)>* job;
    std::atomic<size_t> next{0};

    void work()
    {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            (*job)(i);
    }
    static void* thread(void* arg)
    {
        static_cast<struct parallel_run*>(arg)->work();
        return nullptr;
    }
};

} // namespace

std::vector<pthread_t> threads_start(size_t n, void* (*fn)(void*), void* arg)
{
    std::vector<pthread_t> threads;
    // The asynchronous signals stay with the main thread, which handles them; the ones a fault
    // raises in the thread that faulted (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) stay unblocked,
    // so a crash in a worker ends the process with its report, as it would on the main thread.
    static const int async_signals[] = {SIGINT,    SIGQUIT,  SIGHUP,  SIGTERM, SIGTSTP, SIGTTIN,
                                        SIGTTOU,   SIGWINCH, SIGCONT, SIGPIPE, SIGCHLD, SIGALRM,
                                        SIGVTALRM, SIGUSR1,  SIGUSR2, SIGURG,  SIGIO};
    sigset_t async, old;
    sigemptyset(&async);
    for (int sig : async_signals)
        sigaddset(&async, sig);
    pthread_sigmask(SIG_BLOCK, &async, &old);
    for (size_t i = 0; i < n; i++) {
        pthread_t t;
        if (pthread_create(&t, nullptr, fn, arg) == 0)
            threads.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return threads;
}

void threads_join(const std::vector<pthread_t>& threads)
{
    for (pthread_t t : threads)
        pthread_join(t, nullptr);
}

void run_parallel(size_t count, size_t workers, const std::function<void(size_t)>& job)
{
    struct parallel_run run;
    run.count = count;
    run.job = &job;
    std::vector<pthread_t> threads;
    if (workers > 1 && count > 1)
        threads = threads_start(std::min(workers, count) - 1, parallel_run::thread, &run);
    run.work();
    threads_join(threads);
}

size_t parallel_workers(void)
{
    static const long cores = sysconf(_SC_NPROCESSORS_ONLN); // a file read: once
    return static_cast<size_t>(std::clamp(cores, 1L, 8L));
}

} // namespace vorl
