// SPDX-License-Identifier: GPL-2.0-or-later
// The state files on real directories: the histories written and read back, bounded; a corrupt
// file reported and left alone; a directory that cannot be written and a full file system leave
// the old file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "history.h"
#include "state.h"
#include "tempdir.h"

namespace vorl::test {
namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spew(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// The listed lines of h but its fresh query line, newest first, as UTF-8.
std::vector<std::string> lines_of(struct history* h)
{
    std::vector<std::string> out;
    for (struct link* l = h->list.next; l != nullptr; l = l->next) {
        struct inputln* line = entry_of<struct inputln>(l);
        if (line == h->query)
            continue;
        std::wstring w(line->buf, static_cast<size_t>(line->len));
        std::string u(w.size() * 4 + 1, '\0');
        u.resize(wcstombs(u.data(), w.c_str(), u.size()));
        out.push_back(u);
    }
    return out;
}

void submit(struct history* h, const wchar_t* text)
{
    for (const wchar_t* p = text; *p != 0; p++)
        inputln_addch(h->cmd, *p);
    history_submit(h);
}

class State : public testing::Test {
  protected:
    TempDir home;
    std::string dir, file;
    std::string locale_was; // put back after, for the tests that read keys in the POSIX locale

    void SetUp() override
    {
        locale_was = setlocale(LC_CTYPE, nullptr);
        setlocale(LC_CTYPE, "C.UTF-8");
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        dir = home / "state/vorl";
        file = dir + "/history";
        fresh();
    }
    void TearDown() override
    {
        history_free(&command_history);
        history_free(&search_history);
        unsetenv("XDG_STATE_HOME");
        chmod(dir.c_str(), 0700);
        setlocale(LC_CTYPE, locale_was.c_str());
    }
    void fresh()
    {
        history_init(&command_history);
        history_init(&search_history);
    }
    void restart()
    {
        history_free(&command_history);
        history_free(&search_history);
        fresh();
    }
};

TEST_F(State, HistoriesAreWrittenPrivatelyAndReadBackInOrder)
{
    submit(&command_history, L"set mouse on");
    submit(&command_history, L"mark \"Late Night\" back\\slash");
    submit(&search_history, L"caf\u00e9 \u5b57");
    EXPECT_EQ(state_history_save(), "");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(slurp(file), "vorl state 1\n"
                           "command set mouse on\n"
                           "command mark \"Late Night\" back\\\\slash\n"
                           "search caf\xc3\xa9 \xe5\xad\x97\n");
    restart();
    EXPECT_EQ(state_history_load(), "");
    EXPECT_EQ(lines_of(&command_history),
              (std::vector<std::string>{"mark \"Late Night\" back\\slash", "set mouse on"}));
    EXPECT_EQ(lines_of(&search_history), (std::vector<std::string>{"caf\xc3\xa9 \xe5\xad\x97"}));
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"history"});
}

TEST_F(State, AFullHistoryStaysBoundedAcrossRuns)
{
    for (int i = 0; i < 3 * HISTORY_MAX; i++)
        submit(&command_history, (L"line " + std::to_wstring(i)).c_str());
    ASSERT_EQ(state_history_save(), "");
    restart();
    ASSERT_EQ(state_history_load(), "");
    std::vector<std::string> got = lines_of(&command_history);
    ASSERT_EQ(got.size(), static_cast<size_t>(HISTORY_MAX - 1));
    EXPECT_EQ(got.front(), "line " + std::to_string(3 * HISTORY_MAX - 1));
    submit(&command_history, L"one more");
    EXPECT_EQ(lines_of(&command_history).size(), static_cast<size_t>(HISTORY_MAX - 1));
}

TEST_F(State, ACorruptFileGivesOneMessageAnEmptyHistoryAndIsLeftUntilThereIsAHistory)
{
    struct Case {
        const char* name;
        std::string data;
        const char* why; // the message after "History not read: PATH"
    };
    const Case cases[] = {
        {"empty", "", " is empty"},
        {"no header", "command ls\n", " is not a state file of vorl"},
        {"other version", "vorl state 2\ncommand ls\n", " is not a state file of vorl"},
        {"cut short", "vorl state 1\ncommand ls", " is cut short at line 2"},
        {"bad keyword", "vorl state 1\nCommand ls\n", " line 2 is not understood"},
        {"control byte", "vorl state 1\ncommand l\x1bs\n", " line 2 is not understood"},
        {"bad escape", "vorl state 1\ncommand a\\x\n", " line 2 is not understood"},
        {"binary", std::string("vorl state 1\ncommand a\0b\n", 25), " line 2 is not understood"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        mkdir((home / "state").c_str(), 0700);
        mkdir(dir.c_str(), 0700);
        spew(file, c.data);
        EXPECT_EQ(state_history_load(), "History not read: " + file + c.why);
        EXPECT_TRUE(lines_of(&command_history).empty());
        EXPECT_EQ(state_history_save(), "");
        EXPECT_EQ(slurp(file), c.data) << "left as it was: nothing was kept";
    }
    submit(&command_history, L"rescan");
    EXPECT_EQ(state_history_save(), "");
    EXPECT_EQ(slurp(file), "vorl state 1\ncommand rescan\n");
    // Lines of a kind it does not know are skipped, for what later versions add.
    spew(file, "vorl state 1\nquery fav = jazz\ncommand ls\n");
    restart();
    EXPECT_EQ(state_history_load(), "");
    EXPECT_EQ(lines_of(&command_history), (std::vector<std::string>{"ls"}));
    // Not a regular file.
    unlink(file.c_str());
    mkdir(file.c_str(), 0700);
    restart();
    EXPECT_NE(state_history_load().find("not a regular file"), std::string::npos);
    rmdir(file.c_str());
}

// A directory that cannot be written to: as root a read-only tmpfs, else a directory without
// write permission. The old file stays, and the message says why.
TEST_F(State, AReadOnlyStateDirectoryLeavesTheOldFile)
{
    submit(&command_history, L"old");
    ASSERT_EQ(state_history_save(), "");
    std::string old = slurp(file);
    bool mounted = false;
    if (geteuid() == 0) {
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (!mounted)
            GTEST_SKIP() << "root here, but cannot mount a tmpfs: " << strerror(errno);
        spew(file, old);
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    } else {
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    }
    submit(&command_history, L"new");
    std::string msg = state_history_save();
    EXPECT_EQ(msg.rfind("History not kept: cannot write " + file + ": ", 0), 0u) << msg;
    EXPECT_EQ(slurp(file), old);
    if (mounted)
        umount(dir.c_str());
}

// A full file system: a small tmpfs, where the test may mount one.
TEST_F(State, AFullFileSystemLeavesTheOldFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    submit(&command_history, L"old");
    ASSERT_EQ(state_history_save(), "");
    std::string old = slurp(file);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    spew(file, old);
    // A history larger than the file system.
    std::wstring longline(3000, L'x');
    for (int i = 0; i < 20; i++)
        submit(&command_history, (longline + std::to_wstring(i)).c_str());
    std::string msg = state_history_save();
    EXPECT_NE(msg.find("No space left on device"), std::string::npos) << msg;
    EXPECT_EQ(slurp(file), old);
    umount(dir.c_str());
}

} // namespace
} // namespace vorl::test
