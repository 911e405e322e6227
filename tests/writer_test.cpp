// SPDX-License-Identifier: GPL-2.0-or-later
// The collection writer on real trees: each edit, refusal, race and undo, with the whole tree
// listed (name, type, inode, link count, size, content) before and after and compared, so that a
// case fails on anything it changed besides what it should.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tempdir.h"
#include "snapshot.h"
#include "writer.h"

namespace vorl {
namespace {

namespace fs = std::filesystem;

using entry = test::TreeEntry;
using listing = test::Tree;
using test::tree_diff;
using test::tree_list;

// A data directory: Ambient/{01 Slow Tide.flac, 02 Rain.flac}, Rain/02 Rain.flac (a link of
// Ambient's), Other/01 Intro.flac (a file of its own), and a file "notes" beside the tags.
class Writer : public testing::Test {
  protected:
    test::TempDir dir;
    std::string data = dir / "lib";
    struct writer w;

    void SetUp() override
    {
        test::write_file(data + "/Ambient/01 Slow Tide.flac", "slow tide");
        test::write_file(data + "/Ambient/02 Rain.flac", "rain");
        test::make_dirs(data + "/Rain");
        ASSERT_EQ(link((data + "/Ambient/02 Rain.flac").c_str(), (data + "/Rain/02 Rain.flac").c_str()), 0);
        test::write_file(data + "/Other/01 Slow Tide.flac", "another song");
        test::write_file(data + "/notes", "not a tag");
        test::write_file(dir / "outside/x", "");
    }

    listing list(void) const
    {
        return tree_list(data);
    }
    uint64_t ino(const std::string& rel) const
    {
        struct stat st;
        EXPECT_EQ(lstat((data + "/" + rel).c_str(), &st), 0) << rel;
        return static_cast<uint64_t>(st.st_ino);
    }
    // Expects after to be before with only the changes named: paths added (as links of the file
    // at the paired path), and paths removed.
    void expect_only(const listing& before, const std::vector<std::pair<std::string, std::string>>& added,
                     const std::vector<std::string>& removed, const std::vector<std::string>& dirs_made = {})
    {
        listing want = before;
        for (const std::string& r : removed) {
            ASSERT_TRUE(want.count(r)) << r;
            uint64_t i = want[r].ino;
            want.erase(r);
            for (auto& [p, e] : want) {
                if (e.ino == i && e.type == 'f')
                    e.nlink--;
            }
        }
        for (const std::string& d : dirs_made)
            want[d] = tree_list(data).at(d);
        for (const auto& [p, of] : added) {
            entry e = want.at(of);
            e.nlink++;
            for (auto& [q, f] : want) {
                if (f.ino == e.ino && f.type == 'f')
                    f.nlink = e.nlink;
            }
            want[p] = e;
        }
        listing got = list();
        // A directory's own size and link count follow its entries; they are not what is checked.
        for (auto* l : {&want, &got}) {
            for (auto& [p, e] : *l) {
                if (e.type == 'd')
                    e.nlink = e.size = e.ino = 0;
            }
        }
        EXPECT_EQ(got, want) << tree_diff(want, got);
    }
};

TEST_F(Writer, TagLinksTheSameFileAndMakesAMissingTag)
{
    listing before = list();
    struct writer_edit edit;
    struct writer_result r = writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Calm",
                                        false, &edit);
    EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
    EXPECT_TRUE(r.made_tag);
    EXPECT_FALSE(r.symlink);
    EXPECT_EQ(ino("Calm/01 Slow Tide.flac"), ino("Ambient/01 Slow Tide.flac"));
    expect_only(before, {{"Calm/01 Slow Tide.flac", "Ambient/01 Slow Tide.flac"}}, {}, {"Calm"});
    EXPECT_EQ(writer_touched_take(&w), std::vector<std::string>{"Calm"});
    ASSERT_EQ(edit.steps.size(), 1u);

    // The same song again: nothing to do, nothing written.
    listing now = list();
    r = writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Calm", false, &edit);
    EXPECT_EQ(r.outcome, WRITER_ALREADY);
    EXPECT_EQ(tree_diff(now, list()), "");
    EXPECT_EQ(edit.steps.size(), 1u);
}

TEST_F(Writer, RefusalsTouchNothing)
{
    ASSERT_EQ(symlink("../outside", (data + "/Away").c_str()), 0);
    ASSERT_EQ(symlink("Ambient", (data + "/Near").c_str()), 0);
    ASSERT_EQ(symlink(".", (data + "/Self").c_str()), 0);
    struct Case {
        std::string from_tag, fname, to;
        bool links;
        const char* why;
    };
    const Case cases[] = {
        {"Ambient", "01 Slow Tide.flac", "", false, "Not a tag name: \"\""},
        {"Ambient", "01 Slow Tide.flac", ".", false, "Not a tag name: \".\""},
        {"Ambient", "01 Slow Tide.flac", "..", false, "Not a tag name: \"..\""},
        {"Ambient", "01 Slow Tide.flac", "../outside", false, "Not a tag name: \"../outside\""},
        {"Ambient", "01 Slow Tide.flac", "a/b", false, "Not a tag name: \"a/b\""},
        {"Ambient", "01 Slow Tide.flac", "Ca\x01lm", false, "Not a tag name: \"Ca\\x01lm\""},
        {"Ambient", "01 Slow Tide.flac", std::string("Ca\0lm", 5), false,
         "Not a tag name: \"Ca\\x00lm\""},
        {"Ambient", "01 Slow Tide.flac", "Ca\x7flm", false, "Not a tag name: \"Ca\\x7flm\""},
        {"Ambient", "01 Slow Tide.flac", "notes", false, "notes is a file, not a tag"},
        {"Ambient", "01 Slow Tide.flac", "Other", false,
         "Other already has a different 01 Slow Tide.flac"},
        {"Ambient", "01 Slow Tide.flac", "Away", false,
         "The tag Away is a symbolic link (set links on to use it)"},
        {"Ambient", "01 Slow Tide.flac", "Away", true,
         "The tag Away leads out of the data directory"},
        {"Ambient", "01 Slow Tide.flac", "Near", false,
         "The tag Near is a symbolic link (set links on to use it)"},
        // Its files would be the tags themselves.
        {"Ambient", "01 Slow Tide.flac", "Self", true,
         "The tag Self leads to the data directory itself"},
        {"Ambient", "../../outside/x", "Calm", false,
         "Cannot tag ../../outside/x: not a path of the collection"},
        {"Ambient", "missing.flac", "Rain", false,
         "Cannot tag missing.flac: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        listing before = list();
        listing outside = tree_list(dir / "outside");
        struct writer_edit edit;
        struct writer_result r =
            writer_tag(&w, data.c_str(), {c.from_tag, c.fname}, c.to, c.links, &edit);
        EXPECT_EQ(r.outcome, WRITER_REFUSED);
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(tree_diff(before, list()), "");
        EXPECT_EQ(tree_diff(outside, tree_list(dir / "outside")), "");
        EXPECT_TRUE(edit.steps.empty());
    }
}

TEST_F(Writer, ALinkedTagInsideTheDataDirectoryTakesLinksWithLinksOn)
{
    ASSERT_EQ(symlink("Rain", (data + "/Wet").c_str()), 0);
    listing before = list();
    struct writer_edit edit;
    struct writer_result r =
        writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Wet", true, &edit);
    EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
    expect_only(before, {{"Rain/01 Slow Tide.flac", "Ambient/01 Slow Tide.flac"}}, {});
}

TEST_F(Writer, UntagNeverRemovesTheLastCopy)
{
    struct Case {
        struct writer_path at;
        std::vector<struct writer_path> keep;
        int outcome;
        const char* why;
    };
    const Case cases[] = {
        // The only path of its file.
        {{"Ambient", "01 Slow Tide.flac"}, {}, WRITER_REFUSED,
         "Cannot untag: Ambient holds the only copy of 01 Slow Tide.flac"},
        // What the library thinks is another copy is another file.
        {{"Ambient", "01 Slow Tide.flac"}, {{"Other", "01 Slow Tide.flac"}}, WRITER_REFUSED,
         "Cannot untag: Ambient holds the only copy of 01 Slow Tide.flac"},
        // Another copy that is gone.
        {{"Ambient", "02 Rain.flac"}, {{"Rain", "gone.flac"}}, WRITER_REFUSED,
         "Cannot untag: Ambient holds the only copy of 02 Rain.flac"},
        {{"..", "x"}, {}, WRITER_REFUSED, "Not a tag name: \"..\""},
        {{"Ambient", "../notes"}, {{"Rain", "02 Rain.flac"}}, WRITER_REFUSED,
         "Cannot untag ../notes: not a file name"},
        {{"Ambient", "03 None.flac"}, {}, WRITER_ALREADY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.tag + "/" + c.at.fname);
        listing before = list();
        struct writer_edit edit;
        struct writer_result r = writer_untag(&w, data.c_str(), c.at, c.keep, false, &edit);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(tree_diff(before, list()), "");
    }

    listing before = list();
    struct writer_edit edit;
    struct writer_result r = writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"},
                                          {{"Rain", "02 Rain.flac"}}, false, &edit);
    EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
    expect_only(before, {}, {"Ambient/02 Rain.flac"});
    // And the one left is now the last.
    listing now = list();
    r = writer_untag(&w, data.c_str(), {"Rain", "02 Rain.flac"}, {{"Ambient", "02 Rain.flac"}},
                     false, &edit);
    EXPECT_EQ(r.why, "Cannot untag: Rain holds the only copy of 02 Rain.flac");
    EXPECT_EQ(tree_diff(now, list()), "");
}

// Puts another file in place of the entry about to be removed, from another process, between the
// writer's check and its removal.
struct swap_arg {
    std::string victim, other;
};
void swap_in_other_process(void* arg)
{
    const swap_arg* a = static_cast<const swap_arg*>(arg);
    pid_t pid = fork();
    if (pid == 0)
        _exit(rename(a->other.c_str(), a->victim.c_str()) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Writer, AnEntryReplacedBeforeItsRemovalSurvives)
{
    for (bool noreplace_refused : {false, true}) {
        SCOPED_TRACE(noreplace_refused ? "into a private directory" : "renamed without replacing");
        w.noreplace_refused = noreplace_refused;
        test::write_file(data + "/Ambient/02 Rain.flac", "rain");
        fs::remove(data + "/Rain/02 Rain.flac");
        ASSERT_EQ(link((data + "/Ambient/02 Rain.flac").c_str(), (data + "/Rain/02 Rain.flac").c_str()), 0);
        test::write_file(data + "/Other/precious.flac", "precious");
        swap_arg arg{data + "/Ambient/02 Rain.flac", data + "/Other/precious.flac"};
        uint64_t precious = ino("Other/precious.flac");
        w.between = swap_in_other_process;
        w.between_arg = &arg;
        struct writer_edit edit;
        struct writer_result r = writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"},
                                              {{"Rain", "02 Rain.flac"}}, false, &edit);
        EXPECT_EQ(r.outcome, WRITER_REFUSED);
        EXPECT_EQ(r.why, "Ambient/02 Rain.flac changed while untagging; left as it is");
        EXPECT_EQ(ino("Ambient/02 Rain.flac"), precious);
        listing now = list();
        EXPECT_EQ(now.at("Ambient/02 Rain.flac").content, "precious");
        EXPECT_EQ(now.at("Rain/02 Rain.flac").content, "rain");
        EXPECT_TRUE(edit.steps.empty());
        for (const auto& [p, e] : now)
            EXPECT_EQ(p.find(".vorl-"), std::string::npos) << p;
    }
}

// Entries in the way of the names an entry is set aside under: a file of that name (a song's
// only copy), and one of the private directory's name where the file system cannot rename
// without replacing. Each survives whole and the untag still goes through, under another name.
TEST_F(Writer, AnAsideNameInUseIsNeverReplaced)
{
    struct Case {
        const char* what;
        bool noreplace_refused;
    };
    for (const Case& c : {Case{"renamed without replacing", false},
                          Case{"into a private directory", true}}) {
        SCOPED_TRACE(c.what);
        test::write_file(data + "/Ambient/.vorl-untag-planted", "the only copy");
        test::write_file(data + "/Ambient/.vorl-untag-planted2", "another only copy");
        listing before = list();
        w.aside_first = {".vorl-untag-planted", ".vorl-untag-planted2"};
        w.noreplace_refused = c.noreplace_refused;
        w.undo.push_back({"Untagged", {}});
        struct writer_result r = writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"},
                                              {{"Rain", "02 Rain.flac"}}, false, &w.undo.back());
        EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
        EXPECT_TRUE(w.aside_first.empty()); // both names were tried
        expect_only(before, {}, {"Ambient/02 Rain.flac"});
        bool ok;
        EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok), "Undone: Untagged");
        EXPECT_EQ(tree_diff(before, list()), "");
        w.undo.clear();
        fs::remove(data + "/Ambient/.vorl-untag-planted");
        fs::remove(data + "/Ambient/.vorl-untag-planted2");
    }
}

// When every name tried is taken, the entry stays where it was.
TEST_F(Writer, NoFreeAsideNameRefusesAndTouchesNothing)
{
    std::vector<std::string> names;
    for (int i = 0; i < 8; i++) {
        names.push_back(".vorl-untag-taken" + std::to_string(i));
        test::write_file(data + "/Ambient/" + names.back(), "x");
    }
    listing before = list();
    w.aside_first = names;
    struct writer_edit edit;
    struct writer_result r = writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"},
                                          {{"Rain", "02 Rain.flac"}}, false, &edit);
    EXPECT_EQ(r.outcome, WRITER_REFUSED);
    EXPECT_EQ(r.why, "Cannot untag 02 Rain.flac from Ambient: no free name to set it aside under");
    EXPECT_EQ(tree_diff(before, list()), "");
}

// After an untag the path that kept the file is replaced by new files of the same size until
// one is given the freed inode number (ext4 gives it back often; tmpfs never): undo must not
// link that one back. While the writer holds the file (its first 256 removals) no new file can
// be given the number; let go (hold_max 0), the size and times tell them apart.
TEST_F(Writer, UndoNeverLinksBackALaterFileOnTheSameInode)
{
    for (size_t hold_max : {size_t(256), size_t(0)}) {
        SCOPED_TRACE("hold_max " + std::to_string(hold_max));
        w.hold_max = hold_max;
        std::string kept = data + "/Rain/02 Rain.flac";
        // A collection's file was written long before it is edited.
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), old, 0), 0);
        uint64_t was = ino("Rain/02 Rain.flac");
        w.undo.push_back({"Untagged", {}});
        struct writer_result r = writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"},
                                              {{"Rain", "02 Rain.flac"}}, false, &w.undo.back());
        ASSERT_EQ(r.outcome, WRITER_DONE) << r.why;
        bool repeated = false;
        for (int i = 0; i < 200 && !repeated; i++) {
            ASSERT_EQ(unlink(kept.c_str()), 0);
            test::write_file(kept, "rain"); // the same size
            repeated = ino("Rain/02 Rain.flac") == was;
        }
        if (hold_max > 0) {
            EXPECT_FALSE(repeated) << "a file held open gave its inode number away";
        }
        std::cout << "hold_max " << hold_max << ": the inode number "
                  << (repeated ? "repeated" : "did not repeat in 200 files") << "\n";
        listing before = list();
        bool ok;
        EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok),
                  "Undo stopped after 0 of 1 steps: Rain/02 Rain.flac is no longer that file");
        EXPECT_FALSE(ok);
        EXPECT_EQ(tree_diff(before, list()), "");
        // The same file again for the next round.
        ASSERT_EQ(unlink(kept.c_str()), 0);
        ASSERT_EQ(link((data + "/Ambient/01 Slow Tide.flac").c_str(), (data + "/Ambient/02 Rain.flac").c_str()), 0);
        ASSERT_EQ(unlink((data + "/Ambient/02 Rain.flac").c_str()), 0);
        test::write_file(data + "/Ambient/02 Rain.flac", "rain");
        ASSERT_EQ(link((data + "/Ambient/02 Rain.flac").c_str(), kept.c_str()), 0);
    }
}

// Past the bound the oldest held file is let go: the writer never holds more than hold_max.
TEST_F(Writer, HeldFilesAreBounded)
{
    w.hold_max = 2;
    for (int i = 0; i < 4; i++) {
        std::string name = "s" + std::to_string(i);
        test::write_file(data + "/Ambient/" + name, name);
        ASSERT_EQ(link((data + "/Ambient/" + name).c_str(), (data + "/Rain/" + name).c_str()), 0);
        w.undo.push_back({"Untagged " + name, {}});
        ASSERT_EQ(writer_untag(&w, data.c_str(), {"Ambient", name}, {{"Rain", name}}, false,
                               &w.undo.back())
                      .outcome,
                  WRITER_DONE);
    }
    int held = 0;
    for (const struct writer_edit& e : w.undo)
        held += e.steps[0].held != nullptr && e.steps[0].held->fd >= 0;
    EXPECT_EQ(held, 2);
    EXPECT_TRUE(w.undo[3].steps[0].held != nullptr && w.undo[3].steps[0].held->fd >= 0);
    // Let go or held, each is undone while it is the same file.
    listing before = list();
    bool ok;
    for (int i = 3; i >= 0; i--)
        EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok), "Undone: Untagged s" + std::to_string(i));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ino("Ambient/s" + std::to_string(i)), ino("Rain/s" + std::to_string(i)));

    // Let go, a file two of whose paths one edit removed is still that file when the first
    // comes back: the links undo makes do not tell against it.
    w.hold_max = 0;
    ASSERT_EQ(::link((data + "/Rain/s0").c_str(), (data + "/Other/s0").c_str()), 0);
    before = list();
    w.undo.push_back({"Untagged twice", {}});
    for (const char* tag : {"Ambient", "Other"})
        ASSERT_EQ(writer_untag(&w, data.c_str(), {tag, "s0"}, {{"Rain", "s0"}}, false,
                               &w.undo.back())
                      .outcome,
                  WRITER_DONE);
    EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok), "Undone: Untagged twice");
    EXPECT_EQ(tree_diff(before, list()), "");
}

TEST_F(Writer, UndoTakesBackEachEditUnderTheSameRules)
{
    listing before = list();
    w.undo.push_back({"Tagged", {}});
    writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Rain", false,
               &w.undo.back());
    writer_tag(&w, data.c_str(), {"Ambient", "02 Rain.flac"}, "Calm", false, &w.undo.back());
    w.undo.push_back({"Untagged", {}});
    writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"}, {{"Rain", "02 Rain.flac"}}, false,
                 &w.undo.back());
    ASSERT_EQ(w.undo[0].steps.size(), 2u);
    ASSERT_EQ(w.undo[1].steps.size(), 1u);
    uint64_t rain = ino("Rain/02 Rain.flac");

    bool ok;
    EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok), "Undone: Untagged");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ino("Ambient/02 Rain.flac"), rain);
    EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok), "Undone: Tagged");
    EXPECT_TRUE(ok);
    // As before, but for the tag made (tag directories are never removed).
    listing want = before;
    want["Calm"] = list().at("Calm");
    EXPECT_EQ(tree_diff(want, list()), "");
    EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok), "Nothing to undo");
    EXPECT_FALSE(ok);
}

TEST_F(Writer, UndoRefusesWhereTheFileChanged)
{
    w.undo.push_back({"Untagged", {}});
    writer_untag(&w, data.c_str(), {"Ambient", "02 Rain.flac"}, {{"Rain", "02 Rain.flac"}}, false,
                 &w.undo.back());
    // The path that kept the file now holds another one: putting "it" back would be a new song.
    test::write_file(data + "/Rain/new", "another");
    ASSERT_EQ(rename((data + "/Rain/new").c_str(), (data + "/Rain/02 Rain.flac").c_str()), 0);
    listing before = list();
    bool ok;
    EXPECT_EQ(writer_undo(&w, data.c_str(), false, &ok),
              "Undo stopped after 0 of 1 steps: Rain/02 Rain.flac is no longer that file");
    EXPECT_FALSE(ok);
    EXPECT_EQ(tree_diff(before, list()), "");
}

TEST_F(Writer, NoPermissionRefusesWithTheReason)
{
    // Root may write anywhere: the refusal is seen by a child that runs as nobody.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    ASSERT_EQ(chmod((data + "/Rain").c_str(), 0555), 0);
    // Nobody's own file, so that only the tag's permission stands in the way (the system may
    // refuse a link to another user's file on its own).
    if (geteuid() == 0) {
        ASSERT_EQ(chown((data + "/Ambient/01 Slow Tide.flac").c_str(), 65534, 65534), 0);
    }
    listing before = list();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        struct writer_edit edit;
        struct writer_result r = writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"},
                                            "Rain", false, &edit);
        std::string why = r.why;
        r = writer_untag(&w, data.c_str(), {"Rain", "02 Rain.flac"}, {{"Ambient", "02 Rain.flac"}},
                         false, &edit);
        why += "\n" + r.why;
        ssize_t n = write(out[1], why.data(), why.size());
        _exit(n == static_cast<ssize_t>(why.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not run as nobody";
    EXPECT_EQ(got, std::string("Cannot link 01 Slow Tide.flac into Rain: ") + strerror(EACCES) +
                       "\nCannot untag 02 Rain.flac from Rain: " + strerror(EACCES));
    EXPECT_EQ(tree_diff(before, list()), "");
    chmod((data + "/Rain").c_str(), 0755);
}

// A mount inside the data directory, taken down at the end; skips the test when the system does
// not let it mount.
class Mounted : public Writer {
  protected:
    std::vector<std::string> mounts;
    void TearDown() override
    {
        for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
            umount2(m->c_str(), MNT_DETACH);
    }
    bool mount_at(const std::string& src, const std::string& path, const char* type,
                  unsigned long flags, std::string* why)
    {
        test::make_dirs(path);
        if (mount(src.c_str(), path.c_str(), type, flags, nullptr) != 0) {
            *why = "cannot mount " + std::string(type != nullptr ? type : "a bind") + ": " +
                   strerror(errno);
            return false;
        }
        mounts.push_back(path);
        return true;
    }
};

TEST_F(Mounted, AnotherFileSystemRefusesWithTheReasonOrTakesASymbolicLink)
{
    std::string why;
    if (!mount_at("tmpfs", data + "/Elsewhere", "tmpfs", 0, &why))
        GTEST_SKIP() << "no second file system: " << why;
    listing before = list();
    struct writer_edit edit;
    struct writer_result r =
        writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Elsewhere", false, &edit);
    EXPECT_EQ(r.outcome, WRITER_REFUSED);
    EXPECT_EQ(r.why, std::string("Cannot link 01 Slow Tide.flac into Elsewhere: ") +
                         strerror(EXDEV));
    EXPECT_EQ(tree_diff(before, list()), "");

    r = writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Elsewhere", true, &edit);
    EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
    EXPECT_TRUE(r.symlink);
    listing now = list();
    EXPECT_EQ(now.at("Elsewhere/01 Slow Tide.flac").type, 'l');
    EXPECT_EQ(now.at("Elsewhere/01 Slow Tide.flac").content, "../Ambient/01 Slow Tide.flac");
    now.erase("Elsewhere/01 Slow Tide.flac");
    for (auto* l : {&before, &now})
        l->erase("Elsewhere");
    EXPECT_EQ(tree_diff(before, now), "");
    // Removing the symbolic link loses nothing; undo puts it back (a new link, to the same
    // target), and the undo before takes that one away.
    w.undo.push_back({"Tagged", std::move(edit.steps)});
    w.undo.push_back({"Untagged", {}});
    r = writer_untag(&w, data.c_str(), {"Elsewhere", "01 Slow Tide.flac"}, {}, true,
                     &w.undo.back());
    EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
    bool ok;
    EXPECT_EQ(writer_undo(&w, data.c_str(), true, &ok), "Undone: Untagged");
    EXPECT_EQ(list().at("Elsewhere/01 Slow Tide.flac").content, "../Ambient/01 Slow Tide.flac");
    EXPECT_EQ(writer_undo(&w, data.c_str(), true, &ok), "Undone: Tagged");
    now = list();
    now.erase("Elsewhere");
    EXPECT_EQ(tree_diff(before, now), "");
}

// A linked tag whose directory lies deeper, on another file system: the symbolic link made there
// climbs from where it really is, and leads to the file.
TEST_F(Mounted, ASymbolicLinkIntoANestedTagLeadsToTheFile)
{
    std::string why;
    if (!mount_at("tmpfs", data + "/Deep/Down", "tmpfs", 0, &why))
        GTEST_SKIP() << "no second file system: " << why;
    ASSERT_EQ(symlink("Deep/Down", (data + "/Nest").c_str()), 0);
    listing before = list();
    struct writer_edit edit;
    struct writer_result r =
        writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Nest", true, &edit);
    EXPECT_EQ(r.outcome, WRITER_DONE) << r.why;
    EXPECT_TRUE(r.symlink);
    listing now = list();
    EXPECT_EQ(now.at("Deep/Down/01 Slow Tide.flac").content, "../../Ambient/01 Slow Tide.flac");
    struct stat a, b;
    ASSERT_EQ(stat((data + "/Nest/01 Slow Tide.flac").c_str(), &a), 0) << "the link dangles";
    ASSERT_EQ(stat((data + "/Ambient/01 Slow Tide.flac").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    now.erase("Deep/Down/01 Slow Tide.flac");
    for (auto* l : {&before, &now})
        l->erase("Deep/Down");
    EXPECT_EQ(tree_diff(before, now), "");
}

TEST_F(Mounted, AReadOnlyTagRefusesWithTheReason)
{
    std::string why;
    if (!mount_at(data + "/Rain", data + "/Rain", nullptr, MS_BIND, &why) ||
        mount("none", (data + "/Rain").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
              nullptr) != 0)
        GTEST_SKIP() << "no read-only bind mount: " << (why.empty() ? strerror(errno) : why);
    listing before = list();
    struct writer_edit edit;
    struct writer_result r =
        writer_tag(&w, data.c_str(), {"Ambient", "01 Slow Tide.flac"}, "Rain", true, &edit);
    EXPECT_EQ(r.outcome, WRITER_REFUSED);
    EXPECT_EQ(r.why, std::string("Cannot link 01 Slow Tide.flac into Rain: ") + strerror(EROFS));
    r = writer_untag(&w, data.c_str(), {"Rain", "02 Rain.flac"}, {{"Ambient", "02 Rain.flac"}},
                     false, &edit);
    EXPECT_EQ(r.outcome, WRITER_REFUSED);
    EXPECT_EQ(r.why, std::string("Cannot untag 02 Rain.flac from Rain: ") + strerror(EROFS));
    EXPECT_EQ(tree_diff(before, list()), "");
}

} // namespace
} // namespace vorl
