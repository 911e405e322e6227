// SPDX-License-Identifier: GPL-2.0-or-later
// The library: the tag and track lists, the loader that fills them from the data directory, and
// the arrays beside them that the view reads.
#include "library.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

#include "m3u.h"
#include "settings.h"
#include "util.h"

namespace vorl {

const char* datadir;
struct link tags;
struct link tracks;
struct link tags_gone;
int tag_count;
struct library_arrays lib;
bool library_loaded;
std::vector<struct library_aside> library_asides;
unsigned long library_readings;

// The tags made of playlist files, with the entries each missed; and whether this reading makes
// them (a playlist file in a tag directory is then no track).
static std::unordered_map<const struct tag*, int> playlist_missing;
static bool reading_playlists;

namespace {

// A file's identity: paths with the same one are links to one file, one song.
struct file_id {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const file_id&) const = default;
};

struct file_id_hash {
    size_t operator()(const file_id& id) const;
};

// A tag's tracks before a rescan, each taken at most once.
struct old_tracks {
    std::vector<struct track*> list;                      // in list order; null once taken
    size_t next = 0;                                      // the one the listing likely gives next
    std::unordered_map<std::string_view, size_t> by_name; // made on the first miss
};

// One tag directory as a worker reads it: its tracks in listing order, linked among themselves
// (the ends of the chain are left to whoever puts it in `tracks`), and each file's identity.
struct tag_job {
    struct tag* tag = nullptr;
    bool reused = false;              // the tag's record is one from before a rescan
    bool kept = false;                // not read again: its tracks and identities are as before
    struct old_tracks* old = nullptr; // its tracks before the rescan, or null
    bool opened = false;              // its directory opened
    int open_errno = 0;               // why it did not
    bool allocated = true;            // its records had memory
    std::vector<struct track*> tracks;
    uint64_t dev = 0;                                // the directory's device, that of its files
    std::vector<uint64_t> inos;                      // each track's file
    std::vector<std::pair<uint32_t, uint64_t>> devs; // a track's file on another device (a link)
    std::vector<struct library_aside> asides;        // entries an untag cut short left aside
    std::atomic<bool> done{false};
};

// What one read of the collection gathers beside the lists, and on a rescan the records it may
// take again.
struct reading {
    bool strict = true; // start-up: every directory must open
    int unreadable = 0;
    std::unordered_map<std::string_view, struct tag*> old_tags;          // by fname
    std::unordered_map<const struct tag*, struct old_tracks> old_tracks; // by tag
    // On a partial re-read, the tags not read again: each keeps its tracks and their identities.
    struct kept_tag {
        uint64_t dev = 0;
        std::vector<struct track*> tracks;
        std::vector<uint64_t> inos;
        std::vector<std::pair<uint32_t, uint64_t>> devs;
    };
    std::unordered_map<const struct tag*, struct kept_tag> kept_of;
};

// A worker's room for the entries of one directory before their records are made; kept from
// one directory to the next.
struct tag_scratch {
    struct entry {
        size_t fname, flen; // in bytes
        size_t name, nlen;  // in bytes; nlen 0: the display name is fname itself
        struct track* reused;
    };
    std::vector<entry> entries;
    std::string bytes;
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

// An entry set aside by an untag that did not end (its name is the writer's): whether what it
// holds, a file or the one file of the private directory made for it, has another path.
static struct library_aside aside_seen(DIR* dir, const struct dirent* ent, unsigned char type)
{
    struct library_aside a;
    a.path = ent->d_name;
    struct stat st;
    if (type == DT_REG && fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        a.only_copy = st.st_nlink < 2;
    } else if (type == DT_DIR) {
        int fd = openat(dirfd(dir), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* sub = fd >= 0 ? fdopendir(fd) : nullptr;
        if (sub == nullptr && fd >= 0)
            close(fd);
        while (sub != nullptr && (ent = readdir(sub)) != nullptr) {
            if (is_dot_or_dotdot(ent->d_name))
                continue;
            if (fstatat(dirfd(sub), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                a.only_copy = st.st_nlink < 2;
            a.path += "/";
            a.path += ent->d_name;
            break;
        }
        if (sub != nullptr)
            closedir(sub);
    }
    return a;
}

// Reads the directory of job's tag: the tracks of its regular files (and, with links on, of its
// links to regular files), in listing order. The new records come in one piece of the arena, the
// tracks first, then their tag references, then their strings, so that a walk over a tag's tracks
// walks memory in order. The identity of a file comes from the listing (its inode) and the
// directory (its device), with no stat per file. Safe to run for several tags at once.
static void tag_read(struct tag_job* job, bool links, struct tag_scratch* sc)
{
    if (job->kept)
        return;
    const char* dirpath = job->tag->fpath;
    DIR* dir = opendir(dirpath);
    if (dir == nullptr) {
        job->open_errno = errno;
        return;
    }
    job->opened = true;
    struct stat dst;
    uint64_t dev = fstat(dirfd(dir), &dst) == 0 ? static_cast<uint64_t>(dst.st_dev) : 0;
    job->dev = dev;
    size_t dlen = strlen(dirpath);
    sc->entries.clear();
    sc->bytes.clear();
    size_t fresh = 0, strings = 0;
    while (const struct dirent* ent = readdir(dir)) {
        unsigned char type = entry_type(dir, ent);
        if (strncmp(ent->d_name, aside_prefix, strlen(aside_prefix)) == 0) {
            job->asides.push_back(aside_seen(dir, ent, type));
            continue;
        }
        file_id id = {dev, static_cast<uint64_t>(ent->d_ino)};
        if (type == DT_LNK && links) {
            struct stat st;
            if (!link_target(dir, ent, &st) || !S_ISREG(st.st_mode))
                continue;
            id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        } else if (type != DT_REG) {
            continue;
        }
        if (reading_playlists && m3u_named(ent->d_name))
            continue;
        if (id.dev != dev)
            job->devs.emplace_back(static_cast<uint32_t>(job->inos.size()), id.dev);
        job->inos.push_back(id.ino);
        tag_scratch::entry e = {0, 0, 0, 0, track_reuse(job->old, ent->d_name)};
        if (e.reused == nullptr) {
            e.flen = strlen(ent->d_name);
            e.fname = sc->bytes.size();
            sc->bytes.append(ent->d_name, e.flen);
            e.name = sc->bytes.size();
            sc->bytes.resize(e.name + display_name_room(e.flen));
            char* name = sc->bytes.data() + e.name;
            size_t nlen = display_name_into(name, ent->d_name);
            e.nlen = nlen == e.flen && memcmp(name, ent->d_name, nlen) == 0 ? 0 : nlen;
            sc->bytes.resize(e.name + e.nlen);
            fresh++;
            strings += track_strings_size(dlen, e.flen, e.nlen);
        }
        sc->entries.push_back(e);
    }
    closedir(dir);

    char* piece = nullptr;
    if (fresh > 0) {
        piece = static_cast<char*>(
            arena_alloc(fresh * (sizeof(struct track) + sizeof(struct tag_ref)) + strings));
        if (piece == nullptr) {
            job->allocated = false;
            return;
        }
    }
    struct track* record = reinterpret_cast<struct track*>(piece);
    struct tag_ref* ref = reinterpret_cast<struct tag_ref*>(record + fresh);
    char* str = reinterpret_cast<char*>(ref + fresh);
    const char* bytes = sc->bytes.data();
    job->tracks.reserve(sc->entries.size());
    struct link* prev = nullptr;
    for (const tag_scratch::entry& e : sc->entries) {
        struct track* track = e.reused;
        if (track == nullptr) {
            track = record++;
            track_place(track, str, dirpath, dlen, bytes + e.fname, e.flen,
                        e.nlen > 0 ? bytes + e.name : nullptr, e.nlen);
            str += track_strings_size(dlen, e.flen, e.nlen);
            ref->tag = job->tag;
            ref->link.prev = &track->tags;
            ref->link.next = nullptr;
            track->tags.next = &ref->link;
            ref++;
        }
        track->link.prev = prev;
        track->link.next = nullptr;
        if (prev != nullptr)
            prev->next = &track->link;
        prev = &track->link;
        job->tracks.push_back(track);
    }
}

// Reads the tag directories of jobs, a large collection's several at once, up to a handful at a
// time: most of its start-up is the kernel listing directories, and it lists several at once as
// fast as one. consume(i) takes job i's tracks, in order, as soon as it is read; it may return
// false to stop the reading, which then ends once the directories in hand are read.
template <class Consume>
static void tags_read(std::span<struct tag_job> jobs, bool links, Consume consume)
{
    struct pool {
        size_t ahead = 16;
        std::span<struct tag_job> jobs;
        bool links;
        std::atomic<size_t> next{0};
        std::atomic<size_t> taken{0}; // jobs the caller has consumed
        std::atomic<bool> stop{false};
        static void* work(void* arg)
        {
            struct pool* p = static_cast<struct pool*>(arg);
            struct tag_scratch sc;
            while (!p->stop.load()) {
                size_t i = p->next.fetch_add(1);
                if (i >= p->jobs.size())
                    break;
                // Read at most a few directories ahead of the caller: a directory read and not
                // yet taken holds its listing.
                for (size_t t = p->taken.load(); i >= t + p->ahead && !p->stop.load();
                     t = p->taken.load())
                    p->taken.wait(t);
                tag_read(&p->jobs[i], p->links, &sc);
                p->jobs[i].done.store(true, std::memory_order_release);
                p->jobs[i].done.notify_one();
            }
            return nullptr;
        }
    } p;
    p.jobs = jobs;
    p.links = links;
    struct tag_scratch sc;
    // The caller reads alone while the reading is short: for a small collection threads would
    // cost more than they give. Past a millisecond the workers start on the directories left.
    auto began = std::chrono::steady_clock::now();
    size_t i = 0;
    for (; i < jobs.size(); i++) {
        if (i > 0 && std::chrono::steady_clock::now() - began > std::chrono::milliseconds(1))
            break;
        p.next.store(i + 1);
        tag_read(&jobs[i], links, &sc);
        if (!consume(i))
            return;
    }
    p.taken.store(i);
    size_t left = jobs.size() - i;
    size_t want = left > 1 ? std::min(left, parallel_workers()) : 0;
    // Fewer workers, or none, leave the caller to read what they do not.
    std::vector<pthread_t> workers = threads_start(want, pool::work, &p);
    for (; i < jobs.size(); i++) {
        if (workers.empty())
            tag_read(&jobs[i], links, &sc);
        else
            jobs[i].done.wait(false, std::memory_order_acquire);
        bool go_on = consume(i);
        p.taken.store(i + 1);
        p.taken.notify_all();
        if (!go_on) {
            p.stop = true;
            break;
        }
    }
    if (workers.empty())
        return;
    // Workers still reading (after a stop) finish their directory and take no other.
    p.stop = true;
    p.taken.store(jobs.size());
    p.taken.notify_all();
    threads_join(workers);
}

// A file identity mixed so that every bit of it moves every bit of the result.
static uint64_t id_hash(const file_id& id)
{
    uint64_t x = id.ino ^ (id.dev * 0x9e3779b97f4a7c15ULL);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The high 64 bits of a * b, the same on every target: maps a hash onto [0, b) without a
// division.
static uint64_t mul_high(uint64_t a, uint64_t b)
{
    uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
    uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
    uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo, lo_hi = a_lo * b_hi;
    uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
    return a_hi * b_hi + (hi_lo >> 32) + (cross >> 32);
}

size_t file_id_hash::operator()(const file_id& id) const
{
    return static_cast<size_t>(id_hash(id));
}

// Some file systems report no real inode in their listings; such files are songs of their own.
static bool id_known(const file_id& id)
{
    return id.ino != 0 && id.ino != 0xffffffffULL && id.ino != UINT64_MAX;
}

namespace {

// What numbering the songs needs of each track in lib: its file's inode and, where it is not
// that of its tag's directory, its device. The inodes of a directory's files mostly run close
// together, so each is kept as its difference from the one before, in a byte or two.
struct track_ids {
    std::vector<uint8_t> inos; // zigzag varints of the differences, track by track
    size_t count = 0;
    uint64_t last = 0;
    uint64_t lo = UINT64_MAX, hi = 0;            // of the inodes other than 0
    std::vector<uint64_t> tag_dev;               // of lib's tag g
    std::unordered_map<uint32_t, uint64_t> devs; // of a track where it is not its tag's

    void add(uint64_t ino)
    {
        uint64_t d = ino - last;
        uint64_t z = (d << 1) ^ (static_cast<int64_t>(d) < 0 ? ~uint64_t{0} : 0);
        while (z >= 0x80) {
            inos.push_back(static_cast<uint8_t>(z | 0x80));
            z >>= 7;
        }
        inos.push_back(static_cast<uint8_t>(z));
        last = ino;
        count++;
        if (ino != 0) {
            lo = std::min(lo, ino);
            hi = std::max(hi, ino);
        }
    }
    // The inodes in track order.
    struct reader {
        const uint8_t* p;
        uint64_t last = 0;
        uint64_t next()
        {
            uint64_t z = 0;
            for (int shift = 0;; shift += 7) {
                uint8_t b = *p++;
                z |= static_cast<uint64_t>(b & 0x7f) << shift;
                if (b < 0x80)
                    break;
            }
            last += (z >> 1) ^ (z & 1 ? ~uint64_t{0} : 0);
            return last;
        }
    };
    reader read() const
    {
        return {inos.data()};
    }
};

} // namespace

// The identities of lib's tracks as the last reading found them, for a partial re-read, and the
// array they were found for (lib.tracks' storage then): a re-read of some tags takes the others'
// from here rather than list their directories again.
static std::unique_ptr<struct track_ids> ids_kept;
static const void* ids_kept_for;

// lib.track_song, and song_count, from the identities of lib's tracks: tracks that are one file
// are one song, numbered in order of their first path; while every track is a song of its own
// the array stays empty. Inodes on one device mostly lie close together, so that those of the
// data directory's device are looked up in a bitmap of the inode range when it is small, which
// costs a bit per inode where a table costs bytes per track; inodes spread wide, and files on
// other devices, go through a table.
static void songs_number(const struct track_ids& ids)
{
    size_t n = ids.count;
    lib.track_song.clear();
    lib.song_count = static_cast<int>(n);
    if (n == 0)
        return;
    uint64_t main_dev = ids.tag_dev.empty() ? 0 : ids.tag_dev.front();
    auto id_of = [&](size_t i, uint64_t ino) -> file_id {
        auto other = ids.devs.empty() ? ids.devs.end() : ids.devs.find(static_cast<uint32_t>(i));
        uint64_t dev = other != ids.devs.end()
                           ? other->second
                           : ids.tag_dev[static_cast<size_t>(library_track_tag(i))];
        return {dev, ino};
    };
    bool one_dev = ids.devs.empty() && std::all_of(ids.tag_dev.begin(), ids.tag_dev.end(),
                                                   [&](uint64_t d) { return d == main_dev; });
    uint64_t lo = ids.lo, hi = ids.hi;
    // Pass one: which identities occur more than once.
    std::unordered_set<uint64_t> twice;                    // inodes on the main device
    std::unordered_map<file_id, int, file_id_hash> others; // identities elsewhere: 1 or 2 paths
    // The bitmap's pages are the system's zero pages until a bit is set in them: for inodes in
    // a few runs only those runs' pages are resident.
    bool bitmap = lo <= hi && (hi - lo) / 8 <= std::max<uint64_t>(64 * 1024, 8 * n);
    uint64_t* seen = bitmap ? static_cast<uint64_t*>(calloc((hi - lo) / 64 + 1, 8)) : nullptr;
    bitmap = seen != nullptr;
    // Without it, an open-addressing set of the inodes, at a load of two thirds at most.
    std::vector<uint64_t> seen_wide(bitmap ? 0 : n + n / 2 + 1, 0);
    struct track_ids::reader inos = ids.read();
    for (size_t i = 0; i < n; i++) {
        uint64_t ino = inos.next();
        file_id id = one_dev ? file_id{main_dev, ino} : id_of(i, ino);
        if (!id_known(id))
            continue;
        if (id.dev != main_dev) {
            int& paths = others[id];
            paths = std::min(paths + 1, 2);
            continue;
        }
        bool again;
        if (bitmap) {
            uint64_t bit = ino - lo;
            again = (seen[bit / 64] >> (bit % 64)) & 1;
            seen[bit / 64] |= uint64_t{1} << (bit % 64);
        } else {
            size_t h = static_cast<size_t>(mul_high(id_hash(id), seen_wide.size()));
            while (seen_wide[h] != 0 && seen_wide[h] != ino)
                h = h + 1 < seen_wide.size() ? h + 1 : 0;
            again = seen_wide[h] == ino;
            seen_wide[h] = ino;
        }
        if (again)
            twice.insert(ino);
    }
    free(seen);
    std::vector<uint64_t>().swap(seen_wide);
    bool shared = !twice.empty() || std::any_of(others.begin(), others.end(),
                                                [](const auto& o) { return o.second > 1; });
    if (!shared)
        return;

    // Pass two: number them, a track whose file came before taking that path's song.
    lib.track_song.resize(n);
    std::unordered_map<file_id, int, file_id_hash> first; // song of each shared identity
    int next = 0;
    inos = ids.read();
    for (size_t i = 0; i < n; i++) {
        uint64_t ino = inos.next();
        file_id id = one_dev ? file_id{main_dev, ino} : id_of(i, ino);
        bool many = id_known(id) && (id.dev == main_dev ? twice.count(id.ino) > 0 : others[id] > 1);
        if (!many) {
            lib.track_song[i] = next++;
            continue;
        }
        auto [it, added] = first.try_emplace(id, next);
        if (added)
            next++;
        lib.track_song[i] = it->second;
    }
    lib.song_count = next;
}

// The arrays are given up, not emptied: a reading after the collection shrank (a rescan) then
// holds room for what it reads, not for the largest reading before it.
void library_clear(void)
{
    ids_kept.reset();
    ids_kept_for = nullptr;
    unsigned long changes = lib.tracks_changes; // counts on across readings
    lib = library_arrays{};
    lib.tracks_changes = changes + 1;
    lib.tag_first.assign(1, 0);
    playlist_missing.clear();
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

    // Each tag's tracks, which stand together in lib, then sorted among themselves, one tag at a
    // time.
    const std::vector<size_t>& start = lib.tag_first;
    const std::vector<int>& groups = lib.tags_by_name;
    // Each group's place in the order is known before any is sorted, so that several are sorted
    // at once, each into its own place.
    lib.tag_by_name.assign(static_cast<size_t>(lib.tag_slots), {0, 0});
    size_t at = 0;
    for (int g : groups) {
        size_t size = start[static_cast<size_t>(g) + 1] - start[static_cast<size_t>(g)];
        lib.tag_by_name[static_cast<size_t>(g)] = {at, at + size};
        at += size;
    }
    lib.tracks_by_name.assign(lib.tracks.size(), 0);
    // Below this many tracks the sort takes a few milliseconds, and threads would not pay.
    constexpr size_t parallel_min = size_t{1} << 16;
    size_t workers = lib.tracks.size() >= parallel_min ? parallel_workers() : 1;
    run_parallel(groups.size(), workers, [&](size_t j) {
        int g = groups[j];
        thread_local std::vector<std::pair<struct sort_item, int>> group;
        group.clear();
        for (size_t k = start[static_cast<size_t>(g)]; k < start[static_cast<size_t>(g) + 1]; k++) {
            int i = static_cast<int>(k);
            group.emplace_back(sort_item_of(lib.tracks[static_cast<size_t>(i)]->fname), i);
        }
        std::sort(group.begin(), group.end(),
                  [](const auto& x, const auto& y) { return sort_less(x.first, y.first); });
        size_t first = lib.tag_by_name[static_cast<size_t>(g)].first;
        for (size_t k = 0; k < group.size(); k++)
            lib.tracks_by_name[first + k] = group[k].second;
    });
    lib.by_name_made = true;
}

static bool data_read(struct reading* rd);

// Where a relative entry of a playlist file may begin besides the file's own directory: the data
// directory and each directory above it, as a music server's paths do.
static std::vector<std::string> playlist_roots(void)
{
    std::vector<std::string> roots;
    std::string dir = datadir;
    while (dir.size() > 1 && dir.ends_with("/"))
        dir.pop_back();
    while (!dir.empty()) {
        roots.push_back(dir);
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        dir.erase(slash);
    }
    return roots;
}

// The tags of the playlist files (names in the data directory), after the directories' tags:
// each entry that is a file of the collection becomes a track of the tag, at that file's first
// path; an entry naming a file twice counts once, one naming no file of the collection as missing.
// Reads the track identities once, only when a playlist names a file.
static void playlists_add(const std::vector<std::string>& names, struct reading* rd,
                          struct track_ids* ids, struct link** tracks_tail, struct link** tags_tail)
{
    std::vector<std::string> roots = playlist_roots();
    std::vector<struct m3u_list> lists(names.size());
    std::vector<bool> read(names.size());
    std::unordered_map<file_id, long, file_id_hash> first; // each file named: its first track
    for (size_t i = 0; i < names.size(); i++) {
        std::string path = std::string(datadir) + "/" + names[i];
        std::string why;
        read[i] = m3u_read(path.c_str(), roots, &lists[i], &why);
        if (!read[i] && !rd->strict)
            rd->unreadable++;
        for (const struct m3u_file& f : lists[i].files)
            first.emplace(file_id{f.dev, f.ino}, -1);
    }
    if (!first.empty()) {
        struct track_ids::reader inos = ids->read();
        for (size_t g = 0; g + 1 < lib.tag_first.size(); g++) {
            for (size_t i = lib.tag_first[g]; i < lib.tag_first[g + 1]; i++) {
                uint64_t ino = inos.next();
                auto other = ids->devs.find(static_cast<uint32_t>(i));
                file_id id = {other != ids->devs.end() ? other->second : ids->tag_dev[g], ino};
                auto at = first.find(id);
                if (at != first.end() && at->second < 0)
                    at->second = static_cast<long>(i);
            }
        }
    }
    struct stat dst;
    uint64_t dev = stat(datadir, &dst) == 0 ? static_cast<uint64_t>(dst.st_dev) : 0;
    for (size_t i = 0; i < names.size(); i++) {
        if (!read[i])
            continue;
        struct tag* tag = nullptr;
        auto old = rd->old_tags.find(names[i]);
        if (old != rd->old_tags.end()) {
            tag = old->second;
            rd->old_tags.erase(old);
        } else {
            tag = static_cast<struct tag*>(malloc(sizeof *tag));
            ASSERT(tag != NULL);
            tag->fname = strdup(names[i].c_str());
            ASSERT(tag->fname != NULL);
            tag->fpath = aprintf("%s/%s", datadir, names[i].c_str());
            ASSERT(tag->fpath != NULL);
            tag->name = display_name(m3u_tag_name(names[i].c_str()).c_str());
            ASSERT(tag->name != NULL);
        }
        tag->link.prev = tag->link.next = nullptr;
        link_append(*tags_tail, &tag->link);
        *tags_tail = &tag->link;
        lib.tag_at[tag] = tag_count++;
        lib.tags.push_back(tag);
        ids->tag_dev.push_back(dev);
        int missing = static_cast<int>(lists[i].missing);
        std::unordered_set<long> seen;
        size_t added = 0;
        for (const struct m3u_file& f : lists[i].files) {
            long at = first[file_id{f.dev, f.ino}];
            if (at < 0) {
                missing++;
                continue;
            }
            if (!seen.insert(at).second)
                continue;
            const struct track* src = lib.tracks[static_cast<size_t>(at)];
            const struct tag* home = lib.tags[static_cast<size_t>(library_track_tag(static_cast<size_t>(at)))];
            // In the arena, as the directories' tracks are: they live as long.
            struct track* t = track_init_from(arena_alloc, home->fpath, src->fname);
            auto* ref = static_cast<struct tag_ref*>(arena_alloc(sizeof(struct tag_ref)));
            ASSERT(ref != NULL);
            ref->tag = tag;
            ref->link.prev = &t->tags;
            ref->link.next = nullptr;
            t->tags.next = &ref->link;
            // The tail may be a kept track still linked to what followed it before.
            t->link.prev = *tracks_tail;
            t->link.next = nullptr;
            (*tracks_tail)->next = &t->link;
            *tracks_tail = &t->link;
            if (f.dev != dev)
                ids->devs.emplace(static_cast<uint32_t>(lib.tracks.size()), f.dev);
            lib.tracks.push_back(t);
            ids->add(f.ino);
            added++;
        }
        lib.tag_first.push_back(lib.tag_first.back() + added);
        lib.tracks_changes++;
        playlist_missing[tag] = missing;
    }
}

std::vector<int> library_songs_of_files(const std::vector<std::pair<uint64_t, uint64_t>>& files)
{
    std::vector<int> out(files.size(), -1);
    if (files.empty() || ids_kept == nullptr || ids_kept->count != lib.tracks.size() ||
        ids_kept->tag_dev.size() + 1 != lib.tag_first.size())
        return out;
    std::unordered_map<file_id, int, file_id_hash> song;
    for (const auto& f : files)
        song.emplace(file_id{f.first, f.second}, -1);
    const struct track_ids& ids = *ids_kept;
    struct track_ids::reader inos = ids.read();
    for (size_t g = 0; g + 1 < lib.tag_first.size(); g++) {
        for (size_t i = lib.tag_first[g]; i < lib.tag_first[g + 1]; i++) {
            uint64_t ino = inos.next();
            auto other = ids.devs.empty() ? ids.devs.end() : ids.devs.find(static_cast<uint32_t>(i));
            file_id id = {other != ids.devs.end() ? other->second : ids.tag_dev[g], ino};
            auto at = song.find(id);
            if (at != song.end() && at->second < 0)
                at->second = library_track_song(i);
        }
    }
    for (size_t k = 0; k < files.size(); k++)
        out[k] = song[file_id{files[k].first, files[k].second}];
    return out;
}

int library_playlist_missing(const struct tag* tag)
{
    auto found = playlist_missing.find(tag);
    return found != playlist_missing.end() ? found->second : -1;
}

// At start-up a tag directory that does not open ends the run, as the data directory does; so
// does memory that runs out, at any time.
static void job_check(const struct tag_job* job)
{
    const void* dir = job->opened ? job : nullptr;
    if (dir == nullptr) {
        std::string why = "vorl: cannot read the tag directory " + escaped(job->tag->fpath) +
                          ": " + strerror(job->open_errno);
        assert_note(why.c_str());
    }
    ASSERT(dir != NULL);
    ASSERT(job->allocated);
}

void data_load(void)
{
    struct reading rd;
    data_read(&rd);
}

std::string library_asides_note(void)
{
    if (library_asides.empty())
        return "";
    size_t n = library_asides.size(), only = 0;
    const struct library_aside* first_only = nullptr;
    for (const struct library_aside& a : library_asides) {
        if (a.only_copy) {
            only++;
            if (first_only == nullptr)
                first_only = &a;
        }
    }
    std::string first = escaped(library_asides.front().path.c_str());
    if (n == 1)
        return first + " is left from an untag cut short, not listed; " +
               (only == 0 ? "its song is still in the collection"
                          : "it holds the only copy of its song");
    std::string note = std::to_string(n) + " entries are left from untags cut short, not listed, "
                       "the first " + first;
    if (only == 0)
        return note + "; their songs are still in the collection";
    return note + "; " + std::to_string(only) + " of them hold the only copy of a song, the first " +
           escaped(first_only->path.c_str());
}

// Reads the data directory into the lists and lib. At start-up (strict) every directory must
// open; on a rescan an unopenable tag directory is counted and an unopenable data directory
// leaves everything as it was.
static bool data_read(struct reading* rd)
{
    // The library's arrays are large and some live only while it is read: each large block is
    // mapped on its own, so that freeing one gives its memory back rather than leave it resident
    // in the heap (the allocator would otherwise raise this bound as large blocks are freed).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The workers that read the tag directories allocate a few buffers each: they share the one
    // heap rather than make one apiece, which would stay resident beside the library.
    mallopt(M_ARENA_MAX, 1);
    DIR* dir = opendir(datadir);
    if (dir == nullptr && !rd->strict)
        return false;
    if (dir == nullptr) {
        std::string why = "vorl: cannot read the data directory " + escaped(datadir) + ": " +
                          strerror(errno) +
                          " (VORL_DATA must name the directory that holds your tag directories)";
        assert_note(why.c_str());
    }
    ASSERT(dir != NULL);
    bool links = setting_value(SET_LINKS) != 0;

    // The tags first, in listing order; their directories are read after, several at once.
    std::vector<struct tag*> found;
    std::vector<char> reused;
    std::vector<std::string> lists; // the playlist files, in listing order
    reading_playlists = setting_value(SET_PLAYLISTS) != 0;
    while (const struct dirent* ent = readdir(dir)) {
        if (is_dot_or_dotdot(ent->d_name))
            continue;
        unsigned char type = entry_type(dir, ent);
        if (reading_playlists && m3u_named(ent->d_name)) {
            struct stat st;
            if (type == DT_REG || (type == DT_LNK && links && link_target(dir, ent, &st) &&
                                   S_ISREG(st.st_mode)))
                lists.emplace_back(ent->d_name);
            continue;
        }
        if (type == DT_LNK && links) {
            struct stat st;
            if (!link_target(dir, ent, &st) || !S_ISDIR(st.st_mode))
                continue;
        } else if (type != DT_DIR) {
            continue;
        }
        struct tag* tag = nullptr;
        auto old = rd->old_tags.find(ent->d_name);
        reused.push_back(old != rd->old_tags.end());
        if (reused.back()) {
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
        found.push_back(tag);
    }
    closedir(dir);

    std::unique_ptr<struct tag_job[]> jobs(new struct tag_job[found.size()]);
    for (size_t i = 0; i < found.size(); i++) {
        jobs[i].tag = found[i];
        jobs[i].reused = reused[i] != 0;
        auto old = rd->old_tracks.find(found[i]);
        jobs[i].old = old != rd->old_tracks.end() ? &old->second : nullptr;
    }

    // Tags a partial re-read leaves alone: their tracks as they were, chained again in order.
    for (size_t i = 0; i < found.size(); i++) {
        auto k = rd->kept_of.find(found[i]);
        if (k == rd->kept_of.end() || !jobs[i].reused)
            continue;
        struct tag_job& job = jobs[i];
        job.kept = job.opened = true;
        job.dev = k->second.dev;
        job.tracks = std::move(k->second.tracks);
        job.inos = std::move(k->second.inos);
        job.devs = std::move(k->second.devs);
        struct link* prev = nullptr;
        for (struct track* t : job.tracks) {
            t->link.prev = prev;
            t->link.next = nullptr;
            if (prev != nullptr)
                prev->next = &t->link;
            prev = &t->link;
        }
    }

    tags.prev = tags.next = nullptr;
    tracks.prev = tracks.next = nullptr;
    tag_count = 0;
    library_clear();
    library_asides.clear();
    struct link* tracks_tail = &tracks;
    struct link* tags_tail = &tags;
    auto ids_made = std::make_unique<struct track_ids>();
    struct track_ids& ids = *ids_made;
    const struct tag_job* failed = nullptr;
    // Each tag's tracks join the lists and lib as soon as the tag is read, while the others are.
    tags_read(std::span(jobs.get(), found.size()), links, [&](size_t i) {
        struct tag_job& job = jobs[i];
        struct tag* tag = job.tag;
        if (!job.opened && !rd->strict) {
            // Left out: a tag that was there goes as a removed one does; a new one is not made.
            rd->unreadable++;
            if (job.reused) {
                rd->old_tags.emplace(tag->fname, tag);
            } else {
                free(tag->fname);
                free(tag->fpath);
                free(tag->name);
                free(tag);
            }
            return true;
        }
        if (!job.opened || !job.allocated) {
            failed = &job;
            return false;
        }
        tag->link.prev = tag->link.next = nullptr;
        link_append(tags_tail, &tag->link);
        tags_tail = &tag->link;
        int g = tag_count++;
        ids.tag_dev.push_back(job.dev);
        lib.tag_at[tag] = g;
        lib.tags.push_back(tag);
        lib.tag_first.push_back(lib.tag_first.back() + job.tracks.size());
        for (struct library_aside& a : job.asides) {
            a.path = std::string(tag->fname) + "/" + a.path;
            library_asides.push_back(std::move(a));
        }
        if (job.tracks.empty())
            return true;
        struct track* first = job.tracks.front();
        first->link.prev = tracks_tail;
        tracks_tail->next = &first->link;
        tracks_tail = &job.tracks.back()->link;
        // Room grows with what has been read, geometrically: a guess from the first tag (as many
        // tracks under each as under it) asked one lopsided collection for gigabytes.
        if (lib.tracks.size() + job.tracks.size() > lib.tracks.capacity())
            lib.tracks.reserve(std::max(2 * lib.tracks.capacity(),
                                        lib.tracks.size() + job.tracks.size()));
        for (auto [k, dev] : job.devs)
            ids.devs.emplace(static_cast<uint32_t>(lib.tracks.size() + k), dev);
        lib.tracks.insert(lib.tracks.end(), job.tracks.begin(), job.tracks.end());
        lib.tracks_changes++;
        for (uint64_t ino : job.inos)
            ids.add(ino);
        std::vector<struct track*>().swap(job.tracks);
        std::vector<uint64_t>().swap(job.inos);
        return true;
    });
    if (failed != nullptr)
        job_check(failed);
    if (!lists.empty())
        playlists_add(lists, rd, &ids, &tracks_tail, &tags_tail);
    // The last track read may be one a partial re-read kept whole, still linked to what followed
    // it in the lists before.
    tracks_tail->next = nullptr;
    jobs.reset();
    lib.tag_slots = tag_count;
    songs_number(ids);
    ids_kept = std::move(ids_made);
    ids_kept_for = lib.tracks.data();
    // The workers' heaps held the directories' listings while they were read: what they freed
    // goes back to the system rather than stay resident beside the library.
    malloc_trim(0);

    // Tags that are gone leave the selection; their records stay, for the tracks that refer to
    // them.
    for (auto& [fname, tag] : rd->old_tags) {
        selection_forget(tag);
        tag->link.prev = tag->link.next = nullptr;
        link_push_back(&tags_gone, &tag->link);
    }
    rd->old_tags.clear();
    library_loaded = true;
    library_readings++;
    return true;
}

void tracks_load(struct tag* tag)
{
    struct tag_job job;
    job.tag = tag;
    struct tag_scratch sc;
    tag_read(&job, setting_value(SET_LINKS) != 0, &sc);
    job_check(&job);
    ASSERT(!lib.tags.empty() && lib.tags.back() == tag);
    struct link* tail = link_back(&tracks);
    if (!job.tracks.empty()) {
        job.tracks.front()->link.prev = tail;
        tail->next = &job.tracks.front()->link;
    }
    for (struct track* t : job.tracks) {
        if (!lib.track_song.empty())
            lib.track_song.push_back(lib.song_count);
        lib.song_count++;
        lib.tracks.push_back(t);
    }
    lib.tag_first.back() += job.tracks.size();
    lib.tracks_changes++;
    lib.by_name_made = false;
    ids_kept.reset();
    ids_kept_for = nullptr;
    std::vector<uint32_t>().swap(lib.track_at);
}

// A record's address mixed into a slot of a table of 2^bits.
static size_t track_slot(const struct track* track, int bits)
{
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(track)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(x >> (64 - bits));
}

long library_track_at(const struct track* track)
{
    size_t n = lib.tracks.size();
    if (n == 0 || track == nullptr)
        return -1;
    int bits = 1;
    while ((size_t{1} << bits) < 2 * n)
        bits++;
    std::vector<uint32_t>& table = lib.track_at;
    size_t mask = (size_t{1} << bits) - 1;
    if (table.empty()) {
        table.assign(mask + 1, 0);
        for (size_t i = 0; i < n; i++) {
            size_t h = track_slot(lib.tracks[i], bits);
            while (table[h] != 0)
                h = (h + 1) & mask;
            table[h] = static_cast<uint32_t>(i + 1);
        }
    }
    for (size_t h = track_slot(track, bits); table[h] != 0; h = (h + 1) & mask) {
        if (lib.tracks[table[h] - 1] == track)
            return static_cast<long>(table[h] - 1);
    }
    return -1;
}

struct library_shape library_shape_now(void)
{
    struct library_shape shape;
    for (size_t g = 0; g < lib.tags.size(); g++) {
        // A playlist file's tag is no directory, and its records are made afresh at every reading.
        if (!playlist_missing.empty() && playlist_missing.count(lib.tags[g]) > 0)
            continue;
        std::vector<const struct track*>& own = shape.tracks[lib.tags[g]];
        own.assign(lib.tracks.begin() + static_cast<long>(lib.tag_first[g]),
                   lib.tracks.begin() + static_cast<long>(lib.tag_first[g + 1]));
        std::sort(own.begin(), own.end());
    }
    return shape;
}

std::vector<std::string> library_changed_dirs(const struct library_shape& before)
{
    struct library_shape now = library_shape_now();
    std::vector<std::string> changed;
    for (const auto& [tag, held] : now.tracks) {
        auto was = before.tracks.find(tag);
        if (was == before.tracks.end() || was->second != held)
            changed.emplace_back(tag->fpath);
    }
    // A tag that is gone keeps its record (tags_gone), and so its path.
    for (const auto& entry : before.tracks) {
        const struct tag* tag = entry.first;
        if (now.tracks.count(tag) == 0)
            changed.emplace_back(tag->fpath);
    }
    return changed;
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

bool data_reread(const std::vector<std::string>& touched, int* unreadable)
{
    // Links on lets a tag be another's directory under a second name, and what the writer touched
    // by one name would be missed under the other: then everything is read again.
    size_t n = lib.tracks.size();
    if (ids_kept == nullptr || ids_kept_for != lib.tracks.data() || ids_kept->count != n ||
        ids_kept->tag_dev.size() != lib.tags.size() || setting_value(SET_LINKS) != 0 ||
        !playlist_missing.empty())
        return data_rescan(unreadable);
    std::unordered_set<std::string_view> only(touched.begin(), touched.end());
    struct reading rd;
    rd.strict = false;
    for (struct link* l = tags.next; l != nullptr; l = l->next) {
        struct tag* t = entry_of<struct tag>(l);
        rd.old_tags.emplace(t->fname, t);
    }
    struct track_ids::reader inos = ids_kept->read();
    for (size_t g = 0; g < lib.tags.size(); g++) {
        struct tag* t = lib.tags[g];
        size_t from = lib.tag_first[g], to = lib.tag_first[g + 1];
        if (only.count(t->fname) > 0) {
            for (size_t i = from; i < to; i++) {
                inos.next();
                rd.old_tracks[t].list.push_back(lib.tracks[i]);
            }
            continue;
        }
        struct reading::kept_tag& k = rd.kept_of[t];
        k.dev = ids_kept->tag_dev[g];
        k.tracks.assign(lib.tracks.begin() + static_cast<std::ptrdiff_t>(from),
                        lib.tracks.begin() + static_cast<std::ptrdiff_t>(to));
        for (size_t i = from; i < to; i++) {
            k.inos.push_back(inos.next());
            auto other = ids_kept->devs.find(static_cast<uint32_t>(i));
            if (other != ids_kept->devs.end())
                k.devs.emplace_back(static_cast<uint32_t>(i - from), other->second);
        }
    }
    if (!data_read(&rd))
        return false;
    *unreadable = rd.unreadable;
    return true;
}

void data_save(void) {}

void tracks_save(struct tag*) {}

} // namespace vorl
