// SPDX-License-Identifier: GPL-2.0-or-later
// import: `vorl import`, a tag tree made from the tags a listener's files already hold. Owns the
// walk of the source (regular files only; no symbolic link followed, no FIFO or device opened),
// the value rules that turn a field's values into tag names, the choice of each link's name, and
// the plan that brings the data directory from what the manifest says the import made to what
// the files' tags say now. Every link it makes or removes goes through the collection writer,
// and so does the manifest; the source is never written. Knows no screen and no server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorl {

// The fields a tag tree can be made by, in the order --by names them.
enum import_field {
    IMPORT_GENRE,
    IMPORT_MOOD,
    IMPORT_ARTIST,
    IMPORT_ALBUMARTIST,
    IMPORT_ALBUM,
    IMPORT_COMPOSER,
    IMPORT_YEAR,
    IMPORT_DECADE,
    IMPORT_GROUPING,
    IMPORT_LABEL,
    IMPORT_FIELDS
};

// The field's name as --by takes it ("genre", "albumartist", ...).
const char* import_field_name(int field);

// What a value became on its way to a tag name, and why, for the dry run's report.
struct import_change {
    std::string raw;
    std::string name; // empty: skipped
    std::string why;  // "a / became ∕", "control bytes removed", "cut at 255 bytes", "skipped"
};

// The tag names one value of field gives: split at any of split's characters for genre and mood,
// each piece trimmed, "/" and NUL substituted, control bytes removed, cut at 255 bytes on a
// character boundary; ".", ".." and empty pieces give none. A year or decade comes from the
// value's leading four digits. Each change is appended to changes.
std::vector<std::string> import_values(int field, std::string_view raw, std::string_view split,
                                       std::vector<struct import_change>* changes);
// The name a link of the file fname may take when its own is refused: the same rules (control
// bytes removed, "/" substituted), cut to 255 bytes keeping the extension; empty when none.
std::string import_link_name(std::string_view fname);

// The whole `vorl import` mode, argv[0] being "import". Returns the exit status: 0, 1 when
// something failed (each failure named), 2 for a usage error or a refused SOURCE or DIR.
int import_main(int argc, const char* const* argv);

} // namespace vorl
