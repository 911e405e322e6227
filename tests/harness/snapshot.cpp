// SPDX-License-Identifier: GPL-2.0-or-later
#include "snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorl::test {

namespace {

void walk(const std::string& root, const std::string& rel, bool contents, Snapshot* out)
{
    std::string at = rel.empty() ? root : root + "/" + rel;
    DIR* dir = opendir(at.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const struct dirent* ent = readdir(dir)) {
        std::string n = ent->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(dir);
    for (const std::string& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string path = root + "/" + r;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        SnapEntry e = {'?', st.st_ino, st.st_nlink, st.st_size, ""};
        if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
            e.size = 0; // a directory's size says how it grew, not what it holds
        } else if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            if (!contents) {
                (*out)[r] = e;
                continue;
            }
            std::ifstream in(path, std::ios::binary);
            e.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            char buf[4096];
            ssize_t len = readlink(path.c_str(), buf, sizeof buf);
            if (len > 0)
                e.content.assign(buf, static_cast<size_t>(len));
        }
        (*out)[r] = e;
        if (e.type == 'd')
            walk(root, r, contents, out);
    }
}

} // namespace

Snapshot snapshot(const std::string& root, bool contents)
{
    Snapshot out;
    walk(root, "", contents, &out);
    return out;
}

std::string snapshot_diff(const Snapshot& a, const Snapshot& b)
{
    std::string out;
    for (const auto& [path, e] : a) {
        auto it = b.find(path);
        if (it == b.end()) {
            out += "- " + path + "\n";
            continue;
        }
        const SnapEntry& f = it->second;
        std::string what;
        if (e.type != f.type)
            what += " type";
        if (e.ino != f.ino)
            what += " inode";
        if (e.nlink != f.nlink)
            what += " links " + std::to_string(e.nlink) + "->" + std::to_string(f.nlink);
        if (e.size != f.size)
            what += " size";
        if (e.content != f.content)
            what += " content";
        if (!what.empty())
            out += "~ " + path + ":" + what + "\n";
    }
    for (const auto& [path, e] : b) {
        if (!a.contains(path))
            out += "+ " + path + "\n";
    }
    return out;
}

} // namespace vorl::test
