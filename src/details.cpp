// SPDX-License-Identifier: GPL-2.0-or-later
#include "details.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "library.h"
#include "tagfile.h"
#include "util.h"

namespace vorl {

unsigned long details_generation;

namespace {

struct key_hash {
    size_t operator()(const struct tagcache_key& k) const
    {
        uint64_t h = k.ino * 0x9E3779B97F4A7C15ull ^ k.dev ^ (uint64_t(k.size) << 17) ^
                     uint64_t(k.mtime_ns);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

struct done_item {
    struct track* track;
    const struct track_details* details;
};

// Shared by the threads and the main thread, under `lock`.
std::mutex lock;
std::condition_variable wake;
std::vector<struct track*> front; // asked for, in order from front_next
size_t front_next;
std::vector<struct track*> fill; // the library's tracks, from fill_next
size_t fill_next;
std::vector<struct track*> retry; // changed or unreadable while read: once more, after the fill
bool retried;
bool stopping;
bool save_asked;
std::vector<done_item> done;
// Each file read or found this run, by key; fresh ones are not in the cache yet.
std::unordered_map<struct tagcache_key, const struct track_details*, key_hash> seen;
bool fresh_since_save;

// Main thread only.
bool started;
std::vector<pthread_t> threads;
int event_fd = -1;
size_t filled;           // library tracks with details
size_t fill_total;       // the tracks the fill goes over
const void* fill_of;     // lib.tracks' data when the fill began, to notice a rescan
std::string note;
std::atomic<bool> stop_now;
bool set_since_turn; // details_want set some from the cache: the next turn tells of them

const struct track_details unreadable_details = {{{"", "", "", "", "", ""}, 0, 0, 0, 0}, 0, true, 0};

uint16_t leading_number(const char* s)
{
    while (*s == ' ')
        s++;
    unsigned n = 0;
    for (; *s >= '0' && *s <= '9' && n < 100000; s++)
        n = n * 10 + static_cast<unsigned>(*s - '0');
    return static_cast<uint16_t>(std::min(n, 65535u));
}

uint16_t year_of(const char* date)
{
    for (const char* p = date; *p; p++) {
        if (p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' &&
            p[2] <= '9' && p[3] >= '0' && p[3] <= '9')
            return static_cast<uint16_t>((p[0] - '0') * 1000 + (p[1] - '0') * 100 +
                                         (p[2] - '0') * 10 + (p[3] - '0'));
    }
    return 0;
}

std::atomic<uint32_t> next_serial{1};

// The records and their texts live as long as the process, in blocks of their own: the arena may
// be given back between loadings (the tests do), and what a file said outlives any loading.
std::mutex blocks_lock;
char* block_at;
size_t block_left;
char* block_newest;

void* keep(size_t n)
{
    n = (n + 15) & ~size_t(15);
    std::lock_guard<std::mutex> hold(blocks_lock);
    if (n > block_left) {
        // Each block starts with the one before it, so that all stay reachable from the newest
        // (a leak checker sees them held, not lost) for as long as the process lives.
        size_t size = std::max<size_t>(n + 16, 1 << 20);
        char* block = static_cast<char*>(malloc(size));
        ASSERT(block != NULL);
        memcpy(block, &block_newest, sizeof block_newest);
        block_newest = block;
        block_at = block + 16;
        block_left = size - 16;
    }
    void* p = block_at;
    block_at += n;
    block_left -= n;
    return p;
}

const struct track_details* make_details(const struct tagcache_entry& e)
{
    auto* d = static_cast<struct track_details*>(keep(sizeof(struct track_details)));
    ASSERT(d != NULL);
    d->tags = e;
    d->year = year_of(e.text[TC_DATE]);
    d->unreadable = false;
    d->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
    return d;
}

const struct track_details* details_of_file(const struct tagfile& t, bool notags)
{
    static const enum tagfile_field of_text[TC_TEXTS] = {
        TAGFILE_TITLE, TAGFILE_ARTIST, TAGFILE_ALBUMARTIST, TAGFILE_ALBUM, TAGFILE_GENRE,
        TAGFILE_DATE};
    struct tagcache_entry e{};
    std::string joined[TC_TEXTS];
    size_t bytes = 0;
    for (int i = 0; i < TC_TEXTS; i++) {
        for (const std::string& v : t.values[of_text[i]])
            joined[i] += (joined[i].empty() ? "" : "; ") + v;
        // Every text ends at its first zero byte, as the cache keeps it.
        joined[i].resize(strlen(joined[i].c_str()));
        bytes += joined[i].size() + 1;
    }
    // The texts in one piece, taken under the blocks' lock once and not once a text.
    char* at = static_cast<char*>(keep(bytes));
    for (int i = 0; i < TC_TEXTS; i++) {
        memcpy(at, joined[i].c_str(), joined[i].size() + 1);
        e.text[i] = joined[i].empty() ? "" : at;
        at += joined[i].size() + 1;
    }
    e.length_ms = t.length_ms;
    e.track = t.values[TAGFILE_TRACK].empty() ? 0 : leading_number(t.values[TAGFILE_TRACK][0].c_str());
    e.disc = t.values[TAGFILE_DISC].empty() ? 0 : leading_number(t.values[TAGFILE_DISC][0].c_str());
    e.notags = notags;
    return make_details(e);
}

// Hands a reader's answers to the main thread; called with `lock` held.
void deliver(const std::vector<done_item>& got)
{
    if (done.empty() && !got.empty() && event_fd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(event_fd, &one, sizeof one);
        (void)w; // a full counter is readable all the same
    }
    done.insert(done.end(), got.begin(), got.end());
}

// The cached or remembered details of the file key names, or null.
const struct track_details* known(const struct tagcache_key& key)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = seen.find(key);
        if (it != seen.end())
            return it->second;
    }
    struct tagcache_entry e;
    if (!tagcache_find(key, &e))
        return nullptr;
    const struct track_details* d = make_details(e);
    std::lock_guard<std::mutex> hold(lock);
    return seen.emplace(key, d).first->second;
}

bool key_of_path(const char* path, struct tagcache_key* key)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    return true;
}

// The details of track's file: remembered, cached or read now; the stand-in when unreadable
// (and then, unless last_try, the track is to be read once more).
const struct track_details* read_one(struct track* track, bool last_try)
{
    struct tagcache_key key;
    if (!key_of_path(track->fpath, &key))
        return &unreadable_details;
    if (const struct track_details* d = known(key))
        return d;
    struct tagfile t;
    enum tagfile_status status = tagfile_read(track->fpath, &t);
    struct tagcache_key read_key = {static_cast<uint64_t>(t.dev), static_cast<uint64_t>(t.ino),
                                    t.size, t.mtime_ns};
    if ((status == TAGFILE_OK || status == TAGFILE_NOTAGS) && read_key == key) {
        const struct track_details* d = details_of_file(t, status == TAGFILE_NOTAGS);
        std::lock_guard<std::mutex> hold(lock);
        auto [it, made] = seen.emplace(key, d);
        fresh_since_save = fresh_since_save || made;
        return it->second;
    }
    // Changed while read, or unreadable now: shown by its name, and read once more later.
    if (!last_try && status != TAGFILE_NOT_REGULAR) {
        std::lock_guard<std::mutex> hold(lock);
        retry.push_back(track);
    }
    return &unreadable_details;
}

std::string save(bool complete)
{
    std::vector<std::pair<struct tagcache_key, const struct tagcache_entry*>> entries;
    {
        std::lock_guard<std::mutex> hold(lock);
        entries.reserve(seen.size());
        for (const auto& [k, d] : seen)
            entries.emplace_back(k, &d->tags);
        fresh_since_save = false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return tagcache_write(entries, complete);
}

void* reader(void* arg)
{
    // All but the first reader are background work: batch scheduling (no wake-up preemption of
    // what runs, the main thread's keys included) and a little lower priority.
    if (arg != nullptr) {
        struct sched_param none = {};
        sched_setscheduler(0, SCHED_BATCH, &none);
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 2);
    }
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [] {
            return stopping || save_asked || front_next < front.size() || fill_next < fill.size() ||
                   (!retry.empty() && !retried);
        });
        if (stopping)
            break;
        if (save_asked) {
            save_asked = false;
            hold.unlock();
            std::string why = save(true);
            hold.lock();
            if (!why.empty() && note.empty())
                note = why;
            continue;
        }
        // A few tracks a turn, so that the lock is taken once for them: rows in sight one at a
        // time (each reader takes its own), the fill in small batches.
        std::vector<struct track*> batch;
        if (front_next < front.size()) {
            batch.push_back(front[front_next++]);
        } else if (fill_next < fill.size()) {
            size_t n = std::min<size_t>(fill.size() - fill_next, 16);
            batch.assign(fill.begin() + static_cast<long>(fill_next),
                         fill.begin() + static_cast<long>(fill_next + n));
            fill_next += n;
        } else {
            // The fill is through: what could not be read gets its one more try.
            retried = true;
            std::vector<struct track*> again;
            again.swap(retry);
            for (struct track* t : again)
                fill.push_back(t);
            continue;
        }
        bool last = retried;
        hold.unlock();
        std::vector<done_item> got;
        for (struct track* t : batch) {
            if (stop_now.load(std::memory_order_relaxed))
                break;
            got.push_back({t, read_one(t, last)});
        }
        hold.lock();
        deliver(got);
    }
    return nullptr;
}

std::string thousands(size_t n)
{
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<size_t>(i), ",");
    return s;
}

void fill_begin(void)
{
    fill_of = lib.tracks.data();
    fill_total = lib.tracks.size();
    filled = 0;
    std::vector<struct track*> todo;
    todo.reserve(lib.tracks.size());
    for (struct track* t : lib.tracks) {
        if (t->details != nullptr)
            filled++;
        else
            todo.push_back(t);
    }
    std::lock_guard<std::mutex> hold(lock);
    fill.swap(todo);
    fill_next = 0;
    retry.clear();
    retried = false;
    wake.notify_all();
}

} // namespace

void details_start(const std::string& cache_dir)
{
    if (started)
        return;
    started = true;
    stop_now = false;
    {
        // What an earlier start found is found again in the cache it opens now.
        std::lock_guard<std::mutex> hold(lock);
        stopping = false;
        seen.clear();
        fresh_since_save = false;
        front.clear();
        front_next = 0;
        fill.clear();
        fill_next = 0;
        done.clear();
    }
    fill_of = nullptr;
    fill_total = 0;
    note = tagcache_open(cache_dir);
    event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    size_t n = std::max<size_t>(parallel_workers(), 2);
    // The first reader runs at the usual priority, so that rows in sight come quickly however
    // busy the machine is.
    threads = threads_start(1, reader, nullptr);
    std::vector<pthread_t> more = threads_start(n - 1, reader, &threads);
    threads.insert(threads.end(), more.begin(), more.end());
}

bool details_started(void)
{
    return started;
}

void details_want(struct track* const* rows, size_t n)
{
    if (!started)
        return;
    if (fill_of != lib.tracks.data() || fill_total != lib.tracks.size())
        fill_begin();
    std::vector<struct track*> ask;
    for (size_t i = 0; i < n; i++) {
        struct track* t = rows[i];
        if (t->details != nullptr)
            continue;
        // What the cache knows needs no reader: a stat, and a look in the mapping.
        struct tagcache_key key;
        const struct track_details* d = nullptr;
        if (key_of_path(t->fpath, &key))
            d = known(key);
        if (d != nullptr) {
            t->details = d;
            filled++;
            details_generation++;
            set_since_turn = true;
            continue;
        }
        ask.push_back(t);
    }
    std::lock_guard<std::mutex> hold(lock);
    front.swap(ask);
    front_next = 0;
    if (!front.empty())
        wake.notify_all();
}

bool details_turn(void)
{
    if (!started)
        return false;
    std::vector<done_item> got;
    bool complete_now = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        got.swap(done);
        if (event_fd >= 0) {
            uint64_t v;
            ssize_t r = read(event_fd, &v, sizeof v);
            (void)r;
        }
    }
    bool any = set_since_turn;
    set_since_turn = false;
    for (const done_item& g : got) {
        // A retry's answer replaces the stand-in an unreadable file got.
        if (g.track->details == nullptr) {
            filled++;
        } else if (!g.track->details->unreadable || g.details->unreadable) {
            continue;
        }
        g.track->details = g.details;
        any = true;
    }
    if (any) {
        details_generation++;
        if (filled >= fill_total && fill_total > 0)
            complete_now = true;
    }
    if (complete_now) {
        std::lock_guard<std::mutex> hold(lock);
        if (fresh_since_save) {
            save_asked = true;
            wake.notify_one();
        }
    }
    return any;
}

uint32_t details_serials(void)
{
    return next_serial.load(std::memory_order_relaxed);
}

int details_fd(void)
{
    return event_fd;
}

std::string details_progress(void)
{
    if (!started || fill_total == 0 || filled >= fill_total)
        return "";
    unsigned pct = static_cast<unsigned>(100.0 * static_cast<double>(filled) /
                                         static_cast<double>(fill_total));
    return "Reading tags: " + std::to_string(pct) + "% of " + thousands(fill_total);
}

bool details_filled(void)
{
    return started && filled >= fill_total;
}

std::string details_note(void)
{
    std::lock_guard<std::mutex> hold(lock);
    std::string n;
    n.swap(note);
    return n;
}

void details_stop(void)
{
    if (!started)
        return;
    stop_now = true;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        wake.notify_all();
    }
    threads_join(threads);
    threads.clear();
    bool fresh;
    {
        std::lock_guard<std::mutex> hold(lock);
        fresh = fresh_since_save;
    }
    if (fresh) {
        std::string why = save(filled >= fill_total);
        if (!why.empty())
            note = why;
    }
    if (event_fd >= 0)
        close(event_fd);
    event_fd = -1;
    started = false;
}

} // namespace vorl
