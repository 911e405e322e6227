// SPDX-License-Identifier: GPL-2.0-or-later
// make install puts the binary and the man page under PREFIX inside DESTDIR, the page renders
// without warnings, and make uninstall takes both away again. The project's version is the one
// that the man page's footer and the newest NEWS section name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tempdir.h"

namespace vorl::test {
namespace {

struct Result {
    int status;
    std::string out;
};

// Runs cmd through the shell; its exit status and standard output.
Result run(const std::string& cmd)
{
    Result r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Install, PutsBinaryAndManPageUnderPrefixAndUninstallRemovesThem)
{
    TempDir dest;
    const std::string build = std::filesystem::path(VORL_BINARY).parent_path().string();
    const std::string prefix = "/opt/vorl-test";
    const std::string bin = dest.path() + prefix + "/bin/vorl";
    const std::string page = dest.path() + prefix + "/share/man/man1/vorl.1";

    Result inst = run("DESTDIR='" + dest.path() + "' cmake --install '" + build + "' --prefix " +
                   prefix + " 2>&1");
    ASSERT_EQ(inst.status, 0) << inst.out;

    struct stat st;
    ASSERT_EQ(stat(bin.c_str(), &st), 0) << "no binary at " << bin;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(slurp(bin), slurp(VORL_BINARY));
    ASSERT_EQ(stat(page.c_str(), &st), 0) << "no man page at " << page;
    EXPECT_EQ(slurp(page), slurp(VORL_SOURCE_DIR "/docs/vorl.1"));

    Result man = run("command -v man >/dev/null || { echo 'man is not installed (man-db)'; exit 127; }; "
                  "MANWIDTH=80 man --warnings -l '" + page + "' 2>'" + dest.path() + "/man.err'");
    ASSERT_EQ(man.status, 0) << man.out;
    EXPECT_EQ(slurp(dest.path() + "/man.err"), "");
    for (const char* text : {"VORL(1)", "SYNOPSIS", "VORL_DATA", "MPD_HOST", "MPD_PORT",
                             "MPD_TIMEOUT", "EXIT STATUS", "Playback failed", "Term too small.."})
        EXPECT_NE(man.out.find(text), std::string::npos) << "rendered page lacks " << text;

    Result uninst = run("make -s -C '" VORL_SOURCE_DIR "' uninstall PREFIX=" + prefix + " DESTDIR='" +
                     dest.path() + "' 2>&1");
    ASSERT_EQ(uninst.status, 0) << uninst.out;
    EXPECT_NE(stat(bin.c_str(), &st), 0) << bin << " is still there";
    EXPECT_NE(stat(page.c_str(), &st), 0) << page << " is still there";
}

TEST(Install, ManPageFooterAndNewsNameTheProjectVersion)
{
    const std::string page = slurp(VORL_SOURCE_DIR "/docs/vorl.1");
    const std::string th = page.substr(0, page.find('\n'));
    const std::string footer = " \"vorl " VORL_VERSION "\" \"User Commands\"";
    EXPECT_EQ(th.rfind(".TH VORL 1 ", 0), 0u) << th;
    EXPECT_TRUE(th.size() > footer.size() &&
                th.compare(th.size() - footer.size(), footer.size(), footer) == 0)
        << th << " does not end in" << footer;

    // The first section heading of NEWS, as scripts/changelog.sh reads it for the package.
    std::istringstream news(slurp(VORL_SOURCE_DIR "/NEWS"));
    std::string line, newest;
    while (newest.empty() && std::getline(news, line)) {
        if (line.rfind("vorl ", 0) == 0 && line.size() > 4 &&
            line.compare(line.size() - 4, 4, " UTC") == 0)
            newest = line.substr(5, line.find(',') - 5);
    }
    EXPECT_EQ(newest, VORL_VERSION) << "NEWS has no section for this version at its top";

    Result changelog = run("'" VORL_SOURCE_DIR "/scripts/changelog.sh' '" VORL_SOURCE_DIR
                           "/NEWS' " VORL_VERSION " 'A <a@example.org>' 2>&1");
    ASSERT_EQ(changelog.status, 0) << changelog.out;
    EXPECT_EQ(changelog.out.rfind("vorl (" VORL_VERSION ") unstable; urgency=medium\n\n  * ", 0),
              0u)
        << changelog.out;
}

// The package's lint reads the manual as mandoc does: a text line (not a request) longer than 80
// bytes is a style error there, so it is caught here first.
TEST(Install, ManPageTextLinesFitEightyColumns)
{
    std::istringstream page(slurp(VORL_SOURCE_DIR "/docs/vorl.1"));
    std::string line;
    for (int n = 1; std::getline(page, line); n++) {
        if (!line.empty() && line[0] != '.' && line[0] != '\'') {
            EXPECT_LE(line.size(), 80u) << "docs/vorl.1 line " << n << ": " << line;
        }
    }
}

// Every source file says its licence in its first lines (after a script's #! line), as the
// package's copyright file says it for the whole tree.
TEST(Install, EverySourceFileNamesItsLicence)
{
    namespace fs = std::filesystem;
    const std::string tag = "SPDX-License-Identifier: GPL-2.0-or-later";
    int seen = 0;
    for (const char* dir : {"src", "tests", "bench", "fuzz", "tools", "scripts"}) {
        for (const auto& e : fs::recursive_directory_iterator(fs::path(VORL_SOURCE_DIR) / dir)) {
            std::string ext = e.path().extension();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".sh"))
                continue;
            std::ifstream in(e.path());
            std::string first, second;
            std::getline(in, first);
            std::getline(in, second);
            EXPECT_TRUE(first.find(tag) != std::string::npos ||
                        (first.rfind("#!", 0) == 0 && second.find(tag) != std::string::npos))
                << e.path();
            seen++;
        }
    }
    EXPECT_GT(seen, 50);
}

} // namespace
} // namespace vorl::test
