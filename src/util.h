// SPDX-License-Identifier: GPL-2.0-or-later
// util: what every module may use, including nothing of vorl's: the assertion routine, the
// formatting and string helpers, display names and UTF-8 (decoding, folding, widths), the arena
// for records that live as long as the process, and the start of threads that take no signals.
// Strings returned by aprintf, appendstrf, sanitized and display_name are heap allocations owned
// by the caller (free). State kept between calls: names_mode (chosen once at start-up),
// assert_prepare, timestr's one static buffer and the arena's blocks.
#pragma once

#include <cstddef>
#include <cwchar>
#include <functional>
#include <pthread.h>
#include <string>
#include <vector>

namespace vorl {

// The prefix of the names the collection writer sets an entry aside under before removing it;
// the loader never lists such an entry.
constexpr const char* aside_prefix = ".vorl-untag-";

// Returns only when cond is non-zero; otherwise writes "Assertion failed FILE:LINE (COND)" to standard
// error, with no line break, and exits with status 1.
void(assert)(int cond, const char* file, int line, const char* condstr);

// From now on a failed allocation (operator new) ends the run as a failing assert does, with
// "allocation != NULL", instead of an uncaught exception that skips the clean-up; one thread's
// failure ends the run, the others' wait for it.
void alloc_failures_assert(void);

// Called by a failing assert just before its message is written, once; main uses it to take the
// screen down first so that the message stays readable on a terminal. Null by default.
extern void (*assert_prepare)(void);

// Takes the screen down as a failing assert does and writes text and a line break to standard
// error: the plain sentence on a cause and its fix that goes before an assertion line.
void assert_note(const char* text);

// text with every byte that would act on a terminal (C0, DEL, C1, and bytes of no valid UTF-8
// sequence) written as \xHH, and a backslash as two: for showing names a user gave in messages.
std::string escaped(const char* text);

// Takes the screen down as a failing assert does, writes message and a line break to standard
// error and exits with status 1: for a start-up that cannot go on, said in the user's words.
[[noreturn]] void fatal(const char* message);

// A new string holding the formatted text, exactly as large as text and terminator.
char* aprintf(const char* fmtstr, ...) __attribute__((format(printf, 1, 2)));

// alloc (a heap string or null) with the formatted text appended; alloc itself is no longer valid.
char* appendstrf(char* alloc, const char* fmtstr, ...) __attribute__((format(printf, 2, 3)));

// A new string holding only the display-safe bytes of instr, in order. A name that keeps none of
// them becomes "_", so that every entry keeps a visible, non-empty name.
char* sanitized(const char* instr);
// Writes the text of sanitized(instr) to dst and returns its length. dst holds at least
// strlen(instr) + 1 bytes, and 2 when instr is empty.
size_t sanitize_into(char* dst, const char* instr);

// How display names are made from file names. NAMES_ASCII keeps the allowed bytes (sanitized);
// NAMES_UTF8 decodes the name as UTF-8 and keeps every character the terminal shows as it is
// written. Chosen once at start-up, before the library is read; the locale is UTF-8 while it is
// NAMES_UTF8.
enum { NAMES_ASCII = 0, NAMES_UTF8 = 1 };
extern int names_mode;

// The bytes a display name of a len-byte file name may take under names_mode, terminator included.
size_t display_name_room(size_t len);
// Writes the display name of instr under names_mode to dst, which holds
// display_name_room(strlen(instr)) bytes, and returns its length. Never empty.
size_t display_name_into(char* dst, const char* instr);
// A new string holding the display name of instr under names_mode.
char* display_name(const char* instr);
// Writes instr decoded as UTF-8 to dst and returns its length: every byte of an invalid sequence,
// and every character a terminal could act on rather than show (see char_shown), becomes U+FFFD;
// a name that would show nothing visible (only blanks, or nothing) becomes "_". dst holds
// 3 * strlen(instr) + 1 bytes, and 2 when instr is empty.
size_t utf8_sanitize_into(char* dst, const char* instr);

// The character at s, of which n > 0 bytes may be read, in *c; returns the bytes it takes. A byte
// that starts no valid sequence (overlong, surrogate, beyond U+10FFFF, cut short) gives U+FFFD
// and 1.
size_t utf8_decode(const char* s, size_t n, char32_t* c);
// Writes c as UTF-8 to out (4 bytes of room) and returns the bytes written; a value that is no
// character (a surrogate, beyond U+10FFFF) is written as U+FFFD.
size_t utf8_encode(char32_t c, char* out);
// Whether c may go to the terminal as a name's character: printable in the locale, with a width,
// and none of the controls (C0, DEL, C1, bidirectional and line controls) that move the cursor,
// change the terminal's state or reorder what follows.
bool char_shown(char32_t c);

// Case folding for matching typed text against names: c lower-cased, beyond ASCII by the
// locale's rules (towlower; in the POSIX locale that is ASCII only).
wchar_t char_fold(wchar_t c);
// Decodes the name s as names_mode shows it (UTF-8 under NAMES_UTF8, a character per byte
// otherwise), folds each character and writes at most cap of them to out; returns how many.
// Sorting by name compares these characters in order.
size_t text_fold_into(const char* s, wchar_t* out, size_t cap);
// Whether the name s holds needle, n characters already folded with char_fold, ignoring case as
// char_fold does. An empty needle is found in every name.
bool text_has_folded(const char* s, const wchar_t* needle, size_t n);

// secs as MM:SS, or HH:MM:SS from one hour on, in a static buffer that the next call overwrites.
const char* timestr(unsigned int secs);

// The arena: memory for records that live until the process ends, carved from large blocks. A
// piece costs a pointer bump and carries no header, and the blocks are asked for huge pages, so
// that a collection of a hundred thousand tracks loads without a page fault per 4 KiB. Pieces are
// never released one by one. Safe to call from several threads.
// Blocks begin and end on page boundaries, so that a read of a 16-byte-aligned block that touches
// a piece stays within the arena's memory.
// n bytes aligned for records of pointers and numbers; null when no block can be had.
void* arena_alloc(size_t n);
// 1 if p points into memory arena_alloc gave out.
int arena_holds(const void* p);
// Returns every block; whatever was carved from them is gone. For tests that load many times.
void arena_release(void);

// Starts up to n threads running fn(arg), which take no asynchronous signals (the program's
// handlers expect the main thread) but still die of their own faults; returns those that started,
// for threads_join.
std::vector<pthread_t> threads_start(size_t n, void* (*fn)(void*), void* arg);
void threads_join(const std::vector<pthread_t>& threads);
// Runs job(i) once for every i below count, in no set order: on the calling thread and on up
// to workers - 1 threads of its own. A thread that cannot be started leaves its share to the
// others.
void run_parallel(size_t count, size_t workers, const std::function<void(size_t)>& job);
// How many threads a large piece of work may use: the processors there are, up to a handful.
size_t parallel_workers(void);

// Display width in terminal columns of the characters starting before byte offset n (n < 0: no limit).
int strnwidth(const char* s, int n);

} // namespace vorl

#define ASSERT(cond) (::vorl::assert)((cond) ? 1 : 0, __FILE_NAME__, __LINE__, #cond)
