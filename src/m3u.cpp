// SPDX-License-Identifier: GPL-2.0-or-later
#include "m3u.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorl {

static bool ends_with_nocase(const char* s, size_t len, const char* tail)
{
    size_t tlen = strlen(tail);
    return len > tlen && strcasecmp(s + len - tlen, tail) == 0;
}

bool m3u_named(const char* fname)
{
    size_t len = strlen(fname);
    // Asked of every file of the collection under `playlists on`: most fail at their last byte.
    char last = len > 0 ? fname[len - 1] : '\0';
    if (last != 'u' && last != 'U' && last != '8')
        return false;
    return ends_with_nocase(fname, len, ".m3u") || ends_with_nocase(fname, len, ".m3u8");
}

std::string m3u_tag_name(const char* fname)
{
    size_t len = strlen(fname);
    size_t ext = ends_with_nocase(fname, len, ".m3u8") ? 5 : ends_with_nocase(fname, len, ".m3u") ? 4 : 0;
    return std::string(fname, len - ext);
}

// The whole file, up to m3u_size_max bytes; opened without following a FIFO's wait.
static bool slurp(const char* path, std::string* out, std::string* why)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = fd < 0 ? strerror(errno) : "not a regular file";
        if (fd >= 0)
            close(fd);
        return false;
    }
    out->clear();
    char buf[65536];
    while (out->size() < m3u_size_max) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (out->size() > m3u_size_max)
        out->resize(m3u_size_max);
    return true;
}

static int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A "file://" entry as a path: the host part must be empty or "localhost"; %XX decoded. Empty
// when it is not a local file.
static std::string file_uri_path(const std::string& uri)
{
    std::string rest = uri.substr(7);
    if (rest.starts_with("localhost/"))
        rest.erase(0, 9);
    if (!rest.starts_with("/"))
        return "";
    std::string out;
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            out += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

// The identity of the regular file at path, without opening it.
static bool file_at(const std::string& path, struct m3u_file* f)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *f = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool m3u_read(const char* path, const std::vector<std::string>& roots, struct m3u_list* out,
              std::string* why)
{
    *out = {};
    std::string text;
    if (!slurp(path, &text, why))
        return false;
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // The root that served the last relative entry is tried first: a file's entries share one.
    size_t root_hit = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        if (line.starts_with("file://"))
            line = file_uri_path(line);
        bool bad = line.empty() || line.size() >= PATH_MAX;
        for (char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                bad = true;
        }
        // Another scheme (a stream) is no file of the collection.
        if (!bad && line.find("://") != std::string::npos && line[0] != '/')
            bad = true;
        struct m3u_file f;
        bool found = false;
        if (!bad && line[0] == '/') {
            found = file_at(line, &f);
        } else if (!bad) {
            found = file_at(dir + "/" + line, &f);
            for (size_t k = 0; !found && k < roots.size(); k++) {
                size_t r = (root_hit + k) % roots.size();
                found = file_at(roots[r] + "/" + line, &f);
                if (found)
                    root_hit = r;
            }
        }
        if (found)
            out->files.push_back(f);
        else
            out->missing++;
    }
    return true;
}

} // namespace vorl
