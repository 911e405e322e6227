// SPDX-License-Identifier: GPL-2.0-or-later
// The collection writer: links, checked removals, tag directories, and the stack of edits.
#include "writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include "util.h"

namespace vorl {

struct writer writer_state;

writer_held::~writer_held()
{
    if (fd >= 0)
        close(fd);
}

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

// How many steps up through ".." (which follows no symbolic link) the directory dir lies below the
// data directory: 0 for the data directory itself, -1 when it lies outside (or a parent cannot
// be read).
int depth_below(int datafd, int dir)
{
    struct stat top, st;
    if (fstat(datafd, &top) != 0)
        return -1;
    fd_owned cur(dup(dir));
    for (int depth = 0; cur.fd >= 0 && depth < 256; depth++) {
        if (fstat(cur.fd, &st) != 0)
            return -1;
        if (same_file(st, top))
            return depth;
        fd_owned up(openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat ust;
        if (up.fd < 0 || fstat(up.fd, &ust) != 0 || same_file(ust, st))
            return -1; // the root, or a parent that cannot be read
        cur = std::move(up);
    }
    return -1;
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
    if (S_ISLNK(st.st_mode)) {
        int depth = depth_below(datafd, dir.fd);
        if (depth < 0) {
            *why = "The tag " + shown(name) + " leads out of the data directory";
            return -1;
        }
        // Its "files" would be the tags themselves.
        if (depth == 0) {
            *why = "The tag " + shown(name) + " leads to the data directory itself";
            return -1;
        }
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

// The link's target from todir, depth levels below the data directory, to the file at from:
// "../TAG/NAME" for a tag of the data directory's own.
std::string relative_target(const struct writer_path& from, int depth)
{
    std::string up;
    for (int i = 0; i < depth; i++)
        up += "../";
    return up + from.tag + "/" + from.fname;
}

// Whether src is still the file step removed: while it is held, exactly; once let go, by inode,
// size and modification time, so that a later file given the same inode number is told apart (as
// is the same file rewritten since, which is then left alone too).
bool still_that_file(const struct stat& src, const struct writer_step& step)
{
    if (step.held != nullptr && step.held->fd >= 0) {
        struct stat h;
        return fstat(step.held->fd, &h) == 0 && same_file(src, h);
    }
    return static_cast<uint64_t>(src.st_dev) == step.dev &&
           static_cast<uint64_t>(src.st_ino) == step.ino &&
           static_cast<uint64_t>(src.st_size) == step.size &&
           static_cast<int64_t>(src.st_mtim.tv_sec) == step.mtime_s &&
           static_cast<int64_t>(src.st_mtim.tv_nsec) == step.mtime_ns;
}

// A fresh name to set an entry aside under: unpredictable, so that nothing can be put in its way
// ahead of time (whatever holds it anyway is never replaced).
std::string aside_name(struct writer* w)
{
    if (!w->aside_first.empty()) {
        std::string name = w->aside_first.front();
        w->aside_first.erase(w->aside_first.begin());
        return name;
    }
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        r ^= static_cast<uint64_t>(ts.tv_nsec) * 0x9e3779b97f4a7c15ull ^
             static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(ts.tv_sec);
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    return std::string(aside_prefix) + hex;
}

// Whether renameat2 refused a flag it does not know, or one the file system does not take.
bool noreplace_unsupported(int err)
{
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// An entry set aside: under name in dir itself, or, where the file system cannot rename without
// replacing, under its own name in a private directory made for it (sub, called sub_name in dir).
struct aside {
    fd_owned sub;
    std::string sub_name;
    std::string name;
    int at(int dir) const { return sub.fd >= 0 ? sub.fd : dir; }
    std::string shown_in(const std::string& tag) const
    {
        return shown(tag) + "/" + (sub.fd >= 0 ? sub_name + "/" : "") + shown(name);
    }
};

constexpr int aside_tries = 8;

// Moves the entry fname of dir aside without ever replacing an entry; errno on failure (EEXIST
// when no fresh name was found in aside_tries).
bool set_aside(struct writer* w, int dir, const std::string& fname, struct aside* out)
{
    bool fallback = w->noreplace_refused;
    for (int i = 0; i < aside_tries && !fallback; i++) {
        std::string name = aside_name(w);
        if (renameat2(dir, fname.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
            out->name = std::move(name);
            return true;
        }
        if (noreplace_unsupported(errno))
            fallback = true;
        else if (errno != EEXIST)
            return false;
    }
    if (!fallback) {
        errno = EEXIST;
        return false;
    }
    for (int i = 0; i < aside_tries; i++) {
        std::string sub_name = aside_name(w);
        if (mkdirat(dir, sub_name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        fd_owned sub(openat(dir, sub_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0 || renameat(dir, fname.c_str(), sub.fd, fname.c_str()) != 0) {
            int err = errno;
            unlinkat(dir, sub_name.c_str(), AT_REMOVEDIR);
            errno = err;
            return false;
        }
        out->sub = std::move(sub);
        out->sub_name = std::move(sub_name);
        out->name = fname;
        return true;
    }
    errno = EEXIST;
    return false;
}

// Takes the private directory of an entry no longer in it away.
void aside_dir_drop(int dir, struct aside* a)
{
    if (a->sub.fd >= 0) {
        a->sub = fd_owned();
        unlinkat(dir, a->sub_name.c_str(), AT_REMOVEDIR);
    }
}

// Puts the entry set aside back under fname, never in place of an entry that took the name
// meanwhile; false when it stays aside.
bool put_back(const struct writer* w, int dir, const std::string& fname, struct aside* a)
{
    int from = a->at(dir);
    bool moved = false;
    if (!w->noreplace_refused)
        moved = renameat2(from, a->name.c_str(), dir, fname.c_str(), RENAME_NOREPLACE) == 0;
    else
        errno = EINVAL;
    if (!moved && noreplace_unsupported(errno)) {
        // A link fails on a taken name as the rename would; the name left aside is private.
        if (linkat(from, a->name.c_str(), dir, fname.c_str(), 0) == 0) {
            unlinkat(from, a->name.c_str(), 0);
            moved = true;
        } else if (errno != EEXIST) {
            struct stat taken;
            moved = fstatat(dir, fname.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 &&
                    errno == ENOENT &&
                    renameat(from, a->name.c_str(), dir, fname.c_str()) == 0;
        }
    }
    if (moved)
        aside_dir_drop(dir, a);
    return moved;
}

// Removes fname from dir when it is still the entry checked: it is set aside first and looked
// at there, so that whatever stands at fname at the moment of the removal is what was checked;
// an entry that changed is put back. check(adir, aname, st, why) decides on the entry set aside;
// changed is the refusal when it says no without a reason. With held, a regular file removed is
// held open there (-1 when it could not be).
template <class Check>
struct writer_result remove_checked(struct writer* w, int dir, const std::string& tag,
                                    const std::string& fname, const std::string& changed,
                                    Check check, int* held = nullptr)
{
    if (w->between != nullptr)
        w->between(w->between_arg);
    struct aside a;
    if (!set_aside(w, dir, fname, &a))
        return refused("Cannot untag " + shown(fname) + " from " + shown(tag) + ": " +
                       (errno == EEXIST ? std::string("no free name to set it aside under")
                                        : strerror(errno)));
    int adir = a.at(dir);
    struct stat st;
    std::string why;
    if (fstatat(adir, a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !check(adir, a.name, st, &why)) {
        // Back under its name; were the name taken meanwhile, it stays aside, whole.
        if (!put_back(w, dir, fname, &a))
            return refused(shown(tag) + "/" + shown(fname) + " changed while untagging; it is kept as " +
                           a.shown_in(tag));
        return refused(why.empty() ? changed : why);
    }
    fd_owned file;
    if (held != nullptr && S_ISREG(st.st_mode)) {
        file = fd_owned(openat(adir, a.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat fst;
        if (file.fd >= 0 && (fstat(file.fd, &fst) != 0 || !same_file(fst, st)))
            file = fd_owned();
    }
    if (unlinkat(adir, a.name.c_str(), 0) != 0) {
        int err = errno;
        put_back(w, dir, fname, &a);
        return refused("Cannot untag " + shown(fname) + " from " + shown(tag) + ": " +
                       strerror(err));
    }
    aside_dir_drop(dir, &a);
    if (held != nullptr)
        *held = std::exchange(file.fd, -1);
    touch(w, tag);
    return {WRITER_DONE, "", S_ISLNK(st.st_mode), false};
}

// The check for removing a symbolic link the writer made: still a link, to target. A link holds
// no file, so one with the same target is as good as that one (undo may have made it again).
auto link_check(const std::string& target)
{
    return [target](int adir, const std::string& aname, const struct stat& now, std::string*) {
        if (!S_ISLNK(now.st_mode))
            return false;
        char buf[4096];
        ssize_t n = readlinkat(adir, aname.c_str(), buf, sizeof buf);
        return n >= 0 && static_cast<size_t>(n) == target.size() &&
               memcmp(buf, target.data(), target.size()) == 0;
    };
}

// Links the file at from (already opened as fromdir) into todir under its own name.
struct writer_result link_into(struct writer* w, int datafd, int fromdir,
                               const struct writer_path& from, const std::string& to, int todir,
                               const std::string& as, bool links, const struct writer_step* expect,
                               struct writer_edit* edit)
{
    struct stat src, there;
    if (fstatat(fromdir, from.fname.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
        return refused("Cannot tag " + shown(from.fname) + ": " + strerror(errno));
    if (!S_ISREG(src.st_mode))
        return refused("Cannot tag " + shown(from.fname) + ": not a regular file");
    std::string gone = shown(from.tag) + "/" + shown(from.fname) + " is no longer that file";
    if (expect != nullptr && !still_that_file(src, *expect))
        return refused(gone);
    if (fstatat(todir, as.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(src, there))
            return {WRITER_ALREADY, "", false, false};
        struct stat target;
        if (S_ISLNK(there.st_mode) && fstatat(todir, as.c_str(), &target, 0) == 0 &&
            same_file(src, target) && links)
            return {WRITER_ALREADY, "", true, false};
        return refused(shown(to) + " already has a different " + shown(as));
    }
    struct writer_step step = {true, false, {to, as}, from, "", 0, 0, 0, 0, 0, nullptr};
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
        int depth = depth_below(datafd, todir);
        if (depth < 1)
            return refused(why + "; nor a symbolic link: the tag lies outside the data directory");
        step.symlink = true;
        step.target = relative_target(from, depth);
        step.via = {};
        if (symlinkat(step.target.c_str(), todir, as.c_str()) != 0)
            return refused(why + "; nor a symbolic link: " + strerror(errno));
        // Said to be made only once it is seen to lead to the file.
        struct stat led;
        if (fstatat(todir, as.c_str(), &led, 0) != 0 || !same_file(led, src)) {
            remove_checked(w, todir, to, as, "", link_check(step.target));
            return refused(why + "; nor a symbolic link: it would not lead to the file");
        }
        res.symlink = true;
    }
    struct stat made;
    if (fstatat(todir, as.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        step.dev = static_cast<uint64_t>(made.st_dev);
        step.ino = static_cast<uint64_t>(made.st_ino);
        // Linked back by undo: if the path it came from changed between the check and the link,
        // the file linked is another one, which that path holds; it goes again.
        if (expect != nullptr && !res.symlink &&
            (expect->held != nullptr && expect->held->fd >= 0 ? !still_that_file(made, *expect)
                                                               : step.ino != expect->ino ||
                                                                     step.dev != expect->dev)) {
            remove_checked(w, todir, to, as, "",
                           [&](int, const std::string&, const struct stat& now, std::string*) {
                               return same_file(now, made) && now.st_nlink >= 2;
                           });
            return refused(gone);
        }
    }
    touch(w, to);
    edit->steps.push_back(std::move(step));
    return res;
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

// Keeps what tells step's file apart for undo: fd (the removed entry, held open, or -1), put
// among the holds, the oldest let go past the bound; and the file's size and times now,
// from fd or the path that keeps it.
void hold(struct writer* w, struct writer_step* step, int fd, int datafd, bool links)
{
    struct stat st;
    bool seen = fd >= 0 && fstat(fd, &st) == 0;
    if (!seen) {
        bool made = false;
        std::string why;
        fd_owned dir(tag_open(datafd, step->via.tag, false, links, &made, &why));
        seen = dir.fd >= 0 && fstatat(dir.fd, step->via.fname.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (seen) {
        step->size = static_cast<uint64_t>(st.st_size);
        step->mtime_s = static_cast<int64_t>(st.st_mtim.tv_sec);
        step->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
    }
    if (fd < 0)
        return;
    if (w->hold_max == 0) {
        close(fd);
        return;
    }
    step->held = std::make_shared<struct writer_held>();
    step->held->fd = fd;
    // Those of edits gone from the stack have gone already; the oldest live one goes next.
    while (!w->holds.empty() && w->holds.front().expired())
        w->holds.pop_front();
    size_t live = 0;
    for (const auto& h : w->holds)
        live += h.expired() ? 0 : 1;
    while (live >= w->hold_max && !w->holds.empty()) {
        if (auto h = w->holds.front().lock()) {
            close(h->fd);
            h->fd = -1;
            live--;
        }
        w->holds.pop_front();
    }
    w->holds.push_back(step->held);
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
    struct writer_result res =
        link_into(w, data.fd, fromdir.fd, from, to, todir.fd, as, links, expect, edit);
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
                               static_cast<uint64_t>(st.st_ino), 0, 0, 0, nullptr};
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
    int held = -1;
    struct writer_result res = remove_checked(
        w, dir.fd, at.tag, at.fname,
        shown(at.tag) + "/" + shown(at.fname) + " changed while untagging; left as it is",
        [&](int adir, const std::string& aname, const struct stat& now, std::string* no) {
            if (!same_file(now, before) || (now.st_mode & S_IFMT) != (before.st_mode & S_IFMT))
                return false;
            if (S_ISLNK(now.st_mode))
                return true;
            (void)adir;
            (void)aname;
            // Still another path of it, seen again now that this one is aside.
            if (now.st_nlink < 2 || kept_copy(data.fd, now, {step.via}, links, at) == nullptr) {
                *no = only;
                return false;
            }
            return true;
        },
        step.symlink ? nullptr : &held);
    if (res.outcome != WRITER_DONE)
        return res;
    if (!step.symlink)
        hold(w, &step, held, data.fd, links);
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
                res = remove_checked(w, dir.fd, s->at.tag, s->at.fname,
                                     shown(s->at.tag) + "/" + shown(s->at.fname) +
                                         " is no longer that link",
                                     link_check(s->target));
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
    std::string changed = shown(tag) + "/" + shown(name) + " changed while it was taken back; left as it is";
    struct writer_result res = remove_checked(
        w, dir, tag, name, changed,
        [&](int adir, const std::string& aname, const struct stat& now, std::string* no) {
            if (!is_ours(now))
                return false;
            if (symlink)
                return link_check(src)(adir, aname, now, no);
            if (now.st_nlink < 2) {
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

bool writer_same_tag(const char* datadir, const std::string& a, const std::string& b, bool links)
{
    if (a == b)
        return true;
    std::string why;
    fd_owned data(data_open(datadir, &why));
    if (data.fd < 0)
        return false;
    bool made = false;
    fd_owned da(tag_open(data.fd, a, false, links, &made, &why));
    fd_owned db(tag_open(data.fd, b, false, links, &made, &why));
    struct stat sa, sb;
    return da.fd >= 0 && db.fd >= 0 && fstat(da.fd, &sa) == 0 && fstat(db.fd, &sb) == 0 &&
           same_file(sa, sb);
}

std::vector<std::string> writer_touched_take(struct writer* w)
{
    return std::exchange(w->touched, {});
}

} // namespace vorl
