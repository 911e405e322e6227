// SPDX-License-Identifier: GPL-2.0-or-later
// tagfile: the fields and the length a file's tags hold, read through TagLib behind this small
// interface (a path in, the fields out). Owns nothing between calls and keeps no state, so any
// thread may call it. Never opens anything but a regular file, never decodes audio, never writes.
// The values are the file's own text: they may hold any character, and the caller escapes them
// before they reach a terminal.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vorl {

// The fields a file's tags may hold; each may hold several values.
enum tagfile_field : unsigned char { TAGFILE_TITLE, TAGFILE_ARTIST, TAGFILE_ALBUMARTIST, TAGFILE_ALBUM,
    TAGFILE_TRACK, TAGFILE_DISC, TAGFILE_DATE, TAGFILE_GENRE, TAGFILE_MOOD, TAGFILE_COMPOSER,
    TAGFILE_GROUPING, TAGFILE_LABEL, TAGFILE_FIELDS };
enum tagfile_status { TAGFILE_OK, TAGFILE_NOTAGS, TAGFILE_UNREADABLE, TAGFILE_NOT_REGULAR };
struct tagfile {
    std::vector<std::string> values[TAGFILE_FIELDS]; // as the file holds them (UTF-8), each cut at a bound on a character boundary
    unsigned length_ms;                              // 0 when unknown
    dev_t dev; ino_t ino; off_t size; long long mtime_ns; // the file as it was when read (from fstat of the opened file)
};

// The most bytes a value keeps (cut on a character boundary), and the most values a field keeps.
constexpr size_t TAGFILE_VALUE_MAX = 1024;
constexpr size_t TAGFILE_VALUES_MAX = 16;

// Reads the tags and the length of the file at path: never opens anything but a regular file
// (checked before and after opening, O_NONBLOCK), never decodes audio. TAGFILE_NOTAGS: readable, no tags.
// A file that changes while it is read is TAGFILE_UNREADABLE (to be read again later); out then
// holds no values, and its identity is that of the file when opened (zero when never opened).
enum tagfile_status tagfile_read(const char* path, struct tagfile* out);

// The name of a field as the property maps of TagLib write it ("TITLE", "TRACKNUMBER", ...).
const char* tagfile_field_name(enum tagfile_field field);

} // namespace vorl
