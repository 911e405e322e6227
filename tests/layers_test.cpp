// SPDX-License-Identifier: GPL-2.0-or-later
// The modules stand in layers: each includes only modules listed before it in main.h's map. Reads
// the map and every `#include "..."` line under src/, and names each include that goes up.
#include <gtest/gtest.h>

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
std::vector<std::string> layer_order(void)
{
    std::ifstream in(src + "/main.h");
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

TEST(Layers, EveryModuleIncludesOnlyModulesBelowIt)
{
    std::vector<std::string> order = layer_order();
    ASSERT_FALSE(order.empty()) << "no layer list in " << src << "/main.h";
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_TRUE(rank.emplace(order[i], i).second) << order[i] << " listed twice";
    const std::regex include("^\\s*#\\s*include\\s+\"([^\"]+)\\.h\"");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(src)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp")
            continue;
        files++;
        std::string file = entry.path().filename().string();
        std::string module = entry.path().stem().string();
        auto self = rank.find(module);
        EXPECT_NE(self, rank.end()) << file << ": module " << module << " is not in main.h's map";
        if (self == rank.end())
            continue;
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            if (!std::regex_search(line, m, include))
                continue;
            std::string used = m[1].str();
            if (used == module)
                continue;
            auto below = rank.find(used);
            EXPECT_NE(below, rank.end()) << file << " includes " << used << ".h, not in the map";
            if (below != rank.end()) {
                EXPECT_LT(below->second, self->second)
                    << file << " includes " << used << ".h: " << module << " may include only "
                    << "modules listed before it, and " << used << " stands above it";
            }
        }
    }
    EXPECT_GT(files, 0) << "no sources in " << src;
    // Every listed module has its files.
    for (const std::string& module : order) {
        bool found = std::filesystem::exists(src + "/" + module + ".cpp") ||
                     std::filesystem::exists(src + "/" + module + ".h");
        EXPECT_TRUE(found) << module << " is in main.h's map but has no file in src/";
    }
}

} // namespace
} // namespace vorl::test
