// SPDX-License-Identifier: GPL-2.0-or-later
// The collection writer: links, checked removals, tag directories, and the stack of edits.
#include "writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "util.h"

namespace vorl {

struct writer writer_state;

namespace {

// A descriptor this scope owns.
struct fd_owned {
    int fd = -1;
    fd_owned() = default;
    explicit fd_owned(int n) : fd(n) {}
    fd_owned(const fd_owned&) = delete;
    fd_owned& operator=(const fd_owned&) = delete;
    fd_owned(fd_owned&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    fd_owned& operator=(fd_owned&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~fd_owned()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The file at path, without following a final symbolic link.
int stat_of(int at, const char* path, struct stat* st)
{
    return fstatat(at, path, st, AT_SYMLINK_NOFOLLOW);
}

std::string shown(const std::string& name)
{
    return escaped(name.c_str());
}

struct writer_result refused(std::string why)
{
    return {WRITER_REFUSED, std::move(why), false, false};
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void touch(struct writer* w, const std::string& tag)
{
    for (const std::string& t : w->touched) {
        if (t == tag)
            return;
    }
    w->touched.push_back(tag);
}

// Whether the directory dir lies inside the data directory (or is it): walks up through "..",
// which follows no symbolic link, until it meets the data directory or the root.
bool inside(int datafd, int dir)
{
    struct stat top, st;
    if (fstat(datafd, &top) != 0)
        return false;
    fd_owned cur(dup(dir));
    for (int depth = 0; cur.fd >= 0 && depth < 256; depth++) {
        if (fstat(cur.fd, &st) != 0)
            return false;
        if (same_file(st, top))
            return true;
        fd_owned up(openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat ust;
        if (up.fd < 0 || fstat(up.fd, &ust) != 0 || same_file(ust, st))
            return false; // the root, or a parent that cannot be read
        cur = std::move(up);
    }
    return false;
}

// Opens the tag directory name in the data directory, making it when create and it is missing
// (*made then). A symbolic link in its place is refused unless links, and then only when it leads
// to a directory inside the data directory; so is any other file. -1 with *why on refusal.
int tag_open(int datafd, const std::string& name, bool create, bool links, bool* made,
             std::string* why)
{
    std::string refusal = writer_name_refusal(name);
    if (!refusal.empty()) {
        *why = refusal;
        return -1;
    }
    struct stat st;
    if (fstatat(datafd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !create) {
            *why = "Cannot open the tag " + shown(name) + ": " + strerror(errno);
            return -1;
        }
        if (mkdirat(datafd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = "Cannot make the tag " + shown(name) + ": " + strerror(errno);
            return -1;
        }
        *made = true;
        if (fstatat(datafd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *why = "Cannot open the tag " + shown(name) + ": " + strerror(errno);
            return -1;
        }
    }
    if (S_ISLNK(st.st_mode) && !links) {
        *why = "The tag " + shown(name) + " is a symbolic link (set links on to use it)";
        return -1;
    }
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
        *why = shown(name) + " is a file, not a tag";
        return -1;
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (S_ISLNK(st.st_mode) ? 0 : O_NOFOLLOW);
    fd_owned dir(openat(datafd, name.c_str(), flags));
    if (dir.fd < 0) {
        *why = "Cannot open the tag " + shown(name) + ": " + strerror(errno);
        return -1;
    }
    if (S_ISLNK(st.st_mode) && !inside(datafd, dir.fd)) {
        *why = "The tag " + shown(name) + " leads out of the data directory";
        return -1;
    }
    return std::exchange(dir.fd, -1);
}

int data_open(const char* datadir, std::string* why)
{
    int fd = open(datadir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        *why = std::string("Cannot open the data directory: ") + strerror(errno);
    return fd;
}

// The link's target from the directory of tag `to` to the file at from: "../TAG/NAME".
std::string relative_target(const struct writer_path& from)
{
    return "../" + from.tag + "/" + from.fname;
}

// Links the file at from (already opened as fromdir) into todir under its own name.
struct writer_result link_into(struct writer* w, int fromdir, const struct writer_path& from,
                               const std::string& to, int todir, const std::string& as,
                               bool links, const struct writer_step* expect,
                               struct writer_edit* edit)
{
    struct stat src, there;
    if (fstatat(fromdir, from.fname.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
        return refused("Cannot tag " + shown(from.fname) + ": " + strerror(errno));
    if (!S_ISREG(src.st_mode))
        return refused("Cannot tag " + shown(from.fname) + ": not a regular file");
    if (expect != nullptr && (static_cast<uint64_t>(src.st_dev) != expect->dev ||
                              static_cast<uint64_t>(src.st_ino) != expect->ino))
        return refused(shown(from.tag) + "/" + shown(from.fname) + " is no longer that file");
    if (fstatat(todir, as.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(src, there))
            return {WRITER_ALREADY, "", false, false};
        struct stat target;
        if (S_ISLNK(there.st_mode) && fstatat(todir, as.c_str(), &target, 0) == 0 &&
            same_file(src, target) && links)
            return {WRITER_ALREADY, "", true, false};
        return refused(shown(to) + " already has a different " + shown(as));
    }
    struct writer_step step = {true, false, {to, as}, from, "", 0, 0};
    struct writer_result res = {WRITER_DONE, "", false, false};
    if (linkat(fromdir, from.fname.c_str(), todir, as.c_str(), 0) != 0) {
        int err = errno;
        if (err == EEXIST)
            return refused(shown(to) + " already has a different " + shown(as));
        std::string why = "Cannot link " + shown(from.fname) + " into " + shown(to) + ": " +
                          strerror(err);
        bool no_hard_link = err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP ||
                            err == EOPNOTSUPP;
        if (!links || !no_hard_link)
            return refused(why);
        step.symlink = true;
        step.target = relative_target(from);
        step.via = {};
        if (symlinkat(step.target.c_str(), todir, as.c_str()) != 0)
            return refused(why + "; nor a symbolic link: " + strerror(errno));
        res.symlink = true;
    }
    struct stat made;
    if (fstatat(todir, as.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        step.dev = static_cast<uint64_t>(made.st_dev);
        step.ino = static_cast<uint64_t>(made.st_ino);
    }
    touch(w, to);
    edit->steps.push_back(std::move(step));
    return res;
}

// Removes fname from dir when it is still the entry checked: it is renamed aside first and
// looked at there, so that whatever stands at fname at the moment of the removal is what was
// checked; an entry that changed is put back. check(st) decides on the entry renamed aside.
template <class Check>
struct writer_result remove_checked(struct writer* w, int dir, const std::string& tag,
                                    const std::string& fname, Check check)
{
    if (w->between != nullptr)
        w->between(w->between_arg);
    std::string aside =
        ".vorl-untag-" + std::to_string(getpid()) + "-" + std::to_string(++w->serial);
    if (renameat(dir, fname.c_str(), dir, aside.c_str()) != 0)
        return refused("Cannot untag " + shown(fname) + " from " + shown(tag) + ": " +
                       strerror(errno));
    struct stat st;
    std::string why;
    if (fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !check(st, &why)) {
        // Back under its name; were the name taken meanwhile, it stays aside, whole.
        struct stat taken;
        if (fstatat(dir, fname.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ||
            renameat(dir, aside.c_str(), dir, fname.c_str()) != 0)
            return refused(shown(tag) + "/" + shown(fname) + " changed while untagging; it is kept as " +
                           shown(tag) + "/" + aside);
        return refused(why.empty() ? shown(tag) + "/" + shown(fname) +
                                         " changed while untagging; left as it is"
                                   : why);
    }
    if (unlinkat(dir, aside.c_str(), 0) != 0) {
        int err = errno;
        renameat(dir, aside.c_str(), dir, fname.c_str());
        return refused("Cannot untag " + shown(fname) + " from " + shown(tag) + ": " +
                       strerror(err));
    }
    touch(w, tag);
    return {WRITER_DONE, "", S_ISLNK(st.st_mode), false};
}

// The first of keep that is a regular file with st's identity, or null.
const struct writer_path* kept_copy(int datafd, const struct stat& st,
                                    const std::vector<struct writer_path>& keep, bool links,
                                    const struct writer_path& at)
{
    for (const struct writer_path& k : keep) {
        if (k.tag == at.tag && k.fname == at.fname)
            continue;
        bool made = false;
        std::string why;
        fd_owned dir(tag_open(datafd, k.tag, false, links, &made, &why));
        struct stat kst;
        if (dir.fd >= 0 && fstatat(dir.fd, k.fname.c_str(), &kst, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(kst.st_mode) && same_file(kst, st))
            return &k;
    }
    return nullptr;
}

} // namespace

std::string writer_name_refusal(std::string_view name)
{
    bool bad = name.empty() || name == "." || name == "..";
    for (char c : name) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == '/' || b < 0x20 || b == 0x7f)
            bad = true;
    }
    if (!bad)
        return "";
    // A NUL byte would end the name for escaped: each piece goes apart.
    std::string shown;
    for (size_t at = 0;;) {
        size_t nul = name.find('\0', at);
        shown += escaped(std::string(name.substr(at, nul - at)).c_str());
        if (nul == std::string_view::npos)
            break;
        shown += "\\x00";
        at = nul + 1;
    }
    return "Not a tag name: \"" + shown + "\"";
}

// writer_tag, the new path named as.
static struct writer_result tag_as(struct writer* w, const char* datadir,
                                   const struct writer_path& from, const std::string& to,
                                   const std::string& as, bool links,
                                   const struct writer_step* expect, struct writer_edit* edit)
{
    std::string why = writer_name_refusal(to);
    if (!why.empty())
        return refused(why);
    if (writer_name_refusal(from.tag) != "" || writer_name_refusal(from.fname) != "" ||
        writer_name_refusal(as) != "")
        return refused("Cannot tag " + shown(from.fname) + ": not a path of the collection");
    fd_owned data(data_open(datadir, &why));
    if (data.fd < 0)
        return refused(why);
    bool made = false;
    fd_owned fromdir(tag_open(data.fd, from.tag, false, links, &made, &why));
    if (fromdir.fd < 0)
        return refused(why);
    fd_owned todir(tag_open(data.fd, to, true, links, &made, &why));
    if (made)
        touch(w, to);
    if (todir.fd < 0)
        return refused(why);
    struct writer_result res = link_into(w, fromdir.fd, from, to, todir.fd, as, links, expect, edit);
    res.made_tag = made;
    return res;
}

std::string writer_tag_refusal(const char* datadir, const std::string& to, bool links)
{
    std::string why = writer_name_refusal(to);
    if (!why.empty())
        return why;
    fd_owned data(data_open(datadir, &why));
    if (data.fd < 0)
        return why;
    struct stat st;
    if (fstatat(data.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return "";
    bool made = false;
    fd_owned dir(tag_open(data.fd, to, false, links, &made, &why));
    return dir.fd < 0 ? why : "";
}

struct writer_result writer_tag(struct writer* w, const char* datadir,
                                const struct writer_path& from, const std::string& to, bool links,
                                struct writer_edit* edit)
{
    return tag_as(w, datadir, from, to, from.fname, links, nullptr, edit);
}

struct writer_result writer_untag(struct writer* w, const char* datadir,
                                  const struct writer_path& at,
                                  const std::vector<struct writer_path>& keep, bool links,
                                  struct writer_edit* edit)
{
    std::string why = writer_name_refusal(at.tag);
    if (!why.empty())
        return refused(why);
    if (writer_name_refusal(at.fname) != "")
        return refused("Cannot untag " + shown(at.fname) + ": not a file name");
    fd_owned data(data_open(datadir, &why));
    if (data.fd < 0)
        return refused(why);
    bool made = false;
    fd_owned dir(tag_open(data.fd, at.tag, false, links, &made, &why));
    if (dir.fd < 0)
        return refused(why);
    struct stat st;
    if (fstatat(dir.fd, at.fname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {WRITER_ALREADY, "", false, false};
    std::string only = "Cannot untag: " + shown(at.tag) + " holds the only copy of " +
                       shown(at.fname);
    struct writer_step step = {false, false, at, {}, "", static_cast<uint64_t>(st.st_dev),
                               static_cast<uint64_t>(st.st_ino)};
    if (S_ISLNK(st.st_mode)) {
        // A symbolic link holds no copy: removing it loses nothing.
        char target[4096];
        ssize_t n = readlinkat(dir.fd, at.fname.c_str(), target, sizeof target - 1);
        if (n < 0)
            return refused("Cannot untag " + shown(at.fname) + ": " + strerror(errno));
        step.symlink = true;
        step.target.assign(target, static_cast<size_t>(n));
    } else if (!S_ISREG(st.st_mode)) {
        return refused("Cannot untag " + shown(at.fname) + ": not a regular file");
    } else {
        const struct writer_path* k = kept_copy(data.fd, st, keep, links, at);
        if (k == nullptr || st.st_nlink < 2)
            return refused(only);
        step.via = *k;
    }
    struct stat before = st;
    struct writer_result res =
        remove_checked(w, dir.fd, at.tag, at.fname, [&](const struct stat& now, std::string* no) {
            if (!same_file(now, before) || (now.st_mode & S_IFMT) != (before.st_mode & S_IFMT))
                return false;
            if (S_ISLNK(now.st_mode))
                return true;
            // Still another path of it, seen again now that this one is aside.
            if (now.st_nlink < 2 || kept_copy(data.fd, now, {step.via}, links, at) == nullptr) {
                *no = only;
                return false;
            }
            return true;
        });
    if (res.outcome == WRITER_DONE)
        edit->steps.push_back(std::move(step));
    return res;
}

std::string writer_undo(struct writer* w, const char* datadir, bool links, bool* ok)
{
    *ok = false;
    if (w->undo.empty())
        return "Nothing to undo";
    struct writer_edit edit = std::move(w->undo.back());
    w->undo.pop_back();
    struct writer_edit scratch;
    size_t undone = 0;
    for (auto s = edit.steps.rbegin(); s != edit.steps.rend(); ++s) {
        struct writer_result res;
        if (s->linked && s->symlink) {
            // The link made, while it is still that link.
            std::string why;
            fd_owned data(data_open(datadir, &why));
            bool made = false;
            fd_owned dir(data.fd >= 0 ? tag_open(data.fd, s->at.tag, false, links, &made, &why)
                                      : -1);
            if (dir.fd < 0) {
                res = refused(why);
            } else {
                uint64_t dev = s->dev, ino = s->ino;
                res = remove_checked(w, dir.fd, s->at.tag, s->at.fname,
                                     [dev, ino](const struct stat& now, std::string*) {
                                         return S_ISLNK(now.st_mode) &&
                                                static_cast<uint64_t>(now.st_dev) == dev &&
                                                static_cast<uint64_t>(now.st_ino) == ino;
                                     });
            }
        } else if (s->linked) {
            res = writer_untag(w, datadir, s->at, {s->via}, links, &scratch);
        } else if (s->symlink) {
            std::string why;
            fd_owned data(data_open(datadir, &why));
            bool made = false;
            fd_owned dir(data.fd >= 0 ? tag_open(data.fd, s->at.tag, true, links, &made, &why)
                                      : -1);
            if (dir.fd < 0)
                res = refused(why);
            else if (symlinkat(s->target.c_str(), dir.fd, s->at.fname.c_str()) != 0)
                res = refused("Cannot put back " + shown(s->at.fname) + ": " + strerror(errno));
            else {
                touch(w, s->at.tag);
                res = {WRITER_DONE, "", true, false};
            }
        } else {
            // The file back under the name it had, from the path that kept it, while that path
            // is still the file.
            res = tag_as(w, datadir, s->via, s->at.tag, s->at.fname, links, &*s, &scratch);
        }
        if (res.outcome == WRITER_REFUSED)
            return "Undo stopped after " + std::to_string(undone) + " of " +
                   std::to_string(edit.steps.size()) + " steps: " + res.why;
        undone++;
    }
    *ok = true;
    return "Undone: " + edit.said;
}

int writer_import_dir(int datafd, const std::string& tag, bool create, bool* made,
                      std::string* why)
{
    return tag_open(datafd, tag, create, false, made, why);
}

struct writer_result writer_import_link(struct writer* w, int dir, const std::string& tag,
                                        const std::string& src, uint64_t dev, uint64_t ino,
                                        const std::string& name, bool symlink,
                                        uint64_t* link_ino, int* err)
{
    *err = 0;
    std::string why = writer_name_refusal(name);
    if (!why.empty())
        return refused(why);
    struct stat st, there;
    if (stat_of(AT_FDCWD, src.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_dev) != dev || static_cast<uint64_t>(st.st_ino) != ino)
        return refused(shown(src) + " changed while it was imported; a rerun takes it");
    if (fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(st, there)) {
            *link_ino = static_cast<uint64_t>(there.st_ino);
            return {WRITER_ALREADY, "", false, false};
        }
        return refused(shown(tag) + " already has a different " + shown(name));
    }
    bool soft = symlink;
    if (!soft && linkat(AT_FDCWD, src.c_str(), dir, name.c_str(), 0) != 0) {
        int e = errno;
        // Another file system, or one without hard links: a symbolic link does instead.
        if (e != EXDEV && e != EPERM && e != EMLINK && e != ENOTSUP && e != EOPNOTSUPP) {
            *err = e;
            return refused("Cannot link " + shown(src) + " into " + shown(tag) + ": " +
                           strerror(e));
        }
        soft = true;
    }
    if (soft && symlinkat(src.c_str(), dir, name.c_str()) != 0) {
        *err = errno;
        return refused("Cannot link " + shown(src) + " into " + shown(tag) + ": " +
                       strerror(*err));
    }
    struct stat made;
    if (fstatat(dir, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
        *err = errno;
        return refused("Cannot link " + shown(src) + " into " + shown(tag) + ": " +
                       strerror(*err));
    }
    touch(w, tag);
    *link_ino = static_cast<uint64_t>(made.st_ino);
    if (!soft && !same_file(made, st)) {
        // The source was replaced between the check and the link: the link holds another file,
        // which its own path still holds too, so taking it back loses nothing.
        unlinkat(dir, name.c_str(), 0);
        return refused(shown(src) + " changed while it was imported; a rerun takes it");
    }
    return {WRITER_DONE, "", soft, false};
}

struct writer_result writer_import_unlink(struct writer* w, int dir, const std::string& tag,
                                          const std::string& name, bool symlink,
                                          const std::string& src, uint64_t dev, uint64_t ino,
                                          uint64_t link_ino, int* err)
{
    *err = 0;
    if (!writer_name_refusal(name).empty() || !writer_name_refusal(tag).empty())
        return refused("Cannot take back " + shown(name) + ": not a path of the collection");
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {WRITER_ALREADY, "", false, false};
    std::string only = "Kept " + shown(tag) + "/" + shown(name) + ": it is the only copy of the file";
    auto is_ours = [&](const struct stat& now) {
        if (symlink) {
            if (!S_ISLNK(now.st_mode) || static_cast<uint64_t>(now.st_ino) != link_ino)
                return false;
            return true;
        }
        return S_ISREG(now.st_mode) && static_cast<uint64_t>(now.st_dev) == dev &&
               static_cast<uint64_t>(now.st_ino) == ino;
    };
    if (!is_ours(st))
        return refused(shown(tag) + "/" + shown(name) + " is no longer the link the import made; left as it is");
    if (symlink) {
        char target[4096];
        ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target - 1);
        if (n < 0 || std::string_view(target, static_cast<size_t>(n)) != src)
            return refused(shown(tag) + "/" + shown(name) + " is no longer the link the import made; left as it is");
    } else if (st.st_nlink < 2) {
        return refused(only);
    }
    struct writer_result res =
        remove_checked(w, dir, tag, name, [&](const struct stat& now, std::string* no) {
            if (!is_ours(now))
                return false;
            if (!symlink && now.st_nlink < 2) {
                *no = only;
                return false;
            }
            return true;
        });
    if (res.outcome == WRITER_REFUSED && res.why.find(": ") != std::string::npos &&
        res.why.starts_with("Cannot untag"))
        *err = errno;
    return res;
}

struct writer_result writer_import_rmdir(int datafd, const std::string& tag)
{
    if (!writer_name_refusal(tag).empty())
        return refused(writer_name_refusal(tag));
    struct stat st;
    if (fstatat(datafd, tag.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return {WRITER_ALREADY, "", false, false};
    // The system removes only an empty directory, so nothing put there meanwhile is lost.
    if (unlinkat(datafd, tag.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST)
            return {WRITER_ALREADY, "", false, false};
        return refused("Cannot remove the empty tag " + shown(tag) + ": " + strerror(errno));
    }
    return {WRITER_DONE, "", false, false};
}

bool writer_file_replace(
    int datafd, const char* name,
    const std::function<bool(const std::function<bool(std::string_view)>&)>& produce, bool sync,
    std::string* why, int* err)
{
    std::string temp = std::string(name) + ".new-" + std::to_string(getpid());
    fd_owned fd(openat(datafd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                       0666));
    auto fail = [&](const char* what) {
        *err = errno;
        *why = std::string("Cannot ") + what + " " + name + ": " + strerror(*err);
        unlinkat(datafd, temp.c_str(), 0);
        return false;
    };
    if (fd.fd < 0)
        return fail("write");
    bool written = produce([&fd](std::string_view bytes) {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(fd.fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            at += static_cast<size_t>(n);
        }
        return true;
    });
    if (!written)
        return fail("write");
    if (sync && fdatasync(fd.fd) != 0)
        return fail("write");
    if (close(std::exchange(fd.fd, -1)) != 0)
        return fail("write");
    if (renameat(datafd, temp.c_str(), datafd, name) != 0)
        return fail("replace");
    return true;
}

std::vector<std::string> writer_touched_take(struct writer* w)
{
    return std::exchange(w->touched, {});
}

} // namespace vorl
