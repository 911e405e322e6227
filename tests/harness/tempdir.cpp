// SPDX-License-Identifier: GPL-2.0-or-later
#include "tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace vorl::test {

// Makes a uniquely named directory on construction and removes its whole tree on destruction, with
// free functions that fill such a tree; this constructor delegates to the one taking a base.
TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base)
{
    std::string tmpl = (std::filesystem::path(base) / "vorl-test-XXXXXX").string();
    // mkdtemp replaces the six X's in tmpl's own buffer, so path_ can be set only after it
    // succeeds; base must already exist.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

std::string ordered_temp_base(void)
{
    std::error_code ec;
    // With ec, a missing /dev/shm yields false instead of throwing.
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may drop permissions on parts of the tree; give them back so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are restored before the iterator advances, since advancing is what opens the
        // subdirectory. Links are skipped because the change would follow them to their targets,
        // perhaps outside the tree.
        if (!it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void make_dirs(const std::string& path)
{
    std::filesystem::create_directories(path);
}

void write_file(const std::string& path, const std::string& contents)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Opening truncates, so an existing file's contents are replaced.
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

} // namespace vorl::test
