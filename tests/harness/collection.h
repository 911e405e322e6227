// SPDX-License-Identifier: GPL-2.0-or-later
// Libraries for the tests, made as the program makes them: a real tree laid out in a temporary
// directory and read by the loader. The tags and each tag's files are created in the order the
// file system lists them back, so that a test's layout is the library's order; on a file system
// that lists by another rule, the tree's directories list in layout order all the same (listing.h).
#pragma once

#include <string>
#include <vector>

#include "tempdir.h"

namespace vorl::test {

// One tag directory and the names of its files. A name "NAME@TAG" is a further path of the file
// NAME of tag TAG (a hard link): the same song in two tags.
struct TagSpec {
    std::string name;
    std::vector<std::string> tracks;
};

// The names of dir's entries as its listing gives them, in that order (no "." or "..").
std::vector<std::string> listed(const std::string& dir);
// Lays out layout under dir/lib (the files empty, one apiece but for the links), and returns
// the data directory's path, which the loader in this program lists in layout order.
std::string tree_lay_out(const TempDir& dir, const std::vector<TagSpec>& layout);
// Reads the data directory root with the loader (datadir becomes root), lists it, and checks that
// the tags and tracks came in layout order.
void tree_load(const std::string& root, const std::vector<TagSpec>& layout);

// Frees every track (its tag references and strings), every reference of the tag selection and
// every tag (those a rescan dropped too), however they were made, and empties tags, tracks,
// tags_sel, the view and the library's arrays; forgets the data directory.
void library_release(void);

} // namespace vorl::test
