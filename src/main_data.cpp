// The library: the tag and track lists, the loader that fills them from the data directory, and
// the arrays beside them that the view reads.
#include "main_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "main.h"
#include "settings.h"
#include "util.h"

namespace vorl {

struct link tags;
struct link tracks;
struct link tags_sel;
struct link tags_gone;
int tag_count;
struct library_arrays lib;
bool library_loaded;

namespace {

// A file's identity: paths with the same one are links to one file, one song.
struct file_id {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const file_id&) const = default;
};

// A tag's tracks before a rescan, each taken at most once.
struct old_tracks {
    std::vector<struct track*> list;                      // in list order; null once taken
    size_t next = 0;                                      // the one the listing likely gives next
    std::unordered_map<std::string_view, size_t> by_name; // made on the first miss
};

// What one read of the collection gathers beside the lists, and on a rescan the records it may
// take again.
struct reading {
    bool strict = true; // start-up: every directory must open
    int unreadable = 0;
    std::vector<file_id> ids;   // of each track appended, in list order
    std::vector<int> track_tag; // the tag index of each track appended
    std::unordered_map<std::string_view, struct tag*> old_tags;          // by fname
    std::unordered_map<const struct tag*, struct old_tracks> old_tracks; // by tag
};

} // namespace

// The entry's type, asking the file system (without following links) when the listing does not say.
static unsigned char entry_type(DIR* dir, const struct dirent* ent)
{
    if (ent->d_type != DT_UNKNOWN)
        return ent->d_type;
    struct stat st;
    if (fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    if (S_ISLNK(st.st_mode))
        return DT_LNK;
    return DT_UNKNOWN;
}

// What the symbolic link ent leads to, into *st: false for a dangling link or a loop (the system
// stops following after a bounded number of links), true otherwise.
static bool link_target(DIR* dir, const struct dirent* ent, struct stat* st)
{
    return fstatat(dirfd(dir), ent->d_name, st, 0) == 0;
}

static bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The record a rescan takes again for tag's file fname, or null. The listing mostly comes in the
// order it came before, so the next old record is tried first, and a table only after a miss.
static struct track* track_reuse(struct old_tracks* old, const char* fname)
{
    if (old == nullptr)
        return nullptr;
    std::vector<struct track*>& list = old->list;
    if (old->next < list.size() && list[old->next] != nullptr &&
        strcmp(list[old->next]->fname, fname) == 0)
        return std::exchange(list[old->next++], nullptr);
    if (old->by_name.empty()) {
        for (size_t i = 0; i < list.size(); i++) {
            if (list[i] != nullptr)
                old->by_name.emplace(list[i]->fname, i);
        }
    }
    auto found = old->by_name.find(fname);
    if (found == old->by_name.end() || list[found->second] == nullptr)
        return nullptr;
    old->next = found->second + 1;
    return std::exchange(list[found->second], nullptr);
}

// Appends tag's tracks after tail, the last track, and returns the new last one: loading appends
// in constant time instead of walking `tracks` for every file. The identity of a file comes from
// the listing (its inode) and the directory (its device), with no stat per file.
static struct link* tracks_load_after(struct tag* tag, struct link* tail, struct reading* rd,
                                      int tag_i)
{
    DIR* dir = opendir(tag->fpath);
    if (dir == nullptr && !rd->strict) {
        rd->unreadable++;
        return tail;
    }
    ASSERT(dir != NULL);
    struct stat dst;
    uint64_t dev = fstat(dirfd(dir), &dst) == 0 ? static_cast<uint64_t>(dst.st_dev) : 0;
    bool links = setting_value(SET_LINKS) != 0;
    auto old_it = rd->old_tracks.find(tag);
    struct old_tracks* old = old_it != rd->old_tracks.end() ? &old_it->second : nullptr;
    while (const struct dirent* ent = readdir(dir)) {
        unsigned char type = entry_type(dir, ent);
        file_id id = {dev, static_cast<uint64_t>(ent->d_ino)};
        if (type == DT_LNK && links) {
            struct stat st;
            if (!link_target(dir, ent, &st) || !S_ISREG(st.st_mode))
                continue;
            id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        } else if (type != DT_REG) {
            continue;
        }
        struct track* track = track_reuse(old, ent->d_name);
        if (track == nullptr) {
            // Tracks and their tag references live until the process ends, and there are many:
            // they are carved from the arena rather than allocated one by one.
            track = track_init_from(arena_alloc, tag->fpath, ent->d_name);
            struct tag_ref* tagref = static_cast<struct tag_ref*>(arena_alloc(sizeof *tagref));
            ASSERT(tagref != NULL);
            tagref->tag = tag;
            tagref->link.prev = tagref->link.next = nullptr;
            link_push_back(&track->tags, &tagref->link);
        }
        track->link.prev = track->link.next = nullptr;
        link_append(tail, &track->link);
        tail = &track->link;
        rd->ids.push_back(id);
        rd->track_tag.push_back(tag_i);
    }
    closedir(dir);
    return tail;
}

// lib.tag_first from lib.track_tag, when each tag's tracks stand together in it.
static void library_ranges(void)
{
    lib.tag_first.clear();
    lib.grouped = std::is_sorted(lib.track_tag.begin(), lib.track_tag.end());
    if (!lib.grouped)
        return;
    lib.tag_first.assign(static_cast<size_t>(lib.tag_slots) + 1, 0);
    for (int g : lib.track_tag)
        lib.tag_first[static_cast<size_t>(g) + 1]++;
    std::partial_sum(lib.tag_first.begin(), lib.tag_first.end(), lib.tag_first.begin());
}

static uint64_t id_hash(const file_id& id)
{
    uint64_t h = (id.ino ^ (id.dev << 32 | id.dev >> 32)) * 0x9e3779b97f4a7c15ULL;
    return h ^ (h >> 29);
}

// Some file systems report no real inode in their listings; such files are songs of their own.
static bool id_known(const file_id& id)
{
    return id.ino != 0 && id.ino != 0xffffffffULL && id.ino != UINT64_MAX;
}

// lib from the lists, with the tag of each track and the identity of each track (null: every
// track its own song). Songs are numbered in order of their first path.
static void library_index_from(const std::vector<int>& track_tag, const std::vector<file_id>* ids)
{
    lib.tags.clear();
    lib.tag_at.clear();
    lib.tag_slots = 0;
    for (struct link* l = tags.next; l != nullptr; l = l->next) {
        lib.tag_at[entry_of<struct tag>(l)] = static_cast<int>(lib.tags.size());
        lib.tags.push_back(entry_of<struct tag>(l));
    }
    lib.tag_slots = static_cast<int>(lib.tags.size());
    lib.tracks.clear();
    for (struct link* l = tracks.next; l != nullptr; l = l->next)
        lib.tracks.push_back(entry_of<struct track>(l));
    size_t n = lib.tracks.size();
    lib.track_again.assign(n, 0);
    lib.track_tag = track_tag;
    lib.track_song.assign(n, 0);
    lib.song_count = 0;
    lib.by_name_made = false;
    if (ids == nullptr) {
        std::iota(lib.track_song.begin(), lib.track_song.end(), 0);
        lib.song_count = static_cast<int>(n);
        return; // library_index adds its tags beyond the list, then the ranges

    }
    // An open-addressing table of the first track of each identity: one probe or two per track.
    size_t cap = 16;
    while (cap < 2 * n)
        cap <<= 1;
    std::vector<int> slot(cap, -1);
    for (size_t i = 0; i < n; i++) {
        const file_id& id = (*ids)[i];
        if (!id_known(id)) {
            lib.track_song[i] = lib.song_count++;
            continue;
        }
        size_t h = id_hash(id) & (cap - 1);
        while (slot[h] >= 0 && !((*ids)[static_cast<size_t>(slot[h])] == id))
            h = (h + 1) & (cap - 1);
        if (slot[h] < 0) {
            slot[h] = static_cast<int>(i);
            lib.track_song[i] = lib.song_count++;
        } else {
            lib.track_song[i] = lib.track_song[static_cast<size_t>(slot[h])];
        }
    }
    library_ranges();
}

void library_index(void)
{
    std::unordered_map<const struct tag*, int> at;
    int i = 0;
    for (struct link* l = tags.next; l != nullptr; l = l->next)
        at[entry_of<struct tag>(l)] = i++;
    // A track of several tags (lists built by hand) stands once under each, all one song; a tag
    // that is not in `tags` still gets an index of its own.
    std::vector<const struct tag*> extra;
    std::vector<int> track_tag;
    std::vector<struct track*> entries;
    std::vector<int> songs;
    std::vector<char> again;
    int song = 0;
    for (struct link* l = tracks.next; l != nullptr; l = l->next, song++) {
        struct track* t = entry_of<struct track>(l);
        struct link* r = t->tags.next;
        do {
            struct tag* tag = r != nullptr ? entry_of<tag_ref>(r)->tag : nullptr;
            auto [found, added] = at.try_emplace(tag, i);
            if (added) {
                extra.push_back(tag);
                i++;
            }
            again.push_back(r != t->tags.next);
            track_tag.push_back(found->second);
            entries.push_back(t);
            songs.push_back(song);
            r = r != nullptr ? r->next : nullptr;
        } while (r != nullptr);
    }
    library_index_from(track_tag, nullptr);
    lib.tracks = std::move(entries);
    lib.track_song = std::move(songs);
    lib.track_again = std::move(again);
    lib.song_count = song;
    for (const struct tag* tag : extra)
        lib.tag_at[tag] = lib.tag_slots++;
    library_ranges();
}

// Hands put, byte by byte until it returns false, the key whose byte order is the natural order of
// name: a run of digits becomes a zero byte (below every other byte), its length without leading
// zeros in two bytes and those digits; a letter its lower case; any other byte itself.
template <class Put> static void natural_key_walk(const char* name, Put put)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != '\0') {
        if (*p >= '0' && *p <= '9') {
            while (*p == '0')
                p++;
            const unsigned char* digits = p;
            while (*p >= '0' && *p <= '9')
                p++;
            size_t len = static_cast<size_t>(p - digits);
            if (!put(0) || !put(static_cast<unsigned char>(len >> 8)) ||
                !put(static_cast<unsigned char>(len & 0xff)))
                return;
            for (size_t i = 0; i < len; i++) {
                if (!put(digits[i]))
                    return;
            }
        } else {
            unsigned char c = *p++;
            if (!put(c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c))
                return;
        }
    }
}

static void natural_key(const char* name, std::string* out)
{
    natural_key_walk(name, [out](unsigned char c) {
        out->push_back(static_cast<char>(c));
        return true;
    });
}

int natural_cmp(const char* a, const char* b)
{
    std::string ka, kb;
    natural_key(a, &ka);
    natural_key(b, &kb);
    int c = ka.compare(kb);
    return c != 0 ? c : strcmp(a, b);
}

namespace {

uint64_t be64_of(const char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

// A name to sort: the first 16 bytes of its natural key as two big-endian numbers, zeros past its
// end. Numbers that differ order the names as their keys do (where a key ends, the padding zero
// stands below the other's byte as its end does); only names whose numbers tie are compared whole.
struct sort_item {
    uint64_t k0, k1;
    const char* name;
};

// The first 16 bytes of natural_key(name), made in place.
struct sort_item sort_item_of(const char* name)
{
    unsigned char key[16] = {};
    size_t k = 0;
    natural_key_walk(name, [&](unsigned char c) {
        key[k++] = c;
        return k < sizeof key;
    });
    const char* bytes = reinterpret_cast<const char*>(key);
    return {be64_of(bytes), be64_of(bytes + 8), name};
}

bool sort_less(const struct sort_item& a, const struct sort_item& b)
{
    if (a.k0 != b.k0)
        return a.k0 < b.k0;
    if (a.k1 != b.k1)
        return a.k1 < b.k1;
    return natural_cmp(a.name, b.name) < 0;
}

} // namespace

void library_by_name(void)
{
    if (lib.by_name_made)
        return;
    std::vector<struct sort_item> tk;
    for (struct tag* t : lib.tags)
        tk.push_back(sort_item_of(t->fname));
    std::vector<int> tag_idx(lib.tags.size());
    std::iota(tag_idx.begin(), tag_idx.end(), 0);
    std::sort(tag_idx.begin(), tag_idx.end(), [&](int a, int b) {
        return sort_less(tk[static_cast<size_t>(a)], tk[static_cast<size_t>(b)]);
    });
    lib.tags_by_name = tag_idx;

    // Each tag's tracks, in list order, then sorted among themselves.
    std::vector<size_t> start(static_cast<size_t>(lib.tag_slots) + 1, 0);
    for (int g : lib.track_tag)
        start[static_cast<size_t>(g) + 1]++;
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::pair<struct sort_item, int>> by_tag(lib.tracks.size());
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < lib.tracks.size(); i++)
        by_tag[fill[static_cast<size_t>(lib.track_tag[i])]++] = {sort_item_of(lib.tracks[i]->fname),
                                                                 static_cast<int>(i)};
    std::vector<int> groups = lib.tags_by_name;
    for (int g = static_cast<int>(lib.tags.size()); g < lib.tag_slots; g++)
        groups.push_back(g); // tags beyond the list, after it
    lib.tracks_by_name.clear();
    lib.tracks_by_name.reserve(lib.tracks.size());
    lib.tag_by_name.assign(static_cast<size_t>(lib.tag_slots), {0, 0});
    for (int g : groups) {
        auto from = by_tag.begin() + static_cast<std::ptrdiff_t>(start[static_cast<size_t>(g)]);
        auto to = by_tag.begin() + static_cast<std::ptrdiff_t>(start[static_cast<size_t>(g) + 1]);
        std::sort(from, to,
                  [](const auto& a, const auto& b) { return sort_less(a.first, b.first); });
        size_t first = lib.tracks_by_name.size();
        for (auto it = from; it != to; ++it)
            lib.tracks_by_name.push_back(it->second);
        lib.tag_by_name[static_cast<size_t>(g)] = {first, lib.tracks_by_name.size()};
    }
    lib.by_name_made = true;
}

static bool data_read(struct reading* rd);

void data_load(void)
{
    struct reading rd;
    data_read(&rd);
}

// Reads the data directory into the lists and lib. At start-up (strict) every directory must
// open; on a rescan an unopenable tag directory is counted and an unopenable data directory
// leaves everything as it was.
static bool data_read(struct reading* rd)
{
    DIR* dir = opendir(datadir);
    if (dir == nullptr && !rd->strict)
        return false;
    ASSERT(dir != NULL);
    tags.prev = tags.next = nullptr;
    tracks.prev = tracks.next = nullptr;
    tag_count = 0;
    struct link* tracks_tail = &tracks;
    struct link* tags_tail = &tags;
    bool links = setting_value(SET_LINKS) != 0;

    while (const struct dirent* ent = readdir(dir)) {
        if (is_dot_or_dotdot(ent->d_name))
            continue;
        unsigned char type = entry_type(dir, ent);
        if (type == DT_LNK && links) {
            struct stat st;
            if (!link_target(dir, ent, &st) || !S_ISDIR(st.st_mode))
                continue;
        } else if (type != DT_DIR) {
            continue;
        }
        struct tag* tag = nullptr;
        auto old = rd->old_tags.find(ent->d_name);
        bool reused = old != rd->old_tags.end();
        if (reused) {
            tag = old->second;
            rd->old_tags.erase(old);
        } else {
            tag = static_cast<struct tag*>(malloc(sizeof *tag));
            ASSERT(tag != NULL);
            tag->fname = strdup(ent->d_name);
            ASSERT(tag->fname != NULL);
            tag->fpath = aprintf("%s/%s", datadir, ent->d_name);
            ASSERT(tag->fpath != NULL);
            tag->name = display_name(tag->fname);
            ASSERT(tag->name != NULL);
        }
        int unreadable = rd->unreadable;
        tracks_tail = tracks_load_after(tag, tracks_tail, rd, tag_count);
        if (rd->unreadable != unreadable) {
            // Left out: a tag that was there goes as a removed one does; a new one is not made.
            if (reused) {
                rd->old_tags.emplace(tag->fname, tag);
            } else {
                free(tag->fname);
                free(tag->fpath);
                free(tag->name);
                free(tag);
            }
            continue;
        }
        tag->link.prev = tag->link.next = nullptr;
        link_append(tags_tail, &tag->link);
        tags_tail = &tag->link;
        tag_count++;
    }
    closedir(dir);

    // Tags that are gone leave the selection; their records stay, for the tracks that refer to
    // them.
    for (auto& [fname, tag] : rd->old_tags) {
        tagrefs_rm(&tags_sel, tag);
        tag->link.prev = tag->link.next = nullptr;
        link_push_back(&tags_gone, &tag->link);
    }
    rd->old_tags.clear();
    library_index_from(rd->track_tag, &rd->ids);
    library_loaded = true;
    return true;
}

void tracks_load(struct tag* tag)
{
    struct reading rd;
    tracks_load_after(tag, link_back(&tracks), &rd, 0);
    library_index();
}

bool data_rescan(int* unreadable)
{
    struct reading rd;
    rd.strict = false;
    for (struct link* l = tags.next; l != nullptr; l = l->next) {
        struct tag* t = entry_of<struct tag>(l);
        rd.old_tags.emplace(t->fname, t);
    }
    for (struct link* l = tracks.next; l != nullptr; l = l->next) {
        struct track* t = entry_of<struct track>(l);
        if (t->tags.next != nullptr)
            rd.old_tracks[entry_of<tag_ref>(t->tags.next)->tag].list.push_back(t);
    }
    // The records stay valid whatever the reading drops: a track dropped stays in the arena.
    if (!data_read(&rd))
        return false;
    *unreadable = rd.unreadable;
    return true;
}

void data_save(void) {}

void tracks_save(struct tag*) {}

} // namespace vorl
