// SPDX-License-Identifier: GPL-2.0-or-later
// A temporary directory removed with everything in it when the object goes away, and helpers to
// lay out real trees in it.
#pragma once

#include <string>

namespace vorl::test {

class TempDir {
  public:
    TempDir();
    // One in base rather than in the system's temporary directory.
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/rel
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

// Where directories that list their entries in a known order go: a tmpfs (/dev/shm) when there is
// one, else the system's temporary directory.
std::string ordered_temp_base(void);
// Creates the directory (and its parents) at path.
void make_dirs(const std::string& path);
// Writes contents to the file at path, creating parent directories.
void write_file(const std::string& path, const std::string& contents = "");

} // namespace vorl::test
