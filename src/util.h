// util: the assertion routine, the small string helpers every module uses, and the arena.
// Strings returned by aprintf, appendstrf and sanitized are heap allocations owned by the caller
// (free). Nothing here keeps state between calls except timestr's one static buffer and the
// arena's blocks.
#pragma once

#include <cstddef>

namespace vorl {

// Returns only when cond is non-zero; otherwise writes "Assertion failed FILE:LINE (COND)" to standard
// error, with no line break, and exits with status 1.
void(assert)(int cond, const char* file, int line, const char* condstr);

// Called by a failing assert just before its message is written, once; main uses it to take the
// screen down first so that the message stays readable on a terminal. Null by default.
extern void (*assert_prepare)(void);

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

// secs as MM:SS, or HH:MM:SS from one hour on, in a static buffer that the next call overwrites.
const char* timestr(unsigned int secs);

// The arena: memory for records that live until the process ends, carved from large blocks. A
// piece costs a pointer bump and carries no header, and the blocks are asked for huge pages, so
// that a collection of a hundred thousand tracks loads without a page fault per 4 KiB. Pieces are
// never released one by one.
// n bytes aligned for records of pointers and numbers; null when no block can be had.
void* arena_alloc(size_t n);
// 1 if p points into memory arena_alloc gave out.
int arena_holds(const void* p);
// Returns every block; whatever was carved from them is gone. For tests that load many times.
void arena_release(void);

// Display width in terminal columns of the characters starting before byte offset n (n < 0: no limit).
int strnwidth(const char* s, int n);

} // namespace vorl

#define ASSERT(cond) (::vorl::assert)((cond) ? 1 : 0, __FILE_NAME__, __LINE__, #cond)
