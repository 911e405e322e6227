// SPDX-License-Identifier: GPL-2.0-or-later
// manifest: the record an import keeps in the data directory of the links it made, so that a
// rerun changes only what changed and never touches a link it did not make. Owns the file's
// format (a version line, each import's source and fields, the tag directories it made, then one
// line per link, sorted by tag and name so that a reader finds a link without parsing the rest)
// and the read-only lookup the player uses to send an imported song as its source. Never writes
// a file: the collection writer does, by rename. Knows no screen, no server.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorl {

// The manifest's file name in the data directory; the loader never lists a regular file as a tag.
constexpr const char* manifest_name = ".vorl-import";
constexpr int manifest_version = 1;

// One import of a source directory into the data directory.
struct manifest_source {
    std::string root;   // the source directory's real path
    std::string fields; // the fields it imported, comma-separated ("genre,mood")
    std::string split;  // the characters that split genre and mood values
    bool symlinks;      // --symlinks was given
};

// One link the import made: the path TAG/NAME in the data directory and the file it links.
struct manifest_link {
    std::string tag;
    std::string name;
    std::string_view source; // the file's path as the import read it (absolute), in paths
    bool symlink;       // a symbolic link to source (else a hard link of the file)
    bool pending;       // written before the link was made: trusted only once the link is seen
    uint64_t dev, ino;  // the file's identity when linked
    int64_t size, mtime_ns;
    uint64_t link_ino; // a symbolic link's own inode (the file's for a hard link)
};

struct manifest {
    std::vector<struct manifest_source> sources;
    std::vector<std::string> dirs; // tag directories the import made
    std::vector<struct manifest_link> links;
    // The source paths, each once however many links it has: they stay where they are while
    // the manifest lives (moved, never copied).
    std::deque<std::string> paths;
    std::unordered_set<std::string_view> path_index;
};

// s as a path of m's, kept once.
std::string_view manifest_intern(struct manifest* m, std::string_view s);

// One link in the compact form the import works on (half a million of them in a large tree):
// its tag, name and source are indexes into the tables of its manifest_store.
struct manifest_entry {
    uint32_t tag;      // in tags
    uint32_t source;   // in paths
    uint32_t name;     // where its name starts in names
    uint16_t name_len;
    bool symlink, pending;
    uint64_t dev, ino;
    int64_t size, mtime_ns;
    uint64_t link_ino;
};

// A manifest with each tag and each source path kept once and every name in one buffer.
struct manifest_store {
    std::vector<struct manifest_source> sources;
    std::vector<std::string> dirs;
    std::vector<struct manifest_entry> links;
    std::deque<std::string> tags, paths; // never moved while the store lives
    std::unordered_map<std::string_view, uint32_t> tag_index, path_index;
    std::string names;
};

// The index of the tag name s in st's table, added when missing.
uint32_t manifest_tag_id(struct manifest_store* st, std::string_view s);
// The index of the path s in st's table, added when missing.
uint32_t manifest_path_id(struct manifest_store* st, std::string_view s);
// Sets e's name to s, kept in st's buffer; false when s is too long for a name.
bool manifest_name_set(struct manifest_store* st, struct manifest_entry* e, std::string_view s);
// e's name.
std::string_view manifest_name_of(const struct manifest_store& st, const struct manifest_entry& e);
// The manifest's text of st, as manifest_format_to gives it.
bool manifest_store_format_to(const struct manifest_store& st,
                              const std::function<bool(std::string_view)>& sink);
// Reads the manifest of datadir into *st, as manifest_load does.
bool manifest_store_load(const char* datadir, struct manifest_store* st, std::string* why);

// The manifest's text, links sorted by tag and name, handed to sink a piece at a time (a MiB or
// so); false when sink returned false.
bool manifest_format_to(const struct manifest& m, const std::function<bool(std::string_view)>& sink);
// The same text whole.
std::string manifest_format(const struct manifest& m);
// Reads text into *m; false with *why ("not a manifest", "version 7 is not known", "line 12 is
// damaged") and *m left empty otherwise.
bool manifest_parse(std::string_view text, struct manifest* m, std::string* why);
// Reads the manifest of the data directory datadir: true with an empty *m when there is none;
// false with *why when it cannot be read or is damaged.
bool manifest_load(const char* datadir, struct manifest* m, std::string* why);

// The player's view of the data directory's manifest, mapped at start-up and searched per song.
// Opens (or opens again, when the file was replaced) the manifest of datadir; no manifest is no
// error. Cheap: one open and a mapping, nothing parsed.
void manifest_map_open(const char* datadir);
// Whether a manifest is mapped.
bool manifest_mapped(void);
// The source path of the link TAG/NAME when the manifest knows it and the path at fpath is still
// that file (by device and inode); else empty.
std::string manifest_source_of(const std::string& tag, const std::string& name, const char* fpath);
// Releases the mapping.
void manifest_map_close(void);

// A field escaped for a manifest line (backslash, tab, line breaks and control bytes), and back.
std::string manifest_escape(std::string_view s);
bool manifest_unescape(std::string_view s, std::string* out);

} // namespace vorl
