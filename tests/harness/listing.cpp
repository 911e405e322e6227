// SPDX-License-Identifier: GPL-2.0-or-later
#include "listing.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

namespace vorl::test {
namespace {

using dir_key = std::pair<dev_t, ino_t>;

struct listing {
    std::vector<struct dirent> entries;
    size_t next = 0;
};

// The loader reads tag directories on several threads at once: one lock over both maps.
std::mutex lock;
std::map<dir_key, std::vector<std::string>> orders;
std::map<DIR*, std::unique_ptr<listing>> open_listings;

template <typename F> F next_symbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Each entry's rank: "." and ".." before all, then the names in order, then any other.
std::vector<size_t> ranks_of(const std::vector<struct dirent>& entries,
                             const std::vector<std::string>& order)
{
    std::unordered_map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); i++)
        rank.emplace(order[i], i + 1);
    std::vector<size_t> out;
    for (const struct dirent& e : entries) {
        std::string n = e.d_name;
        auto at = rank.find(n);
        out.push_back(n == "." || n == ".." ? 0 : at != rank.end() ? at->second : order.size() + 1);
    }
    return out;
}

} // namespace

void listing_order_set(const std::string& dir, const std::vector<std::string>& order)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return;
    std::lock_guard<std::mutex> hold(lock);
    orders[{st.st_dev, st.st_ino}] = order;
}

} // namespace vorl::test

using namespace vorl::test;

extern "C" struct dirent* readdir(DIR* dir)
{
    static auto real = next_symbol<struct dirent* (*)(DIR*)>("readdir");
    std::unique_lock<std::mutex> hold(lock);
    if (orders.empty()) {
        hold.unlock();
        return real(dir);
    }
    auto open = open_listings.find(dir);
    if (open == open_listings.end()) {
        // Looked up once for each directory opened: null stands for one listed as it comes.
        struct stat st;
        auto order = orders.end();
        if (fstat(dirfd(dir), &st) == 0)
            order = orders.find({st.st_dev, st.st_ino});
        std::unique_ptr<listing> l;
        if (order != orders.end()) {
            // The whole listing, read once, then given out in the order named.
            l = std::make_unique<listing>();
            // An entry takes only its record's length in the listing's buffer, which may end
            // before a whole dirent's size.
            while (struct dirent* e = real(dir)) {
                struct dirent copy {};
                memcpy(&copy, e, std::min<size_t>(e->d_reclen, sizeof copy));
                l->entries.push_back(copy);
            }
            std::vector<size_t> rank = ranks_of(l->entries, order->second);
            std::vector<size_t> by(rank.size());
            for (size_t i = 0; i < by.size(); i++)
                by[i] = i;
            std::stable_sort(by.begin(), by.end(),
                             [&](size_t a, size_t b) { return rank[a] < rank[b]; });
            std::vector<struct dirent> sorted;
            sorted.reserve(by.size());
            for (size_t i : by)
                sorted.push_back(l->entries[i]);
            l->entries = std::move(sorted);
        }
        open = open_listings.emplace(dir, std::move(l)).first;
    }
    listing* l = open->second.get();
    if (l == nullptr) {
        hold.unlock();
        return real(dir);
    }
    return l->next < l->entries.size() ? &l->entries[l->next++] : nullptr;
}

extern "C" int closedir(DIR* dir)
{
    static auto real = next_symbol<int (*)(DIR*)>("closedir");
    {
        std::lock_guard<std::mutex> hold(lock);
        open_listings.erase(dir);
    }
    return real(dir);
}
