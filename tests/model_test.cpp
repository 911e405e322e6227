// SPDX-License-Identifier: GPL-2.0-or-later
// The model library knows no screen and no server at link level: none of its undefined symbols is
// one that curses or libmpdclient defines, and each of vorl's own that it uses it defines itself,
// so nothing in it calls up into the player, the panes or the control. Read with nm from the
// built archives and the libraries the build links.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vorl::test {
namespace {

// The external symbols nm finds in file (-D for a shared library's), undefined or defined.
struct symbols {
    std::set<std::string> undefined;
    std::set<std::string> defined;
};

struct symbols nm_symbols(const std::string& file, bool dynamic)
{
    struct symbols out;
    std::string command = std::string("nm -P -g ") + (dynamic ? "-D " : "") + "'" + file + "'";
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[8192];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        // -P: "NAME TYPE [VALUE SIZE]", the name mangled and, in a shared library, with its
        // version after '@'; an archive's member lines end with ':'.
        std::string line = buf;
        std::istringstream in(line);
        std::string name, kind;
        if (!(in >> name >> kind) || kind.size() != 1 || name.back() == ':')
            continue;
        name = name.substr(0, name.find('@'));
        char type = kind[0];
        if (type == 'U')
            out.undefined.insert(name);
        else if (type != 'w' && type != 'v')
            out.defined.insert(name);
    }
    EXPECT_EQ(pclose(p), 0) << command << " failed: nm (binutils) is needed";
    return out;
}

// The files a library path stands for: itself, or what a linker script (libncursesw.so's
// "INPUT(libncursesw.so.6 -ltinfo)") names, beside it.
std::vector<std::string> library_files(const std::string& path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = text.find("INPUT(");
    if (open == std::string::npos)
        return {path};
    std::string dir = path.substr(0, path.rfind('/') + 1);
    std::istringstream words(text.substr(open + 6, text.find(')', open) - open - 6));
    std::vector<std::string> files;
    for (std::string w; words >> w;)
        files.push_back(w[0] == '/'             ? w
                        : w.rfind("-l", 0) == 0 ? dir + "lib" + w.substr(2) + ".so"
                                                : dir + w);
    return files;
}

// What the libraries of the screen and the server define, from the paths the build links, "|"
// between them.
std::set<std::string> screen_and_server_symbols(void)
{
    std::set<std::string> out;
    std::istringstream libs(VORL_SCREEN_SERVER_LIBS);
    for (std::string lib; std::getline(libs, lib, '|');) {
        for (const std::string& file : library_files(lib)) {
            struct symbols s = nm_symbols(file, file.find(".so") != std::string::npos);
            out.insert(s.defined.begin(), s.defined.end());
        }
    }
    return out;
}

TEST(Model, LinksNeitherCursesNorTheServerLibraryNorAnythingAboveIt)
{
    std::set<std::string> outside = screen_and_server_symbols();
    ASSERT_TRUE(outside.count("endwin") && outside.count("mpd_connection_new"))
        << "the libraries of curses and libmpdclient list no symbols: " << VORL_SCREEN_SERVER_LIBS;

    struct symbols model = nm_symbols(VORL_MODEL_LIB, false);
    ASSERT_FALSE(model.defined.empty()) << "nothing read from " << VORL_MODEL_LIB;
    for (const std::string& name : model.undefined) {
        EXPECT_EQ(outside.count(name), 0u)
            << "the model uses " << name << " of curses or libmpdclient";
        if (name.rfind("_ZN4vorl", 0) == 0) { // in namespace vorl
            EXPECT_EQ(model.defined.count(name), 1u)
                << "the model uses " << name << ", which only a layer above it defines";
        }
    }

    // The same reading sees the layers above use both, and use the model.
    struct symbols core = nm_symbols(VORL_CORE_LIB, false);
    bool screen = false, model_used = false;
    for (const std::string& name : core.undefined) {
        screen = screen || outside.count(name) > 0;
        model_used = model_used || model.defined.count(name) > 0;
    }
    EXPECT_TRUE(screen) << "no use of curses or libmpdclient found in " << VORL_CORE_LIB;
    EXPECT_TRUE(model_used) << "no use of the model found in " << VORL_CORE_LIB;
}

} // namespace
} // namespace vorl::test
