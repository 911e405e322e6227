// SPDX-License-Identifier: GPL-2.0-or-later
// The screenshot tool behind make screenshot: on the demo collection it marks two tags, plays a
// track, and writes the screen as an SVG picture (colours, bold, the separator as lines) and as
// text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "tempdir.h"

namespace vorl::test {
namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string& hay, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

TEST(Screenshot, DrawsTheDemoWithTwoTagsMarkedAndATrackPlaying)
{
    TempDir dir;
    const std::string bin = std::filesystem::path(VORL_BINARY).parent_path().string();
    const std::string demo = dir / "demo", svg = dir / "shot.svg", txt = dir / "shot.txt";
    const std::string library = dir / "library";
    ASSERT_EQ(system(("'" + bin + "/demo_gen' '" + library + "'").c_str()), 0);
    ASSERT_EQ(system(("'" VORL_BINARY "' import '" + library + "' --into '" + demo +
                      "' --by genre,mood >/dev/null")
                         .c_str()),
              0);
    int st =
        system(("'" VORL_SCREENSHOT "' '" + demo + "' '" + svg + "' '" + txt + "' 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "screenshot failed: " << st;

    const std::string text = slurp(txt);
    EXPECT_EQ(text.rfind(" Tags", 0), 0u) << text;
    EXPECT_NE(text.find("> 00:03 / "), std::string::npos) << text;
    EXPECT_EQ(count(text, "\n"), 19u) << "20 rows, trailing blank ones dropped:\n" << text;

    const std::string pic = slurp(svg);
    EXPECT_EQ(pic.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(pic.substr(pic.size() - 7), "</svg>\n");
    // The marked tags, bold yellow; the title bar blue; the status line's time, escaped.
    for (const char* tag : {"Lo-Fi", "Ambient"})
        EXPECT_NE(pic.find("fill=\"#cdcd00\" font-weight=\"bold\">" + std::string(tag) + "</text>"),
                  std::string::npos)
            << tag << " is not drawn as marked:\n"
            << pic;
    EXPECT_NE(pic.find("fill=\"#0000ee\""), std::string::npos);
    EXPECT_NE(pic.find("&gt; 00:03 / "), std::string::npos);
    // The separator: one line per row between the title and the bottom pane.
    EXPECT_EQ(count(pic, "<line "), 16u) << pic;
    EXPECT_EQ(pic.find("\u2502"), std::string::npos) << "a separator drawn as a character";
}

} // namespace
} // namespace vorl::test
