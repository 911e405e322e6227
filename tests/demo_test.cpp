// SPDX-License-Identifier: GPL-2.0-or-later
// make run with no collection and no server: scripts/run.sh generates the demo collection, starts
// a private MPD, and vorl browses and plays it; on q nothing of that server is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

bool alive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The pid the private server wrote to its runtime directory, or -1 while there is none.
pid_t server_pid(const std::string& rt)
{
    std::ifstream in(rt + "/pid");
    long pid = -1;
    in >> pid;
    return in ? static_cast<pid_t>(pid) : -1;
}

// A failing test leaves no server running: the fixture only kills the script.
struct ServerGuard {
    std::string rt;
    pid_t pid = -1;
    ~ServerGuard()
    {
        if (alive(pid))
            ::kill(pid, SIGKILL);
        std::error_code ec;
        std::filesystem::remove_all(rt, ec);
    }
};

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The text of row y from column x on, trailing blanks dropped.
std::string text_from(const Term& term, int y, int x)
{
    std::string s;
    for (; x < term.cols(); x++)
        s += term.cell(y, x).text;
    return trimmed(s);
}

TEST(Demo, RunWithoutCollectionOrServerBrowsesAndPlaysTheDemoAndCleansUp)
{
    TempDir dir;
    ServerGuard guard{dir / "rt"};
    const std::string wrapper = dir / "run";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nexec '" VORL_SOURCE_DIR "/scripts/run.sh' '" VORL_BINARY "'\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);

    Term::Options opts;
    opts.cols = 100;
    opts.rows = 30;
    opts.binary = wrapper;
    // A socket that does not exist: the default settings must not reach a real server.
    // In a UTF-8 locale the shipped start-up file shows names as written.
    opts.env = {{"MPD_HOST", dir / "no-server.sock"},
                {"VORL_RUNTIME_DIR", guard.rt},
                {"LC_ALL", "C.UTF-8"}};
    opts.unset = {"VORL_DATA", "MPD_PORT", "PULSE_SERVER"};
    Term term(opts);

    // The first full frame: the demo's tags in the left pane, its tracks in the right one.
    const int x0 = 100 * 3 / 10 + 1;
    ASSERT_TRUE(term.wait_text("Jazz Standards", 20000)) << term.screen() << term.err();
    for (const char* text :
         {"Ambient", "Chamber Music", "field recordings", "Lo-Fi", "Minimal Techno"})
        EXPECT_TRUE(term.wait_text(text, 2000)) << text << " missing:\n" << term.screen();
    std::set<std::string> names; // the demo's track names, as written
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(VORL_BINARY).parent_path() / "demo-tags")) {
        if (e.is_regular_file())
            names.insert(e.path().filename());
    }
    ASSERT_GE(names.size(), 30u);
    // More tracks than rows: every row of the track pane shows one of them, by the title its tags
    // give (the shipped columns), which the demo's file name holds too ("05 Late Bus Home.wav").
    term.settle();
    auto title_of = [](const std::string& name) {
        std::string t = name.substr(0, name.rfind('.'));
        size_t at = t.find_first_not_of("0123456789");
        return at != std::string::npos && at > 0 && t[at] == ' ' ? t.substr(at + 1) : t;
    };
    for (int y = 1; y < opts.rows - 3; y++) {
        std::string shown = text_from(term, y, x0);
        size_t found = 0;
        for (const std::string& n : names)
            found += shown.find(title_of(n).substr(0, 8)) != std::string::npos;
        EXPECT_GE(found, 1u) << "row " << y << ": [" << shown << "]";
    }
    EXPECT_NE(term.raw().find("vorl: demo collection"), std::string::npos) << term.raw();
    EXPECT_NE(term.raw().find("links made"), std::string::npos) << "the tree is not import's:\n"
                                                                  << term.raw();
    EXPECT_NE(term.raw().find("start-up file: the shipped " VORL_SOURCE_DIR "/packaging/xdg/vorl/rc"),
              std::string::npos)
        << term.raw();
    guard.pid = server_pid(guard.rt);
    ASSERT_TRUE(alive(guard.pid)) << "no private server running";

    // Play the track under the cursor, the first of the track pane (row 1, right of the separator).
    term.key(Key::Tab);
    term.key(Key::Enter);
    server_view v;
    ASSERT_TRUE(term.wait_for(
        [&] { return (v = view(guard.rt + "/socket")).state == MPD_STATE_PLAY; }, 10000))
        << "the server does not play:\n"
        << term.screen();
    // The now-playing line names it "Artist - Title", the title its file's name holds.
    std::string now;
    ASSERT_TRUE(term.wait_for([&] {
        now = text_from(term, opts.rows - 3, 0);
        return now.find(" - ") != std::string::npos;
    })) << term.screen();
    std::string title = now.substr(now.find(" - ") + 3);
    EXPECT_NE(std::filesystem::path(v.uri).filename().string().find(title), std::string::npos)
        << v.uri << " against " << now;
    // Played as its source in the library the server serves, not as a path of the tree.
    EXPECT_EQ(std::count(v.uri.begin(), v.uri.end(), '/'), 2) << v.uri;

    term.send("q");
    EXPECT_EQ(term.wait_exit(10000), 0) << term.err();
    EXPECT_FALSE(alive(guard.pid)) << "the private server still runs";
    EXPECT_FALSE(exists(guard.rt)) << "the runtime directory and its socket are still there";
}

// A user whose locale is unset (a fresh root, `su - user`) gets the demo in C.UTF-8, with the
// names as written, and the one line says so.
TEST(Demo, PlainLocaleRunsTheDemoInCUtf8AndSaysSo)
{
    TempDir dir;
    ServerGuard guard{dir / "rt"};
    const std::string wrapper = dir / "run";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nexec '" VORL_SOURCE_DIR "/scripts/run.sh' '" VORL_BINARY "'\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    Term::Options opts;
    opts.cols = 100;
    opts.rows = 30;
    opts.binary = wrapper;
    opts.env = {{"MPD_HOST", dir / "no-server.sock"}, {"VORL_RUNTIME_DIR", guard.rt}};
    opts.unset = {"VORL_DATA", "MPD_PORT", "PULSE_SERVER", "LC_ALL", "LANG", "LANGUAGE",
                  "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE"};
    Term term(opts);
    ASSERT_TRUE(term.wait_text("Jazz Standards", 20000)) << term.screen() << term.err();
    EXPECT_TRUE(term.wait_text("Chamber Music", 2000)) << term.screen();
    EXPECT_NE(term.raw().find("locale: C.UTF-8 (yours is ANSI_X3.4-1968, not UTF-8)"),
              std::string::npos)
        << term.raw();
    guard.pid = server_pid(guard.rt);
    term.send("q");
    EXPECT_EQ(term.wait_exit(10000), 0) << term.err();
}

} // namespace
} // namespace vorl::test
