// SPDX-License-Identifier: GPL-2.0-or-later
#include "collection.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library.h"
#include "listing.h"
#include "query.h"
#include "view.h"
#include "util.h"

namespace vorl::test {

std::vector<std::string> listed(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

// 1 when dir lists entries in the order they were made, -1 in its reverse, 0 otherwise.
static int listing_order(const std::string& dir)
{
    std::string probe = dir + "/.order";
    mkdir(probe.c_str(), 0700);
    std::vector<std::string> made = {"k", "b", "x", "a", "q", "d", "m"};
    for (const std::string& n : made)
        close(open((probe + "/" + n).c_str(), O_CREAT | O_WRONLY, 0600));
    std::vector<std::string> got = listed(probe);
    for (const std::string& n : made)
        unlink((probe + "/" + n).c_str());
    rmdir(probe.c_str());
    if (got == made)
        return 1;
    std::reverse(made.begin(), made.end());
    return got == made ? -1 : 0;
}

std::string tree_lay_out(const TempDir& dir, const std::vector<TagSpec>& layout)
{
    std::string root = dir / "lib", store = dir / "store";
    make_dirs(root);
    make_dirs(store);
    // Made in the order the file system lists them back where it lists them as made (or in
    // reverse); where it lists them by another rule (a hash of the names), each directory's
    // order is named to the test program's readdir instead.
    int order = listing_order(dir.path());
    // In the order that the listing gives back as the layout's.
    auto each = [order](size_t n, auto make) {
        for (size_t k = 0; k < n; k++)
            make(order >= 0 ? k : n - 1 - k);
    };
    // The files other tags link to are made first, in the store; every other file is made in
    // its tag's directory, in turn.
    std::map<std::string, std::string> linked; // "TAG/NAME" -> its file in the store
    for (const TagSpec& t : layout) {
        for (const std::string& n : t.tracks) {
            size_t at = n.find('@');
            if (at != std::string::npos)
                linked[n.substr(at + 1) + "/" + n.substr(0, at)] = "";
        }
    }
    int files = 0;
    for (auto& [key, file] : linked) {
        file = store + "/" + std::to_string(files++);
        write_file(file);
    }
    each(layout.size(), [&](size_t i) {
        const TagSpec& t = layout[i];
        std::string tdir = root + "/" + t.name;
        make_dirs(tdir);
        each(t.tracks.size(), [&](size_t j) {
            std::string n = t.tracks[j];
            std::string key = t.name + "/" + n;
            size_t at = n.find('@');
            if (at != std::string::npos) {
                key = n.substr(at + 1) + "/" + n.substr(0, at);
                n = n.substr(0, at);
            }
            std::string path = tdir + "/" + n;
            auto target = linked.find(key);
            if (target != linked.end()) {
                EXPECT_EQ(::link(target->second.c_str(), path.c_str()), 0) << key;
            } else {
                int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                EXPECT_GE(fd, 0) << path;
                close(fd);
            }
        });
    });
    if (order == 0) {
        std::vector<std::string> tag_names;
        for (const TagSpec& t : layout) {
            tag_names.push_back(t.name);
            std::vector<std::string> names;
            for (const std::string& n : t.tracks)
                names.push_back(n.substr(0, n.find('@')));
            listing_order_set(root + "/" + t.name, names);
        }
        listing_order_set(root, tag_names);
    }
    return root;
}

void tree_load(const std::string& root, const std::vector<TagSpec>& layout)
{
    static std::string kept;
    kept = root;
    datadir = kept.c_str();
    data_load();
    tracks_shown_update();
    std::vector<std::string> want, got;
    for (const TagSpec& t : layout) {
        want.push_back(t.name);
        for (const std::string& n : t.tracks)
            want.push_back(t.name + "/" + n.substr(0, n.find('@')));
    }
    for (struct tag* t : lib.tags) {
        got.push_back(t->fname);
        for (size_t i = lib.tag_first[lib.tag_at[t]]; i < lib.tag_first[lib.tag_at[t] + 1]; i++)
            got.push_back(std::string(t->fname) + "/" + lib.tracks[i]->fname);
    }
    EXPECT_EQ(got, want) << "the loader's order is not the layout's";
}

// What the loader made lives in the arena and goes with it; what a test made, by malloc.
static void release(void* p)
{
    if (!arena_holds(p))
        free(p);
}

// Frees the tag_ref elements of a list and empties it.
static void tagrefs_release(struct link* head)
{
    for (struct link* l = head->next; l != nullptr;) {
        struct link* next = l->next;
        release(entry_of<tag_ref>(l));
        l = next;
    }
    *head = {};
}

void library_release(void)
{
    for (struct link* l = tracks.next; l != nullptr;) {
        struct track* t = entry_of<struct track>(l);
        l = l->next;
        tagrefs_release(&t->tags);
        track_free(t);
        release(t);
    }
    tagrefs_release(&tags_sel);
    tagrefs_release(&tags_excl);
    queries_clear();
    for (struct link* head : {&tags, &tags_gone}) {
        for (struct link* l = head->next; l != nullptr;) {
            struct tag* t = entry_of<struct tag>(l);
            l = l->next;
            free(t->name);
            free(t->fname);
            free(t->fpath);
            free(t);
        }
        *head = {};
    }
    tag_count = 0;
    tracks = {};
    view_shown = view{};
    library_clear();
    library_loaded = false;
    arena_release();
    // The directory goes with the library: a later test's player must not look for songs there.
    datadir = nullptr;
}

} // namespace vorl::test
