// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "assertion.h"
#include "main.h"
#include "library.h"
#include "collection.h"
#include "tempdir.h"
#include "util.h"

namespace vorl {
namespace {

// Frees every record the loader and the selection made, and forgets the data directory.
void library_reset()
{
    test::library_release();
    datadir = nullptr;
}

// Tree entries: "d:path" a directory, "f:path" an empty file, "l:path>target" a symbolic link.
void build_tree(const std::string& root, const char* const* entries, size_t n)
{
    test::make_dirs(root);
    for (size_t i = 0; i < n && entries[i] != nullptr; i++) {
        std::string e = entries[i];
        std::string path = root + "/" + e.substr(2);
        if (e[0] == 'd') {
            test::make_dirs(path);
        } else if (e[0] == 'f') {
            test::write_file(path);
        } else {
            size_t gt = path.find('>');
            if (symlink(path.substr(gt + 1).c_str(), path.substr(0, gt).c_str()) != 0)
                perror("symlink");
        }
    }
}

// The entry names of dir in the order readdir gives them, keeping those lstat calls `type`.
std::vector<std::string> listing(const std::string& dir, mode_t type)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const struct dirent* ent = readdir(d)) {
        std::string name = ent->d_name;
        struct stat st;
        if (name == "." || name == ".." || lstat((dir + "/" + name).c_str(), &st) != 0)
            continue;
        if ((st.st_mode & S_IFMT) == type)
            names.push_back(name);
    }
    closedir(d);
    return names;
}

struct LoadCase {
    const char* what;
    std::array<const char*, 12> tree;
    std::array<const char*, 4> tags;   // "fname=>name", any order
    std::array<const char*, 9> tracks; // "tag fname/fname=>name", any order
};

constexpr LoadCase load_cases[] = {
    {"empty data directory", {}, {}, {}},
    {"tag without files", {"d:Jazz"}, {"Jazz=>Jazz"}, {}},
    {"top-level files and nested directories ignored",
     {"f:cover.jpg", "d:Rock", "f:Rock/a.flac", "d:Rock/Live", "f:Rock/Live/b.flac"},
     {"Rock=>Rock"},
     {"Rock/a.flac=>a.flac"}},
    {"symbolic links ignored at both levels",
     {"d:Rock", "f:Rock/a.flac", "f:top.flac", "l:Linked>Rock", "l:top-link.flac>top.flac",
      "l:Rock/file-link.flac>a.flac", "l:Rock/dir-link>../Rock", "l:Rock/dangling>missing"},
     {"Rock=>Rock"},
     {"Rock/a.flac=>a.flac"}},
    {"dot names loaded",
     {"d:.hidden", "f:.hidden/.a", "f:.hidden/..b", "f:.hidden/..."},
     {".hidden=>.hidden"},
     {".hidden/.a=>.a", ".hidden/..b=>..b", ".hidden/...=>..."}},
    {"same file name in two tags",
     {"d:A", "d:B", "f:A/song.flac", "f:B/song.flac"},
     {"A=>A", "B=>B"},
     {"A/song.flac=>song.flac", "B/song.flac=>song.flac"}},
    {"names with spaces",
     {"d:My Tag", "f:My Tag/My Song (live).mp3", "f:My Tag/Rock & Roll"},
     {"My Tag=>MyTag"},
     {"My Tag/My Song (live).mp3=>MySong(live).mp3", "My Tag/Rock & Roll=>RockRoll"}},
    {"names that keep no allowed character",
     {"d:Кино", "f:Кино/группа крови", "d:   ", "f:   /' &"},
     {"Кино=>_", "   =>_"},
     {"Кино/группа крови=>_", "   /' &=>_"}},
    {"tracks tag by tag",
     {"d:t1", "d:t2", "d:t3", "f:t1/x1", "f:t1/x2", "f:t1/x3", "f:t2/y1", "f:t2/y2", "f:t3/z1",
      "f:t3/z2", "f:t3/z3"},
     {"t1=>t1", "t2=>t2", "t3=>t3"},
     {"t1/x1=>x1", "t1/x2=>x2", "t1/x3=>x3", "t2/y1=>y1", "t2/y2=>y2", "t3/z1=>z1", "t3/z2=>z2",
      "t3/z3=>z3"}},
};

template <size_t N> std::vector<std::string> sorted(const std::array<const char*, N>& a)
{
    std::vector<std::string> v;
    for (const char* s : a) {
        if (s != nullptr)
            v.push_back(s);
    }
    std::sort(v.begin(), v.end());
    return v;
}

std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& e : v)
        s += "[" + e + "]";
    return s;
}

// Lays out the case's tree at root, loads it, and describes every way the result differs from the
// expectation (empty when it matches). Releases the library afterwards.
std::string check_case(const LoadCase& c, const std::string& root)
{
    build_tree(root, c.tree.data(), c.tree.size());
    datadir = root.c_str();
    data_load();

    std::string err;
    std::vector<std::string> tag_order, tag_names, track_order, track_names;
    for (struct link* l = tags.next; l != nullptr; l = l->next) {
        struct tag* t = entry_of<tag>(l);
        tag_order.push_back(t->fname);
        tag_names.push_back(std::string(t->fname) + "=>" + t->name);
        if (t->fpath != root + "/" + t->fname)
            err += "tag fpath " + std::string(t->fpath) + "\n";
    }
    for (struct link* l = tracks.next; l != nullptr; l = l->next) {
        struct track* t = entry_of<track>(l);
        if (list_len(&t->tags) != 1) {
            err += "track " + std::string(t->fname) + " has " + std::to_string(list_len(&t->tags)) +
                   " tag refs\n";
            continue;
        }
        struct tag* tg = entry_of<tag_ref>(t->tags.next)->tag;
        track_order.push_back(std::string(tg->fname) + "/" + t->fname);
        track_names.push_back(track_order.back() + "=>" + t->name);
        if (t->fpath != std::string(tg->fpath) + "/" + t->fname)
            err += "track fpath " + std::string(t->fpath) + "\n";
        if (t->artist != nullptr || t->duration != 0)
            err += "track " + std::string(t->fname) + " has artist or duration\n";
    }

    // No sorting anywhere: tags in the data directory's listing order, tracks tag by tag in each
    // tag directory's listing order.
    std::vector<std::string> want_tags = listing(root, S_IFDIR), want_tracks;
    for (const std::string& tg : want_tags) {
        for (const std::string& f : listing(root + "/" + tg, S_IFREG))
            want_tracks.push_back(tg + "/" + f);
    }
    if (tag_order != want_tags)
        err += "tag order " + join(tag_order) + " want " + join(want_tags) + "\n";
    if (track_order != want_tracks)
        err += "track order " + join(track_order) + " want " + join(want_tracks) + "\n";

    std::sort(tag_names.begin(), tag_names.end());
    std::sort(track_names.begin(), track_names.end());
    if (tag_names != sorted(c.tags))
        err += "tags " + join(tag_names) + " want " + join(sorted(c.tags)) + "\n";
    if (track_names != sorted(c.tracks))
        err += "tracks " + join(track_names) + " want " + join(sorted(c.tracks)) + "\n";

    library_reset();
    return err;
}

class Library : public testing::Test {
  protected:
    void SetUp() override
    {
        library_reset();
    }
    void TearDown() override
    {
        library_reset();
    }
    test::TempDir tmp;
};

TEST_F(Library, LoadsTreesAsListed)
{
    int i = 0;
    for (const LoadCase& c : load_cases)
        EXPECT_EQ(check_case(c, tmp / ("case" + std::to_string(i++))), "") << c.what;
}

// A collection that takes more than a moment to read is read several directories at a time;
// what it loads is still the listing, tag by tag, with each tag's tracks where lib's ranges say,
// and names that need no change kept as the file name itself.
TEST_F(Library, LoadsManyTagsAtOnceInListingOrder)
{
    std::string root = tmp / "many";
    test::make_dirs(root);
    for (int t = 0; t < 300; t++) {
        std::string tag = root + "/tag " + std::to_string(t);
        test::make_dirs(tag);
        for (int k = 0; k < (t * 7) % 61; k++)
            test::write_file(tag + (k % 3 == 0 ? "/song " : "/song") + std::to_string(k));
    }
    datadir = root.c_str();
    data_load();

    std::vector<std::string> got, want;
    for (const std::string& tg : listing(root, S_IFDIR)) {
        for (const std::string& f : listing(root + "/" + tg, S_IFREG))
            want.push_back(tg + "/" + f);
    }
    size_t i = 0;
    for (struct link* l = tracks.next; l != nullptr; l = l->next, i++) {
        struct track* t = entry_of<track>(l);
        struct tag* tg = entry_of<tag_ref>(t->tags.next)->tag;
        got.push_back(std::string(tg->fname) + "/" + t->fname);
        EXPECT_EQ(t->fpath, std::string(tg->fpath) + "/" + t->fname);
        bool plain = strchr(t->fname, ' ') == nullptr;
        EXPECT_EQ(t->name == t->fname, plain) << t->fname;
        char* shown = display_name(t->fname);
        EXPECT_STREQ(t->name, shown) << t->fname;
        free(shown);
        ASSERT_LT(i, lib.tracks.size());
        EXPECT_EQ(lib.tracks[i], t);
        EXPECT_EQ(lib.tags[static_cast<size_t>(library_track_tag(i))], tg) << i;
        EXPECT_EQ(library_track_song(i), static_cast<int>(i));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(lib.song_count, static_cast<int>(want.size()));
    EXPECT_EQ(tag_count, 300);
}

// Why this process cannot loop-mount img at mnt in a private mount namespace, or "" when it can;
// with an empty img, only whether it may have the namespace. Tried in a child of its own, so that
// the mount vanishes with the child.
std::string loop_mount_refused(const std::string& img, const std::string& mnt)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(2);
        if (img.empty())
            _exit(0);
        int rc = system(("mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null").c_str());
        _exit(rc == 0 ? 0 : 3);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "cannot start a child to try the mount";
    switch (WEXITSTATUS(status)) {
    case 0:
        return "";
    case 2:
        return "a private mount namespace needs root (CAP_SYS_ADMIN)";
    default:
        return "this system does not loop-mount a file system image (no loop device?)";
    }
}

// Listings that report no entry types (DT_UNKNOWN) load exactly like those that do. An ext4 file
// system made without the filetype feature reports none; it is loop-mounted in a private mount
// namespace of the child, so the mount vanishes with the child whatever happens. Where mounting
// is not allowed the test is skipped, saying why.
// A lopsided collection: one tag holds every track and thousands hold none. The room the lists
// take follows what was read, whatever tag comes first.
TEST_F(Library, LopsidedCollectionTakesRoomForWhatItHolds)
{
    std::string root = tmp / "lopsided";
    test::make_dirs(root + "/big");
    for (int k = 0; k < 5000; k++)
        test::write_file(root + "/big/" + std::to_string(k));
    for (int t = 0; t < 2000; t++)
        test::make_dirs(root + "/small" + std::to_string(t));
    datadir = root.c_str();
    data_load();
    ASSERT_EQ(lib.tracks.size(), 5000u);
    EXPECT_LE(lib.tracks.capacity(), 2 * lib.tracks.size());
    EXPECT_EQ(tag_count, 2001);
}

// A rescan after the collection shrank holds room for what it read, not for what the reading
// before it held: every array of the library, the lazily made ones included.
TEST_F(Library, RescanAfterTheCollectionShrankGivesBackTheRoom)
{
    std::string root = tmp / "shrinking";
    for (int t = 0; t < 300; t++) {
        std::string tag = root + "/tag" + std::to_string(t);
        test::make_dirs(tag);
        for (int k = 0; k < 20; k++)
            test::write_file(tag + "/" + std::to_string(k));
    }
    // One song in two tags, so that the songs' array is made.
    ASSERT_EQ(::link((root + "/tag0/0").c_str(), (root + "/tag1/shared").c_str()), 0);
    datadir = root.c_str();
    data_load();
    library_by_name();
    ASSERT_EQ(library_track_at(lib.tracks.back()), 6000);
    ASSERT_EQ(lib.track_song.size(), 6001u);
    for (int t = 2; t < 300; t++)
        ASSERT_EQ(system(("rm -r '" + root + "/tag" + std::to_string(t) + "'").c_str()), 0);

    int unreadable = -1;
    ASSERT_TRUE(data_rescan(&unreadable));
    EXPECT_EQ(unreadable, 0);
    library_by_name();
    ASSERT_EQ(library_track_at(lib.tracks.back()), 40);
    ASSERT_EQ(lib.tracks.size(), 41u);
    ASSERT_EQ(lib.track_song.size(), 41u);
    const struct {
        const char* what;
        size_t room, holds;
    } arrays[] = {
        {"tags", lib.tags.capacity(), lib.tags.size()},
        {"tracks", lib.tracks.capacity(), lib.tracks.size()},
        {"track_song", lib.track_song.capacity(), lib.track_song.size()},
        {"tag_first", lib.tag_first.capacity(), lib.tag_first.size()},
        {"tags_by_name", lib.tags_by_name.capacity(), lib.tags_by_name.size()},
        {"tracks_by_name", lib.tracks_by_name.capacity(), lib.tracks_by_name.size()},
        {"tag_by_name", lib.tag_by_name.capacity(), lib.tag_by_name.size()},
        {"track_at", lib.track_at.capacity(), 2 * lib.tracks.size()},
        {"tag_at", lib.tag_at.bucket_count(), lib.tag_at.size()},
    };
    for (const auto& a : arrays)
        EXPECT_LE(a.room, 4 * a.holds + 16) << a.what << " keeps room for " << a.room;
}

// Entries a killed untag left under the writer's aside name are no tracks; the note names the
// first and says whether any holds the only copy of its song.
TEST_F(Library, AsideEntriesAreNoTracksAndTheNoteSaysWhatTheyHold)
{
    std::string root = tmp / "asides";
    test::write_file(root + "/A/song.wav", "song");
    test::make_dirs(root + "/B");
    ASSERT_EQ(::link((root + "/A/song.wav").c_str(), (root + "/B/.vorl-untag-1f2e").c_str()), 0);
    datadir = root.c_str();
    data_load();
    ASSERT_EQ(lib.tracks.size(), 1u);
    EXPECT_STREQ(lib.tracks[0]->fname, "song.wav");
    EXPECT_EQ(library_asides_note(),
              "B/.vorl-untag-1f2e is left from an untag cut short, not listed; its song is still "
              "in the collection");
    library_reset();

    // A killed run's only copy, and a private directory's file (the fallback's form).
    test::write_file(root + "/A/.vorl-untag-77-1", "only");
    test::write_file(root + "/B/.vorl-untag-d0/tune.wav", "tune");
    datadir = root.c_str();
    data_load();
    ASSERT_EQ(lib.tracks.size(), 1u);
    std::string note = library_asides_note();
    EXPECT_EQ(note.substr(0, note.find(", the first")),
              "3 entries are left from untags cut short, not listed")
        << note;
    EXPECT_NE(note.find("; 2 of them hold the only copy of a song, the first "), std::string::npos)
        << note;
    EXPECT_EQ(library_asides.size(), 3u);
    size_t dirs = 0;
    for (const struct library_aside& a : library_asides)
        dirs += a.path == "B/.vorl-untag-d0/tune.wav" && a.only_copy;
    EXPECT_EQ(dirs, 1u);
}

TEST_F(Library, LoadsListingsWithoutEntryTypes)
{
    std::string img = tmp / "fs.img";
    std::string mnt = tmp / "mnt";
    test::make_dirs(mnt);
    if (std::string why = loop_mount_refused("", mnt); !why.empty())
        GTEST_SKIP() << why;
    std::string mkfs = "mkfs.ext4 -q -F -O ^filetype,^has_journal '" + img + "' 8M >/dev/null";
    ASSERT_EQ(system(mkfs.c_str()), 0)
        << "cannot run mkfs.ext4 (e2fsprogs; `make test` installs it)";
    if (std::string why = loop_mount_refused(img, mnt); !why.empty())
        GTEST_SKIP() << why;

    size_t entries = 0;
    for (const LoadCase& c : load_cases) {
        for (const char* e : c.tree)
            entries += e != nullptr;
    }
    auto child = [&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            system(("mount -o loop '" + img + "' '" + mnt + "'").c_str()) != 0) {
            fprintf(stderr, "cannot loop-mount %s", img.c_str());
            exit(2);
        }
        std::string out;
        int i = 0;
        for (const LoadCase& c : load_cases) {
            std::string err = check_case(c, mnt + "/case" + std::to_string(i++));
            if (!err.empty())
                out += std::string(c.what) + ": " + err;
        }
        // Make sure the listings really withhold the types.
        size_t seen = 0, typed = 0;
        std::vector<std::string> dirs = {mnt};
        while (!dirs.empty()) {
            std::string d = dirs.back();
            dirs.pop_back();
            for (const std::string& name : listing(d, S_IFDIR)) {
                if (name != "lost+found")
                    dirs.push_back(d + "/" + name);
            }
            DIR* dir = opendir(d.c_str());
            while (const struct dirent* ent = readdir(dir)) {
                std::string name = ent->d_name;
                if (name == "." || name == ".." || name == "lost+found")
                    continue;
                seen++;
                typed += ent->d_type != DT_UNKNOWN;
            }
            closedir(dir);
        }
        out += "entries " + std::to_string(seen) + ", typed " + std::to_string(typed);
        fputs(out.c_str(), stderr);
        exit(0);
    };
    // The case directories themselves are entries of the mount's root, too.
    std::string want = "entries " + std::to_string(entries + std::size(load_cases)) + ", typed 0";
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), testing::Eq(want));
}

// As root, permission bits do not stop opendir: give up root before loading.
void drop_root()
{
    if (geteuid() != 0)
        return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        perror("cannot become nobody");
        exit(3);
    }
    // Changing the user makes the process undumpable, which stops LeakSanitizer's tracer.
    prctl(PR_SET_DUMPABLE, 1);
}

enum Unopenable { DATA_MISSING, DATA_IS_FILE, DATA_NO_PERMISSION, TAG_NO_PERMISSION };

TEST_F(Library, UnopenableDirectoryStops)
{
    // Before the assertion line, a sentence names the directory and the system's reason.
    static constexpr struct {
        const char* what;
        Unopenable kind;
        const char* reason;
    } cases[] = {
        {"missing data directory", DATA_MISSING, "No such file or directory"},
        {"data directory is a file", DATA_IS_FILE, "Not a directory"},
        {"unreadable data directory", DATA_NO_PERMISSION, "Permission denied"},
        {"unreadable tag directory", TAG_NO_PERMISSION, "Permission denied"},
    };
    // Let nobody reach the trees below the temporary directory.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = tmp / c.what;
        bool drop = false;
        switch (c.kind) {
        case DATA_MISSING:
            break;
        case DATA_IS_FILE:
            test::write_file(root);
            break;
        case DATA_NO_PERMISSION:
            test::make_dirs(root + "/Rock");
            ASSERT_EQ(chmod(root.c_str(), 0), 0);
            drop = true;
            break;
        case TAG_NO_PERMISSION:
            test::write_file(root + "/Rock/a.flac");
            ASSERT_EQ(chmod((root + "/Rock").c_str(), 0), 0);
            drop = true;
            break;
        }
        datadir = root.c_str();
        EXPECT_EXIT(
            {
                if (drop)
                    drop_root();
                data_load();
            },
            testing::ExitedWithCode(1),
            testing::MatchesRegex(test::noted(
                c.kind == TAG_NO_PERMISSION
                    ? "vorl: cannot read the tag directory " + root + "/Rock: " + c.reason
                    : "vorl: cannot read the data directory " + root + ": " + c.reason +
                          " (VORL_DATA must name the directory that holds your tag directories)",
                test::assertion_message("library.cpp", "dir != NULL"))));
    }
}

TEST_F(Library, TagRefs)
{
    static constexpr struct {
        const char* script; // +X adds tag X, -X removes it
        const char* after;  // the tags referred to, in list order
    } cases[] = {
        {"", ""},         {"+A+A", "A"}, {"+A+B+A+B", "AB"},    {"-A", ""},
        {"+A+B-C", "AB"}, {"+A-A", ""},  {"+A+B+C-A+A", "BCA"}, {"+A+B+C-B", "AC"},
    };
    struct tag abc[3] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        struct link head = {};
        for (const char* p = c.script; *p != '\0'; p += 2) {
            struct tag* t = &abc[p[1] - 'A'];
            if (p[0] == '+')
                tagrefs_add(&head, t);
            else
                tagrefs_rm(&head, t);
        }
        std::string got;
        for (struct link* l = head.next; l != nullptr; l = l->next)
            got += static_cast<char>('A' + (entry_of<tag_ref>(l)->tag - abc));
        EXPECT_EQ(got, c.after);
        EXPECT_EQ(head.prev, nullptr);
        for (int i = 0; i < 3; i++) {
            bool in = std::string(c.after).find(static_cast<char>('A' + i)) != std::string::npos;
            EXPECT_EQ(tagrefs_incl(&head, &abc[i]), in ? 1 : 0) << static_cast<char>('A' + i);
        }
        for (struct tag& t : abc)
            tagrefs_rm(&head, &t);
        EXPECT_EQ(head.next, nullptr);
    }
}

TEST_F(Library, TrackInitStrings)
{
    // The three strings share one allocation: each must still read exactly as made alone.
    const std::string longname = std::string(300, 'x') + " " + std::string(20, 'y') + ".flac";
    const struct {
        std::string dir, fname, name;
    } cases[] = {
        {"/music/My Tag", "My Song.flac", "MySong.flac"},
        {"/m", "\xe6\x97\xa5\xe6\x9c\xac.wav", ".wav"},
        {"/m", "\xe6\x97\xa5", "_"},
        {"/m", " ", "_"},
        {"", "a", "a"},
        {"/m", longname, std::string(300, 'x') + std::string(20, 'y') + ".flac"},
    };
    for (const auto& c : cases) {
        struct track* t = track_init(c.dir.c_str(), c.fname.c_str());
        EXPECT_EQ(t->fname, c.fname);
        EXPECT_EQ(t->fpath, c.dir + "/" + c.fname);
        EXPECT_EQ(t->name, c.name) << c.fname;
        track_free(t);
        free(t);
    }
}

TEST_F(Library, TrackFreeLeavesRecordAndLinks)
{
    struct tag tg = {};
    struct track* t = track_init("/music/My Tag", "My Song.flac");
    EXPECT_STREQ(t->fname, "My Song.flac");
    EXPECT_STREQ(t->fpath, "/music/My Tag/My Song.flac");
    EXPECT_STREQ(t->name, "MySong.flac");
    EXPECT_EQ(t->artist, nullptr);
    EXPECT_EQ(t->duration, 0);
    EXPECT_EQ(t->tags.next, nullptr);
    EXPECT_EQ(t->link.next, nullptr);
    tagrefs_add(&t->tags, &tg);
    link_push_back(&tracks, &t->link);
    struct link* ref = t->tags.next;

    track_free(t);
    EXPECT_EQ(tracks.next, &t->link);
    EXPECT_EQ(t->link.prev, &tracks);
    EXPECT_EQ(t->tags.next, ref);
    EXPECT_EQ(entry_of<tag_ref>(ref)->tag, &tg);

    link_pop(&t->link);
    tracks = {};
    tagrefs_rm(&t->tags, &tg);
    free(t);
}

} // namespace
} // namespace vorl

namespace vorl {
namespace {

// A rescan's change, told from the records the readings keep: exactly the tag directories made,
// gone or holding other files; one left as it was is not among them.
TEST(LibraryShape, ChangedDirectoriesAreThoseWhoseFilesChanged)
{
    library_reset();
    test::TempDir tmp;
    std::string root = tmp / "lib";
    for (const char* f : {"Same/a.wav", "Grows/a.wav", "Shrinks/a.wav", "Shrinks/b.wav",
                          "Renames/a.wav", "Goes/a.wav"})
        test::write_file(root + "/" + f);
    datadir = root.c_str();
    data_load();
    struct library_shape before = library_shape_now();
    test::write_file(root + "/Grows/b.wav");
    ASSERT_EQ(unlink((root + "/Shrinks/b.wav").c_str()), 0);
    ASSERT_EQ(rename((root + "/Renames/a.wav").c_str(), (root + "/Renames/z.wav").c_str()), 0);
    ASSERT_EQ(unlink((root + "/Goes/a.wav").c_str()), 0);
    ASSERT_EQ(rmdir((root + "/Goes").c_str()), 0);
    test::write_file(root + "/Comes/a.wav");
    int unreadable = 0;
    ASSERT_TRUE(data_rescan(&unreadable));
    std::vector<std::string> changed = library_changed_dirs(before);
    std::sort(changed.begin(), changed.end());
    std::vector<std::string> want;
    for (const char* d : {"Comes", "Goes", "Grows", "Renames", "Shrinks"})
        want.push_back(root + "/" + d);
    EXPECT_EQ(changed, want);
    EXPECT_TRUE(library_changed_dirs(library_shape_now()).empty());
    library_reset();
}

} // namespace
} // namespace vorl
