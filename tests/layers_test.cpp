// SPDX-License-Identifier: GPL-2.0-or-later
// The modules stand in layers: each includes only modules listed before it in main.h's map. Reads
// the map and every include of a module's header under src/ (in quotes or angle brackets), and
// names each include that goes up.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vorl::test {
namespace {

const std::string src = std::string(VORL_SOURCE_DIR) + "/src";

// The modules in the map's order, read from between "// layers:" and "// end of layers".
std::vector<std::string> layer_order(const std::string& dir)
{
    std::ifstream in(dir + "/main.h");
    std::vector<std::string> order;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "// layers:") {
            inside = true;
            continue;
        }
        if (line == "// end of layers")
            break;
        if (!inside)
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 1));
        for (std::string w; words >> w;)
            order.push_back(w);
    }
    return order;
}

// What is wrong with the layers of the sources in dir: each include that goes up or names a
// module not in the map (in quotes or, for a header of the project's own, in angle brackets), a
// file of no module in the map, a module of no file. Empty when they hold.
std::vector<std::string> layer_faults(const std::string& dir)
{
    std::vector<std::string> faults;
    std::vector<std::string> order = layer_order(dir);
    if (order.empty())
        return {"no layer list in " + dir + "/main.h"};
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); i++) {
        if (!rank.emplace(order[i], i).second)
            faults.push_back(order[i] + " listed twice");
    }
    const std::regex quoted("^\\s*#\\s*include\\s+\"([^\"]+)\\.h\"");
    const std::regex angled("^\\s*#\\s*include\\s+<([^>]+)\\.h>");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp")
            continue;
        files++;
        std::string file = entry.path().filename().string();
        std::string module = entry.path().stem().string();
        auto self = rank.find(module);
        if (self == rank.end()) {
            faults.push_back(file + ": module " + module + " is not in main.h's map");
            continue;
        }
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            std::string used;
            if (std::regex_search(line, m, quoted)) {
                used = m[1].str();
            } else if (std::regex_search(line, m, angled)) {
                // <curses.h>, <sys/stat.h>: another's header; <view.h>: ours, written as a system one.
                used = m[1].str();
                if (rank.find(used) == rank.end())
                    continue;
            } else {
                continue;
            }
            if (used == module)
                continue;
            auto below = rank.find(used);
            if (below == rank.end())
                faults.push_back(file + " includes " + used + ".h, not in the map");
            else if (below->second >= self->second)
                faults.push_back(file + " includes " + used + ".h: " + module +
                                 " may include only modules listed before it, and " + used +
                                 " stands above it");
        }
    }
    if (files == 0)
        faults.push_back("no sources in " + dir);
    for (const std::string& module : order) {
        if (!std::filesystem::exists(dir + "/" + module + ".cpp") &&
            !std::filesystem::exists(dir + "/" + module + ".h"))
            faults.push_back(module + " is in main.h's map but has no file in " + dir);
    }
    return faults;
}

TEST(Layers, EveryModuleIncludesOnlyModulesBelowIt)
{
    for (const std::string& fault : layer_faults(src))
        ADD_FAILURE() << fault;
}

// The model library is the map's modules below the player, no more and no fewer: the build's
// list of them (VORL_MODEL_MODULES) and the map say the same.
TEST(Layers, TheModelLibraryHoldsTheMapsModulesBelowThePlayer)
{
    std::vector<std::string> order = layer_order(src);
    std::vector<std::string> below(order.begin(), std::find(order.begin(), order.end(), "player"));
    ASSERT_NE(below.size(), order.size()) << "no player in main.h's map";
    std::ifstream in(std::string(VORL_SOURCE_DIR) + "/CMakeLists.txt");
    std::vector<std::string> model;
    for (std::string line; std::getline(in, line);) {
        const std::string head = "set(VORL_MODEL_MODULES ";
        if (line.rfind(head, 0) != 0)
            continue;
        std::istringstream words(line.substr(head.size(), line.find(')') - head.size()));
        for (std::string w; words >> w;)
            model.push_back(w);
    }
    EXPECT_EQ(model, below) << "CMakeLists.txt's VORL_MODEL_MODULES against main.h's map";
}

// The check itself bites, on a scratch copy of the sources: an include that goes up fails it,
// in quotes or in angle brackets, and names the pair; a system header in angle brackets does not.
TEST(Layers, AnIncludeThatGoesUpFailsInQuotesOrAngleBrackets)
{
    struct Case {
        const char* line;
        bool fails;
    };
    const Case cases[] = {
        {"#include \"main_pane.h\"", true},
        {"#include <main_pane.h>", true},
        {"#  include <player.h>", true},
        {"#include <curses.h>", false},
        {"#include <sys/stat.h>", false},
        {"#include \"link.h\"", false}, // below track
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorl-layers-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        std::string dir = tmpl;
        std::filesystem::copy(src, dir, std::filesystem::copy_options::recursive);
        {
            std::ofstream out(dir + "/track.h", std::ios::app);
            out << c.line << "\n";
        }
        std::vector<std::string> faults = layer_faults(dir);
        std::filesystem::remove_all(dir);
        if (!c.fails) {
            EXPECT_TRUE(faults.empty()) << faults.front();
            continue;
        }
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0].rfind("track.h includes ", 0), 0u) << faults[0];
        EXPECT_NE(faults[0].find("stands above it"), std::string::npos) << faults[0];
    }
}

} // namespace
} // namespace vorl::test
