// SPDX-License-Identifier: GPL-2.0-or-later
// The import's manifest: its format, its reading, and the mapped lookup by tag and name.
#include "manifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorl {

namespace {

// The trailing space is part of the magic, so the version digits start right after it: with
// manifest_version 1 the first line is "vorl-import 1".
constexpr std::string_view magic = "vorl-import ";
// Stands alone on its line between the head and the links. Readers compare the whole line, so a
// source line whose last field is "links" is not taken for it.
constexpr std::string_view links_mark = "links";

// "TAG\tNAME" escaped: the order of the link lines. No escaped field holds a byte below a tab's,
// so this order is that of the (tag, name) pairs.
std::string link_key(std::string_view tag, std::string_view name)
{
    // The one raw tab here is the separator, since manifest_escape turns a tab inside a field into
    // a backslash and a t.
    return manifest_escape(tag) + "\t" + manifest_escape(name);
}

// The tab-separated fields of line into f, at most max of them; how many there are (more than
// max when the line holds more).
size_t split_tabs(std::string_view line, std::string_view* f, size_t max)
{
    // An empty line counts as one empty field, and a trailing tab adds an empty last field. Fields
    // past max are counted but not stored, so with max 9 a line of ten fields returns 10 and fails
    // the caller's test for exactly nine.
    size_t n = 0;
    for (;;) {
        size_t tab = line.find('\t');
        if (n < max)
            f[n] = line.substr(0, tab);
        n++;
        if (tab == std::string_view::npos)
            return n;
        line.remove_prefix(tab + 1);
    }
}

std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> out;
    for (;;) {
        size_t tab = line.find('\t');
        out.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return out;
        line.remove_prefix(tab + 1);
    }
}

bool number(std::string_view s, uint64_t* out)
{
    // 20 digits is the length of the largest 64-bit value, 18446744073709551615. Signs, blanks and
    // an empty field are refused, and *out is set only on success.
    if (s.empty() || s.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

// The one mapping that the manifest_map_ functions and manifest_source_of share. A null data means
// that nothing is mapped; dev, ino and path tell manifest_map_open whether the file at that path
// is still the one mapped.
struct mapped {
    const char* data = nullptr;
    size_t size = 0;
    size_t links_at = 0; // where the link lines start
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
} map;

} // namespace

// The index holds views of the strings in paths, so the key must be the kept copy and not s, which
// may lie in a caller's buffer. A deque leaves its elements in place when it grows at the end; a
// vector would move short strings and leave the views dangling.
std::string_view manifest_intern(struct manifest* m, std::string_view s)
{
    auto found = m->path_index.find(s);
    if (found != m->path_index.end())
        return *found;
    std::string_view kept = m->paths.emplace_back(s);
    m->path_index.insert(kept);
    return kept;
}

// Ids are handed out densely from 0 in the order tags are first seen, so they index st->tags and
// the per-tag tables of the formatter. The id is read before the append, which makes it the new
// element's index.
uint32_t manifest_tag_id(struct manifest_store* st, std::string_view s)
{
    auto found = st->tag_index.find(s);
    if (found != st->tag_index.end())
        return found->second;
    uint32_t id = static_cast<uint32_t>(st->tags.size());
    st->tag_index.emplace(st->tags.emplace_back(s), id);
    return id;
}

uint32_t manifest_path_id(struct manifest_store* st, std::string_view s)
{
    auto found = st->path_index.find(s);
    if (found != st->path_index.end())
        return found->second;
    uint32_t id = static_cast<uint32_t>(st->paths.size());
    // The key views the string just stored. While parsing, s points into a line buffer or a
    // scratch string that the next line overwrites.
    st->path_index.emplace(st->paths.emplace_back(s), id);
    return id;
}

bool manifest_name_set(struct manifest_store* st, struct manifest_entry* e, std::string_view s)
{
    // An entry keeps its name as a 32-bit offset and a 16-bit length, so both limits are tested
    // before anything changes. With 10 bytes in names, "abc" gets name 10 and name_len 3. Equal
    // names are stored again, not shared.
    if (s.size() > UINT16_MAX || static_cast<uint64_t>(st->names.size()) + s.size() > UINT32_MAX)
        return false;
    e->name = static_cast<uint32_t>(st->names.size());
    e->name_len = static_cast<uint16_t>(s.size());
    st->names.append(s);
    return true;
}

// The view points into st.names, and a later manifest_name_set may reallocate that buffer. Keep
// the entry, whose offset stays valid, rather than the view.
std::string_view manifest_name_of(const struct manifest_store& st, const struct manifest_entry& e)
{
    return std::string_view(st.names).substr(e.name, e.name_len);
}

// The result holds no raw tab or line break, so a line can be cut at those bytes before any field
// is decoded. Bytes from 0x80 up pass unchanged, which leaves UTF-8 text readable.
std::string manifest_escape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (b < 0x20 || b == 0x7f) {
            // Four characters and the terminator: byte 0x01 becomes \x01.
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Strict inverse of manifest_escape: a raw control byte, a lone backslash at the end or an unknown
// escape fails. On failure *out holds what was decoded so far, so callers use it only after true.
bool manifest_unescape(std::string_view s, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7f)
            return false;
        if (s[i] != '\\') {
            *out += s[i];
            continue;
        }
        if (++i >= s.size())
            return false;
        if (s[i] == '\\')
            *out += '\\';
        else if (s[i] == 't')
            *out += '\t';
        else if (s[i] == 'n')
            *out += '\n';
        else if (s[i] == 'x' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            *out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            // i stands on the x; this moves it to the second digit and the loop's own step goes
            // past it.
            i += 2;
        } else
            return false;
    }
    return true;
}

// Whether s needs escaping: then its escaped form orders otherwise than its bytes.
static bool special(std::string_view s)
{
    // These must be the same bytes that manifest_escape rewrites, because the formatter writes a
    // field without escaping when this returns false.
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '\\' || b < 0x20 || b == 0x7f)
            return true;
    }
    return false;
}

bool manifest_store_format_to(const struct manifest_store& st,
                              const std::function<bool(std::string_view)>& sink)
{
    // The links in the order of their escaped keys, without making every key: a pair of plain
    // names orders as its bytes do, and plain tags by their rank among the tags.
    std::vector<uint32_t> rank(st.tags.size());
    {
        // by_name lists tag ids in name order and rank is its inverse. For tags {"rock",
        // "ambient", "jazz"} by_name becomes {1, 2, 0} and rank {2, 0, 1}, so comparing two tags
        // costs one integer comparison.
        std::vector<uint32_t> by_name(st.tags.size());
        for (size_t i = 0; i < by_name.size(); i++)
            by_name[i] = static_cast<uint32_t>(i);
        std::sort(by_name.begin(), by_name.end(),
                  [&](uint32_t a, uint32_t b) { return st.tags[a] < st.tags[b]; });
        for (size_t i = 0; i < by_name.size(); i++)
            rank[by_name[i]] = static_cast<uint32_t>(i);
    }
    std::vector<char> odd_tag(st.tags.size());
    for (size_t i = 0; i < st.tags.size(); i++)
        odd_tag[i] = special(st.tags[i]);
    // Indexes are sorted instead of the entries, since st is const and an entry is much larger
    // than an index.
    std::vector<uint32_t> order(st.links.size());
    std::vector<char> odd(st.links.size());
    for (size_t i = 0; i < st.links.size(); i++) {
        order[i] = static_cast<uint32_t>(i);
        odd[i] = odd_tag[st.links[i].tag] || special(manifest_name_of(st, st.links[i]));
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const struct manifest_entry& la = st.links[a];
        const struct manifest_entry& lb = st.links[b];
        // This shortcut must agree with the key comparison below, or the sort would have no
        // consistent order. It does because a plain field is its own escaped form and the tab
        // sorts below every plain byte: tag "a" comes before tag "a b" either way.
        if (!odd[a] && !odd[b]) {
            if (la.tag != lb.tag)
                return rank[la.tag] < rank[lb.tag];
            return manifest_name_of(st, la) < manifest_name_of(st, lb);
        }
        // A field that needs escaping can change places: raw byte 0x01 sorts before "B", but its
        // escaped form starts with a backslash, which sorts after "B". manifest_source_of searches
        // the escaped bytes, so their order is the one that counts.
        return link_key(st.tags[la.tag], manifest_name_of(st, la)) <
               link_key(st.tags[lb.tag], manifest_name_of(st, lb));
    });
    rank = {};
    // Works on a copy because st is const. A directory listed more than once is written once.
    std::vector<std::string> dirs = st.dirs;
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    std::string out = std::string(magic) + std::to_string(manifest_version) + "\n";
    for (const struct manifest_source& s : st.sources)
        out += "source\t" + manifest_escape(s.root) + "\t" + manifest_escape(s.fields) + "\t" +
               manifest_escape(s.split) + "\t" + (s.symlinks ? "symlinks" : "links") + "\n";
    for (const std::string& d : dirs)
        out += "dir\t" + manifest_escape(d) + "\n";
    // Written even when there are no links: without the mark, parser::finish reports the text as
    // cut short.
    out += std::string(links_mark) + "\n";
    char num[24];
    for (uint32_t i : order) {
        const struct manifest_entry& l = st.links[i];
        if (odd[i]) {
            out += link_key(st.tags[l.tag], manifest_name_of(st, l));
        } else {
            out += st.tags[l.tag];
            out += '\t';
            out += manifest_name_of(st, l);
        }
        out += '\t';
        // The kind field is one of h, s, hp and sp. The lookup by name accepts only the one-letter
        // kinds, so a pending link yields no source.
        out += l.symlink ? 's' : 'h';
        if (l.pending)
            out += 'p';
        // Signed values are written as their unsigned 64-bit pattern: an mtime_ns of -1 becomes
        // 18446744073709551615, and the cast in parser::line turns it back into -1. With tag,
        // name, kind and source, these five numbers make the nine fields a reader demands.
        for (uint64_t v : {l.dev, l.ino, static_cast<uint64_t>(l.size),
                           static_cast<uint64_t>(l.mtime_ns), l.link_ino}) {
            out += '\t';
            int n = snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(v));
            out.append(num, static_cast<size_t>(n));
        }
        out += '\t';
        const std::string& src = st.paths[l.source];
        if (special(src))
            out += manifest_escape(src);
        else
            out += src;
        out += '\n';
        // Tested only after a whole line, so each piece ends at a line break. The view given to
        // sink is good only during the call, since out is then cleared and refilled.
        if (out.size() >= (1 << 20)) {
            if (!sink(out))
                return false;
            out.clear();
        }
    }
    // Sends what is left, which is an empty piece when the last link had just filled one.
    return sink(out);
}

namespace {

// The compact form of m, for the one formatter.
void store_of(const struct manifest& m, struct manifest_store* st)
{
    st->sources = m.sources;
    st->dirs = m.dirs;
    st->links.reserve(m.links.size());
    for (const struct manifest_link& l : m.links) {
        // The initializers follow the member order of manifest_entry, so a reordered struct must
        // be matched here. The two zeros are name and name_len, which manifest_name_set fills in.
        struct manifest_entry e = {manifest_tag_id(st, l.tag), manifest_path_id(st, l.source), 0, 0,
                                   l.symlink, l.pending, l.dev, l.ino, l.size, l.mtime_ns,
                                   l.link_ino};
        manifest_name_set(st, &e, l.name);
        st->links.push_back(e);
    }
}

// The plain form of st, each link's strings its own.
void plain_of(struct manifest_store* st, struct manifest* m)
{
    // Takes sources and dirs out of st, so st is not a complete manifest afterwards. Its tags,
    // paths and names stay for the loop below.
    m->sources = std::move(st->sources);
    m->dirs = std::move(st->dirs);
    m->links.reserve(st->links.size());
    // Caches the interned view by path id, so a path shared by many links is normally hashed once
    // and not once per link.
    std::vector<std::string_view> kept(st->paths.size());
    for (const struct manifest_entry& e : st->links) {
        if (kept[e.source].empty())
            kept[e.source] = manifest_intern(m, st->paths[e.source]);
        m->links.push_back({st->tags[e.tag], std::string(manifest_name_of(*st, e)), kept[e.source],
                            e.symlink, e.pending, e.dev, e.ino, e.size, e.mtime_ns, e.link_ino});
    }
}

} // namespace

bool manifest_format_to(const struct manifest& m,
                        const std::function<bool(std::string_view)>& sink)
{
    // Goes through the compact form so that both forms of a manifest give the same bytes in the
    // same order.
    struct manifest_store st;
    store_of(m, &st);
    return manifest_store_format_to(st, sink);
}

std::string manifest_format(const struct manifest& m)
{
    std::string all;
    manifest_format_to(m, [&all](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

namespace {

// Reads a manifest line by line, so that a large one is never held whole.
struct parser {
    // Fed one line at a time through line(), then closed by one call of finish(). It writes
    // straight into the caller's store, so after a failure the store holds the lines read before
    // the damage.
    explicit parser(struct manifest_store* into) : m(into) {}
    struct manifest_store* m;
    size_t lineno = 0;
    bool in_links = false;
    std::string a, b, c;

    // s unescaped into *out, or s itself when it holds no escape.
    bool field(std::string_view s, std::string* buf, std::string_view* out)
    {
        // *out views either s or *buf, so it lasts only until the line or the buffer is reused.
        // Most names need no copy this way.
        bool plain = true;
        for (char ch : s) {
            unsigned char u = static_cast<unsigned char>(ch);
            if (ch == '\\' || u < 0x20 || u == 0x7f)
                plain = false;
        }
        if (plain) {
            *out = s;
            return true;
        }
        if (!manifest_unescape(s, buf))
            return false;
        *out = *buf;
        return true;
    }

    // Takes a line without its line break and moves through three states: the version line, the
    // head up to the mark, then the links. *why is set only when it returns false.
    bool line(std::string_view line, std::string* why)
    {
        lineno++;
        if (lineno == 1) {
            uint64_t v = 0;
            if (!line.starts_with(magic)) {
                *why = "not a manifest of vorl import";
                return false;
            }
            std::string_view version = line.substr(magic.size());
            if (!number(version, &v) || v != manifest_version) {
                *why = "version " + std::string(version.substr(0, 16)) + " is not known";
                return false;
            }
            return true;
        }
        std::string_view f[9];
        size_t n = split_tabs(line, f, 9);
        bool ok = true;
        // in_links is set here and not cleared, so head lines are refused after the mark. It also
        // keeps a link whose tag is "source" or "dir" from being read as a head line.
        if (!in_links && line == links_mark) {
            in_links = true;
        } else if (!in_links && f[0] == "source" && n == 5) {
            ok = manifest_unescape(f[1], &a) && manifest_unescape(f[2], &b) &&
                 manifest_unescape(f[3], &c) && (f[4] == "symlinks" || f[4] == "links");
            if (ok)
                m->sources.push_back({a, b, c, f[4] == "symlinks"});
        } else if (!in_links && f[0] == "dir" && n == 2) {
            ok = manifest_unescape(f[1], &a);
            if (ok)
                m->dirs.push_back(a);
        } else if (in_links && n == 9) {
            struct manifest_entry l = {};
            uint64_t size = 0, mtime = 0;
            std::string_view tag, name, source;
            // tag, name and source are in use together, hence a separate buffer for each.
            // manifest_name_set comes last because it appends to the store: a line that fails an
            // earlier test leaves no stray name bytes, and the tag and path tables are touched
            // only once all is well.
            ok = field(f[0], &a, &tag) && field(f[1], &b, &name) &&
                 !f[2].empty() && (f[2][0] == 'h' || f[2][0] == 's') &&
                 (f[2].size() == 1 || (f[2].size() == 2 && f[2][1] == 'p')) &&
                 number(f[3], &l.dev) && number(f[4], &l.ino) && number(f[5], &size) &&
                 number(f[6], &mtime) && number(f[7], &l.link_ino) && field(f[8], &c, &source) &&
                 manifest_name_set(m, &l, name);
            if (ok) {
                l.tag = manifest_tag_id(m, tag);
                l.source = manifest_path_id(m, source);
                l.symlink = f[2][0] == 's';
                l.pending = f[2].size() == 2;
                l.size = static_cast<int64_t>(size);
                l.mtime_ns = static_cast<int64_t>(mtime);
                m->links.push_back(l);
            }
        } else {
            ok = false;
        }
        if (!ok)
            *why = "line " + std::to_string(lineno) + " is damaged";
        return ok;
    }
    bool finish(bool ended, std::string* why)
    {
        if (!ended) {
            *why = "it ends in the middle of line " + std::to_string(lineno + 1);
            return false;
        }
        if (!in_links) {
            *why = lineno == 0 ? "not a manifest of vorl import" : "it is cut short";
            return false;
        }
        return true;
    }
};

} // namespace

bool manifest_parse(std::string_view text, struct manifest* m, std::string* why)
{
    *m = {};
    struct manifest_store st;
    parser p(&st);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        // The unfinished last line stays in text, which is how finish learns that the input did
        // not end at a line break.
        if (nl == std::string_view::npos)
            break;
        if (!p.line(text.substr(0, nl), why))
            return false;
        text.remove_prefix(nl + 1);
    }
    if (!p.finish(text.empty(), why))
        return false;
    // Runs only after the whole text was accepted, so *m is still empty on each failure. The
    // source paths are interned into m, since st ends with this function.
    plain_of(&st, m);
    return true;
}

bool manifest_store_load(const char* datadir, struct manifest_store* m, std::string* why)
{
    *m = {};
    std::string path = std::string(datadir) + "/" + manifest_name;
    // O_NOFOLLOW makes a symbolic link at this name an error, and O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the regular-file test below then refuses.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *why = std::string("cannot read ") + manifest_name + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = std::string(manifest_name) + " is not a regular file";
        close(fd);
        return false;
    }
    // Room for about as many links as the size says, so that the table does not grow by copies.
    size_t guess = static_cast<size_t>(st.st_size) / 96;
    // For a file of 96,000 bytes this reserves 1,000 links and 24,000 bytes of names. A wrong
    // guess costs only memory or a regrowth.
    m->links.reserve(guess);
    m->names.reserve(guess * 24);
    parser p(m);
    // Holds the start of a line whose end has not been read yet. If one read ends in "abc", a line
    // break and "de", the first line is parsed and "de" waits for the next read.
    std::string pending;
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::string("cannot read ") + manifest_name + ": " + strerror(errno);
            close(fd);
            *m = {};
            return false;
        }
        if (n == 0)
            break;
        pending.append(buf.data(), static_cast<size_t>(n));
        size_t at = 0;
        for (size_t nl; ok && (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1)
            ok = p.line(std::string_view(pending).substr(at, nl - at), why);
        // Erased once after the loop: the lines handed to the parser are views into pending, and
        // one erase per read avoids shifting the buffer for each line.
        pending.erase(0, at);
        if (!ok)
            break;
    }
    close(fd);
    // When a line failed, finish is not called, so the parser's reason in *why is kept and only
    // gets the file's name in front.
    if (!ok || !p.finish(pending.empty(), why)) {
        *why = std::string(manifest_name) + ": " + *why;
        *m = {};
        return false;
    }
    return true;
}

bool manifest_load(const char* datadir, struct manifest* m, std::string* why)
{
    *m = {};
    struct manifest_store st;
    if (!manifest_store_load(datadir, &st, why))
        return false;
    plain_of(&st, m);
    return true;
}

// May be called with nothing mapped. Clearing the whole struct also forgets the path, so the next
// manifest_map_open starts afresh.
void manifest_map_close(void)
{
    if (map.data != nullptr)
        munmap(const_cast<char*>(map.data), map.size);
    map = {};
}

void manifest_map_open(const char* datadir)
{
    std::string path = std::string(datadir) + "/" + manifest_name;
    struct stat st;
    // Keeps the mapping when the path still leads to the same file. A manifest replaced by rename
    // has another inode and is mapped anew.
    if (map.data != nullptr && map.path == path && stat(path.c_str(), &st) == 0 &&
        st.st_dev == map.dev && st.st_ino == map.ino)
        return;
    // The old mapping goes first, so if a step below fails nothing is mapped and
    // manifest_source_of answers with an empty string.
    manifest_map_close();
    map.path = path;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    // An empty file is turned away here because mmap refuses a length of zero.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return;
    }
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (p == MAP_FAILED)
        return;
    std::string_view text(static_cast<const char*>(p), static_cast<size_t>(st.st_size));
    // The head is short: the version, the sources and the directories, then the mark.
    size_t at = 0;
    bool found = false;
    // The line break is part of the comparison, so version 10 does not pass for version 1.
    if (text.starts_with(magic) && text.substr(magic.size()).starts_with(std::to_string(manifest_version) + "\n")) {
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string_view::npos)
                break;
            if (text.substr(at, nl - at) == links_mark) {
                at = nl + 1;
                found = true;
                break;
            }
            at = nl + 1;
        }
    }
    if (!found) {
        munmap(p, static_cast<size_t>(st.st_size));
        return;
    }
    // map is filled in only now that the mark was found. links_at is the byte after the mark's
    // line, which equals the file's size when there are no links.
    map.data = static_cast<const char*>(p);
    map.size = static_cast<size_t>(st.st_size);
    map.links_at = at;
    map.dev = st.st_dev;
    map.ino = st.st_ino;
}

bool manifest_mapped(void)
{
    return map.data != nullptr;
}

std::string manifest_source_of(const std::string& tag, const std::string& name, const char* fpath)
{
    if (map.data == nullptr)
        return "";
    std::string_view text(map.data, map.size);
    // The closing tab ends the name, so a search for "song" does not stop at "song2". The fields
    // are escaped because the lines are sorted and stored that way.
    std::string key = manifest_escape(tag) + "\t" + manifest_escape(name) + "\t";
    auto line_end = [&](size_t p) {
        size_t nl = text.find('\n', p);
        return nl == std::string_view::npos ? text.size() : nl + 1;
    };
    // The sorted link lines searched as look(1) does: a middle byte, the line after it.
    size_t lo = map.links_at, hi = text.size();
    size_t hit = std::string_view::npos;
    while (lo < hi && hit == std::string_view::npos) {
        // lo and hi stay at line starts, or hi at the end of the text. A middle byte inside a line
        // is moved on to the next line's start.
        size_t mid = lo + (hi - lo) / 2;
        size_t p = mid == lo || text[mid - 1] == '\n' ? mid : line_end(mid);
        // No line starts between mid and hi, so the few lines from lo are tried in turn. With
        // lines at 0 and 40 and hi at 100, mid is 50 and p is 100; halving alone would skip both
        // lines.
        if (p >= hi) {
            for (size_t q = lo; q < hi; q = line_end(q)) {
                if (text.substr(q).starts_with(key))
                    hit = q;
            }
            break;
        }
        std::string_view line = text.substr(p, line_end(p) - p);
        // Cut to the key's length, so equal means that the line begins with the key. Each unequal
        // result drops at least the line looked at, which ends the loop.
        std::string_view head = line.substr(0, std::min(line.size(), key.size()));
        int cmp = head.compare(key);
        if (cmp == 0)
            hit = p;
        else if (cmp < 0)
            lo = line_end(p);
        else
            hi = p;
    }
    if (hit == std::string_view::npos)
        return "";
    std::string_view line = text.substr(hit, line_end(hit) - hit);
    if (line.ends_with("\n"))
        line.remove_suffix(1);
    std::vector<std::string_view> f = split_tabs(line);
    uint64_t dev = 0, ino = 0;
    std::string source;
    if (f.size() != 9 || f[2].size() != 1 || !number(f[3], &dev) || !number(f[4], &ino) ||
        !manifest_unescape(f[8], &source))
        return "";
    struct stat st;
    // stat follows a symbolic link, so for both kinds of link the file reached through fpath is
    // compared with the recorded device and inode. If another file has taken its place, the result
    // is empty.
    if (stat(fpath, &st) != 0 || static_cast<uint64_t>(st.st_dev) != dev ||
        static_cast<uint64_t>(st.st_ino) != ino)
        return "";
    return source;
}

} // namespace vorl
