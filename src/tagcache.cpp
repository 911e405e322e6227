// SPDX-License-Identifier: GPL-2.0-or-later
// The file: a header, the entries' index sorted by key (fixed size, for a binary search in the
// mapping) and a blob holding each entry's texts, every one ending in a zero byte.
#include "tagcache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorl {

namespace {

// Keeps tag texts and numbers between runs in one file, which is mapped read-only and searched in
// place. tagcache_open checks the header and sets the pointers into the mapping that
// tagcache_find, tagcache_size and tagcache_write share, so it has to run first. Without a mapping
// the count is zero and lookups simply miss. tagcache_write merges new entries with the mapped
// ones into a fresh file and renames it into place. The mapping stays on the old contents until
// the next open.
constexpr char MAGIC[8] = {'V', 'O', 'R', 'L', 'T', 'A', 'G', 'S'};
constexpr uint32_t VERSION = 1;

struct header {
    char magic[8];
    uint32_t version;
    uint32_t entry_size;
    uint64_t count;
    uint64_t blob_size;
    uint64_t file_size;
};

// One index record, written and read as raw memory, so changing a field changes the file format.
// The texts sit in the blob at blob_off, and blob_len counts their zero bytes too.
struct disk_entry {
    uint64_t dev, ino;
    int64_t size, mtime_ns;
    uint64_t blob_off;
    uint32_t blob_len;
    uint32_t length_ms;
    uint16_t track, disc;
    uint8_t notags;
    uint8_t pad[3];
};
static_assert(sizeof(struct disk_entry) == 56, "entries are laid out without holes");

// Empty until tagcache_open is given a directory; while it is empty tagcache_write does nothing.
std::string cache_dir;
const unsigned char* map_base;
size_t map_len;
// index_of and blob_of point into the mapping and are valid only as long as it is. The header's 40
// bytes keep the index aligned for its 64-bit fields.
const struct disk_entry* index_of;
size_t count_of;
const char* blob_of;
size_t blob_len_of;

std::string path_in(const char* name)
{
    return cache_dir + "/" + name;
}

// Sets the cache at path aside; the sentence to show.
std::string set_aside(const std::string& path, const char* why)
{
    std::string bad = path_in("tags.bad");
    // The rename replaces a tags.bad left from before, so these files do not pile up.
    if (rename(path.c_str(), bad.c_str()) != 0)
        return "Tag cache " + path + " " + why + ", and cannot be set aside: " +
               std::string(strerror(errno)) +
               "; reading the tags again";
    return std::string("Tag cache ") + why + ": set aside as " + bad + "; reading the tags again";
}

// Size and modification time are part of the key, so an entry stored under other values of either
// is not found.
struct tagcache_key key_of(const struct disk_entry& e)
{
    return {e.dev, e.ino, e.size, e.mtime_ns};
}

} // namespace

// An unset, empty or relative variable is passed over. An empty result, given to tagcache_open,
// leaves the cache off.
std::string tagcache_dir(void)
{
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/vorl";
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/vorl";
    return "";
}

// Mappings an earlier open made: what they gave out may still be pointed at, so they stay.
std::vector<std::pair<const unsigned char*, size_t>> retired;

std::string tagcache_open(const std::string& dir)
{
    if (map_base != nullptr)
        retired.emplace_back(map_base, map_len);
    map_base = nullptr;
    tagcache_close();
    cache_dir = dir;
    if (dir.empty())
        return "";
    // The parent (~/.cache) is made as usual; the cache's own directory is the user's alone.
    std::string parent = dir.substr(0, dir.rfind('/'));
    if (!parent.empty())
        mkdir(parent.c_str(), 0755);
    // The results of both mkdir calls are ignored, as the directories usually exist; a real
    // failure shows when the file is opened or written.
    mkdir(dir.c_str(), 0700);
    std::string path = path_in("tags");
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the check for a
    // regular file then turns it away.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // No file yet is the normal first run, so it gives no message.
        if (errno == ENOENT)
            return "";
        return "Tag cache " + path + " cannot be read (" + strerror(errno) +
               "); reading the tags again";
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return set_aside(path, "is not a file");
    }
    size_t len = static_cast<size_t>(st.st_size);
    // This comes before the mapping because the header is copied out of it whole, and an empty
    // file cannot be mapped.
    if (len < sizeof(struct header)) {
        close(fd);
        return set_aside(path, "is cut short");
    }
    void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (m == MAP_FAILED)
        return "Tag cache " + path + " cannot be mapped (" + strerror(errno) +
               "); reading the tags again";
    struct header h;
    memcpy(&h, m, sizeof h);
    const char* why = nullptr;
    if (memcmp(h.magic, MAGIC, sizeof MAGIC) != 0)
        why = "is not a tag cache";
    else if (h.version != VERSION || h.entry_size != sizeof(struct disk_entry))
        why = "is of another version";
    else if (h.file_size != len)
        why = "is cut short";
    else if (h.count > (len - sizeof h) / sizeof(struct disk_entry) ||
             h.blob_size != len - sizeof h - h.count * sizeof(struct disk_entry))
        why = "does not hold together";
    if (why != nullptr) {
        munmap(m, len);
        return set_aside(path, why);
    }
    map_base = static_cast<const unsigned char*>(m);
    map_len = len;
    index_of = reinterpret_cast<const struct disk_entry*>(map_base + sizeof h);
    count_of = h.count;
    blob_of = reinterpret_cast<const char*>(index_of + count_of);
    blob_len_of = h.blob_size;
    // Lookups are binary searches spread over the index: no read-ahead that would pull in all.
    madvise(m, len, MADV_RANDOM);
    return "";
}

// On success the texts point into the mapping, not to copies, so they last only until it is
// unmapped. On false, out may already be partly filled.
bool tagcache_find(const struct tagcache_key& key, struct tagcache_entry* out)
{
    size_t lo = 0, hi = count_of;
    // Finds the first entry not below the key. With keys 10 to 50 in tens and 40 sought, mid goes
    // 2, 4, 3 and lo ends at 3. An absent key ends at its successor or at count_of, hence the test
    // after the loop.
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (key_of(index_of[mid]) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == count_of || key_of(index_of[lo]) != key)
        return false;
    const struct disk_entry& e = index_of[lo];
    // The offset is tested first so that the subtraction cannot wrap. In a blob of 100 bytes,
    // offset 90 with length 20 fails, as only 10 bytes remain.
    if (e.blob_off > blob_len_of || e.blob_len > blob_len_of - e.blob_off)
        return false;
    const char* p = blob_of + e.blob_off;
    const char* end = p + e.blob_len;
    for (int i = 0; i < TC_TEXTS; i++) {
        // The search stops at the entry's own end, so an entry with too few zero bytes is refused
        // instead of running into the next one's texts.
        const char* z = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
        if (z == nullptr)
            return false;
        out->text[i] = p;
        p = z + 1;
    }
    out->length_ms = e.length_ms;
    out->track = e.track;
    out->disc = e.disc;
    out->notags = e.notags;
    return true;
}

size_t tagcache_size(void)
{
    return count_of;
}

// entries must be in ascending key order, since the merge and later binary searches rely on it.
// With complete set, mapped entries missing from entries are dropped; otherwise they are carried
// over.
std::string tagcache_write(
    const std::vector<std::pair<struct tagcache_key, const struct tagcache_entry*>>& entries,
    bool complete)
{
    if (cache_dir.empty())
        return "";
    // The new entries and the mapped ones that stay, merged in key order.
    std::vector<struct disk_entry> index;
    std::string blob;
    auto add = [&](const struct tagcache_key& k, const struct tagcache_entry& t) {
        // Zeroed so that the padding written to disk is defined.
        struct disk_entry e{};
        e.dev = k.dev;
        e.ino = k.ino;
        e.size = k.size;
        e.mtime_ns = k.mtime_ns;
        e.blob_off = blob.size();
        for (const char* s : t.text) {
            // A null text is stored as an empty one, which keeps the number of zero bytes right
            // for tagcache_find.
            blob.append(s != nullptr ? s : "");
            blob.push_back('\0');
        }
        e.blob_len = static_cast<uint32_t>(blob.size() - e.blob_off);
        e.length_ms = t.length_ms;
        e.track = t.track;
        e.disc = t.disc;
        e.notags = t.notags;
        index.push_back(e);
    };
    size_t m = 0;
    // With 1, 3, 5 mapped and 3, 4 given, the result is 1, the new 3, 4, 5; with complete set it
    // is 3, 4.
    for (const auto& [k, t] : entries) {
        while (!complete && m < count_of && key_of(index_of[m]) < k) {
            struct tagcache_entry old;
            // An old entry whose texts do not check out is left out of the new file.
            if (tagcache_find(key_of(index_of[m]), &old))
                add(key_of(index_of[m]), old);
            m++;
        }
        if (!complete && m < count_of && key_of(index_of[m]) == k)
            m++;
        add(k, *t);
    }
    for (; !complete && m < count_of; m++) {
        struct tagcache_entry old;
        if (tagcache_find(key_of(index_of[m]), &old))
            add(key_of(index_of[m]), old);
    }

    struct header h{};
    memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.version = VERSION;
    h.entry_size = sizeof(struct disk_entry);
    h.count = index.size();
    h.blob_size = blob.size();
    h.file_size = sizeof h + index.size() * sizeof(struct disk_entry) + blob.size();

    std::string tmp = path_in("tags.XXXXXX");
    // mkostemp writes the real name into tmp, which the rename and the unlink below use. Being in
    // the same directory, it can replace the old file in one step.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return "Tag cache not written: " + cache_dir + ": " + strerror(errno);
    auto put = [fd](const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        while (n > 0) {
            // write may take only part of the bytes, so the loop goes on from where it stopped and
            // retries after a signal.
            ssize_t w = write(fd, c, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            c += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    bool ok = put(&h, sizeof h) && put(index.data(), index.size() * sizeof(struct disk_entry)) &&
              put(blob.data(), blob.size());
    // Saved now because close may change errno. The close runs whether or not the writes worked,
    // and its own error counts only if they did.
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), path_in("tags").c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return "Tag cache not written: " + tmp + ": " + strerror(err);
    }
    return "";
}

// Every text pointer tagcache_find gave out is invalid after this. A second call is harmless, as
// all the state is reset.
void tagcache_close(void)
{
    for (auto [base, len] : retired)
        munmap(const_cast<unsigned char*>(base), len);
    retired.clear();
    if (map_base != nullptr)
        munmap(const_cast<unsigned char*>(map_base), map_len);
    map_base = nullptr;
    map_len = 0;
    index_of = nullptr;
    count_of = 0;
    blob_of = nullptr;
    blob_len_of = 0;
}

} // namespace vorl
