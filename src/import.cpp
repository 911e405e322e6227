// SPDX-License-Identifier: GPL-2.0-or-later
// vorl import: the walk, the reading, the value rules, the plan and its carrying out.
#include "import.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "manifest.h"
#include "tagfile.h"
#include "util.h"
#include "writer.h"

namespace vorl {

namespace {

// Turns the tags of audio files into a tree of tag directories filled with links, and on later
// runs changes just the difference. import_main drives the phases over one import_run: walk lists
// the files, read_all reads their tags on several threads, links_check drops manifest entries that
// no longer match the tree, tags_wanted turns values into tag ids, and plan compares these with
// the manifest. The planned links are saved as pending before carry_out touches the tree, and the
// manifest is saved again after it. A signal sets stop_asked, which the long phases poll.
constexpr size_t name_max = 255;
// Further errors are counted in one closing line instead of being printed one by one.
constexpr size_t errors_shown = 20;
// The file name extensions of the formats TagLib reads; other files are not audio.
constexpr const char* audio_exts[] = {"mp3", "flac", "ogg",  "oga", "opus", "spx", "m4a", "m4b",
                                      "mp4", "aac",  "wav",  "aif", "aiff", "aifc", "wv", "ape",
                                      "mpc", "wma",  "asf",  "tta", "dsf",  "dff", "mka", "opus"};

// Indexed by the IMPORT_ constants, so the order here has to follow theirs. The same words are
// what --by accepts and what the manifest keeps as a source's fields, so a renamed one would no
// longer be understood when an earlier run's choice is read back.
const char* const field_names[IMPORT_FIELDS] = {"genre",    "mood", "artist", "albumartist",
                                                "album",    "composer", "year", "decade",
                                                "grouping", "label"};

// Year and decade have no case of their own: both come from the date, and import_values later
// takes the part each needs.
enum tagfile_field field_source(int field)
{
    switch (field) {
    case IMPORT_GENRE:
        return TAGFILE_GENRE;
    case IMPORT_MOOD:
        return TAGFILE_MOOD;
    case IMPORT_ARTIST:
        return TAGFILE_ARTIST;
    case IMPORT_ALBUMARTIST:
        return TAGFILE_ALBUMARTIST;
    case IMPORT_ALBUM:
        return TAGFILE_ALBUM;
    case IMPORT_COMPOSER:
        return TAGFILE_COMPOSER;
    case IMPORT_GROUPING:
        return TAGFILE_GROUPING;
    case IMPORT_LABEL:
        return TAGFILE_LABEL;
    default:
        return TAGFILE_DATE;
    }
}

// Set by the signal handler and polled by the walk, the readers and the linking threads. Nothing
// clears it, so once a stop is asked for the later phases see it as well.
std::atomic<bool> stop_asked{false};

// Does nothing but set the flag: a signal can arrive in the middle of an allocation or a print,
// where calling either again would not be allowed.
void on_stop(int)
{
    stop_asked.store(true);
}

std::string counted(unsigned long long n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes where the digits left are a multiple of three. For 1234567 that is at i = 1
        // (six left) and i = 4 (three left), which gives 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string plural(unsigned long long n, const char* one, const char* many)
{
    return counted(n) + " " + (n == 1 ? one : many);
}

std::string shown(const std::string& s)
{
    // A NUL would end the text for escaped: each piece goes apart.
    std::string out;
    for (size_t at = 0;;) {
        size_t nul = s.find('\0', at);
        // When no NUL is left, nul is npos, and nul - at still reaches past the end, so substr
        // takes the rest of the text.
        out += escaped(s.substr(at, nul - at).c_str());
        if (nul == std::string::npos)
            return out;
        out += "\\x00";
        at = nul + 1;
    }
}

std::string quoted(const std::string& s)
{
    return "\"" + shown(s) + "\"";
}

// The length of s cut to at most max bytes, not inside a UTF-8 sequence.
size_t cut_at(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return s.size();
    size_t n = max;
    // s[n] is the first byte to be dropped. If it is a continuation byte, the cut would split a
    // character, so n goes back to that character's first byte: "a\xc3\xa9" cut to 2 bytes finds
    // \xa9 at index 2 and ends as "a" with n = 1.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80)
        n--;
    return n;
}

// Says whether a blank starts at byte at, which must lie inside s; *len is set just when it does.
// Tabs and line ends are no blanks here: substituted takes them out as control bytes.
bool is_space(std::string_view s, size_t at, size_t* len)
{
    unsigned char b = static_cast<unsigned char>(s[at]);
    if (b == ' ') {
        *len = 1;
        return true;
    }
    // No-break space and ideographic space, as taggers leave them.
    if (s.substr(at).starts_with("\xc2\xa0")) {
        *len = 2;
        return true;
    }
    if (s.substr(at).starts_with("\xe3\x80\x80")) {
        *len = 3;
        return true;
    }
    return false;
}

std::string trimmed(std::string_view s)
{
    size_t len = 0;
    size_t from = 0;
    while (from < s.size() && is_space(s, from, &len))
        from += len;
    size_t to = s.size();
    while (to > from) {
        // A blank can be up to three bytes long, so the scan backs up to where the last character
        // starts before testing it. In "x" followed by an ideographic space, to is 4, back becomes
        // 1, the blank has length 3, and 1 + 3 meets the end, so to becomes 1.
        size_t back = to - 1;
        while (back > from && (static_cast<unsigned char>(s[back]) & 0xc0) == 0x80)
            back--;
        // The second test makes sure that the blank reaches exactly to the end; stray continuation
        // bytes after it would otherwise be cut off with it.
        if (!is_space(s, back, &len) || back + len != to)
            break;
        to = back;
    }
    return std::string(s.substr(from, to - from));
}

// s with "/" and NUL substituted and control bytes (C0, DEL, C1) removed; *subst and *removed
// say what was done.
std::string substituted(std::string_view s, bool* subst, bool* removed)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == '/') {
            // The result is used as one component of a path, where a slash would start another
            // directory and a NUL would end the name. Each of these single bytes becomes three, so
            // the text can grow, and callers have to apply the length limit afterwards.
            out += "\xe2\x88\x95"; // DIVISION SLASH
            *subst = true;
        } else if (b == 0) {
            out += "\xe2\x90\x80"; // SYMBOL FOR NULL
            *subst = true;
        } else if (b < 0x20 || b == 0x7f) {
            *removed = true;
        } else if (b == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            *removed = true;
            // The C1 control characters U+0080 to U+009F are the byte pairs c2 80 to c2 9f in
            // UTF-8, so the second byte is skipped together with the first.
            i++;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The tag name of one piece of a value, or empty; a change appended when it is not the piece.
std::string clean_piece(std::string_view raw, std::vector<struct import_change>* changes)
{
    bool subst = false, removed = false;
    // Substitution comes before trimming, so that a blank that stood behind a control byte is at
    // the edge by then and goes too.
    std::string s = trimmed(substituted(raw, &subst, &removed));
    std::string why;
    if (subst)
        why = "a / or NUL became \xe2\x88\x95 or \xe2\x90\x80";
    if (removed)
        why += std::string(why.empty() ? "" : ", ") + "control bytes removed";
    size_t cut = cut_at(s, name_max);
    if (cut < s.size()) {
        // The cut can leave a blank as the last character, hence the second trim.
        s = trimmed(std::string_view(s).substr(0, cut));
        why += std::string(why.empty() ? "" : ", ") + "cut at 255 bytes";
    }
    if (s.empty() || s == "." || s == "..") {
        // A piece of no bytes, as between the separators of "Rock;;Pop", is dropped without a
        // word. One that held something, be it just blanks, is reported.
        if (!trimmed(raw).empty() || raw.empty() == false)
            changes->push_back({std::string(raw), "", "skipped: not a tag name"});
        return "";
    }
    // With no reason collected so far, a difference from the raw piece can come from trimming
    // alone, and is reported as that.
    if (!why.empty() || s != raw) {
        if (why.empty())
            why = "trimmed";
        changes->push_back({std::string(raw), s, why});
    }
    return s;
}

// What the command line asked for. by_given and split_given tell a default from a choice, because
// import_main fills in the last run's fields and split characters where none were given.
struct options {
    std::string source, into, split = ";";
    std::vector<int> fields;
    bool by_given = false, split_given = false, symlinks = false, dry_run = false, remove = false;
};

// The fields are spelled out here, in the message for an unknown field and in field_names; a new
// one has to be added in all three places.
const char usage_text[] =
    "Usage: vorl import SOURCE [--into DIR] [--by FIELDS] [--split CHARS] [--symlinks]\n"
    "                   [--dry-run] [--remove]\n"
    "Makes a tag directory in DIR (default $VORL_DATA) for every value of the chosen fields in\n"
    "the tags of the audio files under SOURCE, each holding a link to the file; a rerun changes\n"
    "only what changed. SOURCE is never written.\n"
    "\n"
    "  --into DIR     the data directory to fill (made when missing)\n"
    "  --by FIELDS    comma-separated: genre, mood, artist, albumartist, album, composer,\n"
    "                 year, decade, grouping, label (default genre, or the last run's)\n"
    "  --split CHARS  the characters that split genre and mood values (default ;)\n"
    "  --symlinks     symbolic links instead of hard links\n"
    "  --dry-run      say what would change and write nothing\n"
    "  --remove       take back every link the import made, and its emptied tags\n";

// 0 to go on, else the exit status (the message printed).
int options_parse(int argc, const char* const* argv, struct options* o)
{
    auto usage = [](const std::string& why) {
        fprintf(stderr, "vorl import: %s (see vorl import --help)\n", why.c_str());
        return 2;
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        std::string value;
        bool has_value = false;
        // Splits "--into=DIR" at the first equals sign, so the value may contain more of them.
        // Arguments that do not begin with two dashes stay whole.
        size_t eq = a.find('=');
        if (a.starts_with("--") && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_value = true;
        }
        // Gives an option its value: the part after the equals sign if there was one, else the
        // next argument, which is then used up by moving i. That argument is taken whatever it
        // begins with. False means there was nothing left to take.
        auto take = [&](const char* what) {
            if (has_value)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            (void)what;
            return true;
        };
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            // Negative, so that import_main can end with status 0 here and not mistake it for "go
            // on".
            return -1;
        } else if (a == "--into") {
            if (!take("DIR") || value.empty())
                return usage("--into needs a directory");
            o->into = value;
        } else if (a == "--by") {
            if (!take("FIELDS"))
                return usage("--by needs a list of fields");
            o->by_given = true;
            // A later --by replaces an earlier one instead of adding to it.
            o->fields.clear();
            size_t at = 0;
            for (;;) {
                size_t comma = value.find(',', at);
                // Without another comma the length is still past the end, so this takes the last
                // name. An empty name, as in "genre,,year", matches no field and is refused below.
                std::string f = value.substr(at, comma - at);
                int found = -1;
                for (int k = 0; k < IMPORT_FIELDS; k++) {
                    if (f == field_names[k])
                        found = k;
                }
                if (found < 0)
                    return usage("no field named " + quoted(f) + " (genre, mood, artist, "
                                 "albumartist, album, composer, year, decade, grouping, label)");
                // A field given twice counts once, at its first place: "genre,year,genre" becomes
                // genre, year.
                if (std::find(o->fields.begin(), o->fields.end(), found) == o->fields.end())
                    o->fields.push_back(found);
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
        } else if (a == "--split") {
            if (!take("CHARS"))
                return usage("--split needs the characters to split at");
            // May be empty, as with "--split=": import_values then leaves genre and mood values
            // whole.
            o->split = value;
            o->split_given = true;
        } else if (a == "--symlinks" && !has_value) {
            // The three switches take no value, so something like "--dry-run=no" falls through to
            // the unknown option message rather than switching the option on.
            o->symlinks = true;
        } else if (a == "--dry-run" && !has_value) {
            o->dry_run = true;
        } else if (a == "--remove" && !has_value) {
            o->remove = true;
        } else if (a.starts_with("-") && a != "-") {
            // A lone "-" does not come here and is taken as a SOURCE of that name.
            return usage("unknown option: " + shown(a));
        } else if (o->source.empty()) {
            o->source = argv[i];
        } else {
            return usage("one SOURCE only: " + shown(argv[i]));
        }
    }
    if (o->source.empty())
        return usage("give the directory to import from");
    return 0;
}

std::string real_path(const std::string& path)
{
    // realpath allocates the result itself when given no buffer, so it is freed here. An empty
    // string stands for a path that could not be resolved.
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : "";
    free(real);
    return out;
}

bool within(std::string_view inner, const std::string& outer)
{
    // A shared beginning is not enough; the next character has to be a slash. "/music/a" is within
    // "/music" but "/music2/a" is not. For "/" there is no such character to look for, since the
    // root already ends in its slash. Both paths are expected in resolved form.
    return inner == outer ||
           (inner.starts_with(outer) && (outer == "/" || (inner.size() > outer.size() &&
                                                          inner[outer.size()] == '/')));
}

bool audio_name(const char* name)
{
    const char* dot = strrchr(name, '.');
    // A name whose only dot comes first, such as ".mp3", is a hidden file without an extension.
    if (dot == nullptr || dot == name)
        return false;
    for (const char* ext : audio_exts) {
        if (strcasecmp(dot + 1, ext) == 0)
            return true;
    }
    return false;
}

// One audio file of the source: where it is, what it is, and what its tags give.
struct source_file {
    std::string path; // absolute
    // Kept as an offset into path, so the name needs no second string; plan derives the link's
    // name from it.
    size_t base;      // where its file name starts in path
    // A file that no reader reached before a stop keeps this value, and plan leaves the links of
    // unreadable files alone.
    enum tagfile_status status = TAGFILE_UNREADABLE;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0;
    // Emptied by tags_wanted once the values have become tag ids, so nothing after that may rely
    // on them.
    std::vector<std::pair<int, std::string>> values; // (field, raw value)
    // The first value of each, for the name of a link whose own file name is already taken.
    std::string artist, title;
};

struct report {
    // A single entry is enough to make the run end with status 1.
    std::vector<std::string> errors;
    unsigned long long symlinks_skipped = 0, specials = 0, unreadable = 0;
    void error(std::string e) { errors.push_back(std::move(e)); }
};

// The progress line on a terminal, every half second at most and at least.
struct progress {
    // Nothing is drawn when standard error goes to a file or a pipe.
    bool on = isatty(STDERR_FILENO) != 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    bool shown_once = false;

    void show(const char* what, size_t done, size_t total, bool force)
    {
        if (!on)
            return;
        auto now = std::chrono::steady_clock::now();
        // The waiting loop ticks every 50 ms, and this lets one redraw through per 400 ms. As last
        // begins at start, a phase over sooner than that shows no line at all unless forced.
        if (!force && now - last < std::chrono::milliseconds(400))
            return;
        last = now;
        double secs = std::chrono::duration<double>(now - start).count();
        // Average speed since start, from which the time left follows: 500 of 2,000 done after 5 s
        // is 100/s, and the 1,500 left take 15 s. The 0.5 below rounds to the nearest second. done
        // must not exceed total.
        double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
        std::string line = std::string(what) + " " + counted(done) + " of " + counted(total);
        if (rate > 0) {
            line += ", " + counted(static_cast<unsigned long long>(rate)) + "/s";
            line += ", " + counted(static_cast<unsigned long long>(
                               static_cast<double>(total - done) / rate + 0.5)) +
                    " s left";
        }
        // Goes back to the first column and erases what remains to the right, so a shorter line
        // leaves no tail of the longer one before it.
        fprintf(stderr, "\r%s\033[K", line.c_str());
        fflush(stderr);
        shown_once = true;
    }
    void restart(void)
    {
        // Each phase has its own speed; without this the linking rate would be worked out over the
        // time spent reading as well.
        start = std::chrono::steady_clock::now();
    }
    void clear(void)
    {
        if (on && shown_once)
            fputs("\r\033[K", stderr);
        shown_once = false;
    }
};

// The audio files under root, in no order, each stat'ed by the reader later. skip_dev/skip_ino
// is the data directory, never entered (a bind mount may put it inside the source).
void walk(const std::string& root, dev_t skip_dev, ino_t skip_ino,
          std::vector<struct source_file>* out, struct report* rep)
{
    struct pending_dir {
        std::string path;
        int depth;
    };
    // An explicit stack in place of recursion, so deep trees cost heap and not call stack, and one
    // directory at a time is open.
    std::vector<pending_dir> todo = {{root, 0}};
    while (!todo.empty() && !stop_asked.load()) {
        pending_dir d = std::move(todo.back());
        todo.pop_back();
        // O_NOFOLLOW covers a directory that was replaced by a symbolic link after it was listed.
        // The root is no problem, as import_main passes it resolved.
        int fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            rep->error("Cannot read " + shown(d.path) + ": " + strerror(errno));
            // fdopendir takes the descriptor over when it succeeds, and closedir then closes it.
            // When it fails the descriptor is still ours.
            if (fd >= 0)
                close(fd);
            continue;
        }
        struct stat dst;
        // Compared by device and inode, not by path, so the data directory is recognised under
        // whatever name it is reached.
        if (fstat(fd, &dst) == 0 && dst.st_dev == skip_dev && dst.st_ino == skip_ino) {
            closedir(dir);
            continue;
        }
        while (const struct dirent* ent = readdir(dir)) {
            const char* n = ent->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                continue;
            unsigned char type = ent->d_type;
            // Some filesystems do not give the type in the listing, so it is asked for here.
            // DT_FIFO stands for everything that is neither directory, regular file nor symbolic
            // link.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_FIFO;
            }
            std::string path = d.path == "/" ? "/" + std::string(n) : d.path + "/" + n;
            if (type == DT_DIR) {
                // The root has depth 0. Directories at depth 256 are still read, but not those
                // inside them.
                if (d.depth < 256)
                    todo.push_back({std::move(path), d.depth + 1});
            } else if (type == DT_LNK) {
                // Counted whatever the name, because what a link leads to is not looked at; the
                // devices and FIFOs below count just when they are named like audio.
                rep->symlinks_skipped++;
            } else if (type == DT_REG) {
                if (audio_name(n)) {
                    struct source_file f;
                    // Has to come before path is moved away on the next line.
                    f.base = path.size() - strlen(n);
                    f.path = std::move(path);
                    out->push_back(std::move(f));
                }
            } else if (audio_name(n)) {
                rep->specials++;
            }
        }
        closedir(dir);
    }
}

// Runs work on n threads (on this one when none can start) and calls tick every 50 ms until all
// have ended. sh holds their lock m, the count of those running (each worker lowers it under m
// and signals cv as it ends) and cv.
template <class Shared>
void workers_run(size_t n, void* (*work)(void*), Shared* sh, const std::function<void()>& tick)
{
    {
        std::lock_guard<std::mutex> hold(sh->m);
        // Set to the full number before any thread exists: a worker may finish and lower the count
        // before threads_start has even returned.
        sh->running = n;
    }
    std::vector<pthread_t> threads = threads_start(n, work, sh);
    {
        std::lock_guard<std::mutex> hold(sh->m);
        // Takes off the threads that could not be started and so will not lower the count
        // themselves. With n = 8 and 6 started, 2 go.
        sh->running -= n - threads.size();
    }
    if (threads.empty()) {
        // The correction above has left 0, so the count is set for the one call made here, which
        // lowers it again. No lock is needed, as no other thread exists, and the loop below then
        // has nothing to wait for.
        sh->running = 1;
        work(sh);
    }
    {
        std::unique_lock<std::mutex> lock(sh->m);
        while (sh->running > 0) {
            sh->cv.wait_for(lock, std::chrono::milliseconds(50));
            // Called with m held, so tick must not lock m itself, and a worker that is ending
            // waits until it returns.
            tick();
        }
    }
    // A count of 0 does not yet mean the threads have let go of the lock. Joining them makes sure
    // of it before the caller's shared state goes out of scope.
    threads_join(threads);
}

// Reads every file's tags on the machine's threads, the progress shown meanwhile.
void read_all(std::vector<struct source_file>* files, const std::vector<int>& fields,
              struct progress* prog)
{
    struct shared {
        std::vector<struct source_file>* files;
        const std::vector<int>* fields;
        // next hands each index to one worker, so a source_file is written by a single thread and
        // needs no lock. done is counted apart, at the end of a file, so the progress does not
        // include files still being read.
        std::atomic<size_t> next{0}, done{0};
        std::mutex m;
        std::condition_variable cv;
        size_t running = 0;
    } sh;
    sh.files = files;
    sh.fields = &fields;
    auto work = [](void* arg) -> void* {
        auto* s = static_cast<struct shared*>(arg);
        // One record per thread, used again for file after file. Its value lists are therefore
        // emptied before each read, or a file would inherit the tags of the one before.
        struct tagfile tf;
        for (;;) {
            size_t i = s->next.fetch_add(1);
            // A file claimed at the moment of a stop is left unread and keeps its default status.
            if (i >= s->files->size() || stop_asked.load())
                break;
            struct source_file& f = (*s->files)[i];
            for (auto& v : tf.values)
                v.clear();
            f.status = tagfile_read(f.path.c_str(), &tf);
            f.dev = static_cast<uint64_t>(tf.dev);
            f.ino = static_cast<uint64_t>(tf.ino);
            f.size = static_cast<int64_t>(tf.size);
            f.mtime_ns = tf.mtime_ns;
            if (f.status == TAGFILE_OK) {
                for (int field : *s->fields) {
                    // Year and decade share one source, so with both chosen a date is stored
                    // twice, once under each field.
                    enum tagfile_field from = field_source(field);
                    for (const std::string& v : tf.values[from])
                        f.values.emplace_back(field, v);
                }
                if (!tf.values[TAGFILE_ARTIST].empty())
                    f.artist = tf.values[TAGFILE_ARTIST][0];
                if (!tf.values[TAGFILE_TITLE].empty())
                    f.title = tf.values[TAGFILE_TITLE][0];
            }
            s->done.fetch_add(1);
        }
        std::lock_guard<std::mutex> lock(s->m);
        s->running--;
        s->cv.notify_all();
        return nullptr;
    };
    // No more threads than files, but at least one even for an empty list, since workers_run
    // counts down from that number.
    workers_run(std::max<size_t>(1, std::min(parallel_workers(), files->size())), work, &sh,
                [&] { prog->show("Reading tags:", sh.done.load(), files->size(), false); });
}

// A case-folded key: the same for the case variants of a name.
std::string folded(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c;
        size_t n = utf8_decode(s.data() + i, s.size() - i, &c);
        // The decoder's answer for a bad byte is U+FFFD with length 1. A real U+FFFD in the text
        // takes three bytes, so the length tells the two apart.
        if (c == 0xfffd && n == 1) {
            out += s[i]; // a byte of no sequence stays itself
        } else {
            char buf[4];
            out.append(buf, utf8_encode(static_cast<char32_t>(char_fold(static_cast<wchar_t>(c))), buf));
        }
        i += n;
    }
    return out;
}

// One link the plan makes or takes back.
struct op {
    // True to make the link, false to take it back. Links are named by index because the
    // manifest's vector grows while the plan is made, which would leave pointers dangling.
    bool add;
    size_t link;    // index in the manifest's links (the entry to make, pending, or to remove)
};

// The state that the phases of one run hand on to each other. It is filled from the top down:
// options first, then the resolved paths and the manifest, then the files, and last what the
// report needs. The threads of carry_out share it and lock around its lists.
struct import_run {
    struct options o;
    std::string root, dir;
    // Stays -1 in a dry run into a directory that does not exist yet; lookups relative to it then
    // fail, which reads as "nothing there".
    int datafd = -1;
    struct manifest_store m;
    std::vector<char> in_root; // by path index: whether the path is under root
    struct report rep;
    struct progress prog;
    std::vector<struct source_file> files;
    std::vector<struct import_change> changes;
    // clashes and cases are printed by a dry run; kept holds the removals that were refused to
    // save a last copy, and goes to standard error.
    std::vector<std::string> clashes, cases, kept;
    // Whether the manifest in memory differs from the one on disk. If it stays false, the manifest
    // is not written at the end.
    bool dirty = false;
    unsigned long long made = 0, removed = 0, symlinks_made = 0, no_tags = 0;
    // The first error that ended the whole run, or 0.
    int stop_errno = 0;
};

// The names in the tag directory tag, as listed now (empty when it does not exist).
std::unordered_set<std::string> listed(int datafd, const std::string& tag)
{
    std::unordered_set<std::string> out;
    // A tag that is a symbolic link to a directory is not followed and counts as empty. So does
    // any tag while there is no data directory.
    int fd = openat(datafd, tag.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return out;
    }
    while (const struct dirent* ent = readdir(dir))
        out.insert(ent->d_name);
    closedir(dir);
    return out;
}

// Whether the entry name of tag is the file f already (a link the user made, or one of ours).
bool entry_is(int datafd, const std::string& tag, const std::string& name,
              const struct source_file& f)
{
    std::string path = tag + "/" + name;
    struct stat st;
    if (fstatat(datafd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // A hard link has no target to read: being the same device and inode is what makes it this
    // file.
    if (S_ISREG(st.st_mode))
        return static_cast<uint64_t>(st.st_dev) == f.dev && static_cast<uint64_t>(st.st_ino) == f.ino;
    if (!S_ISLNK(st.st_mode))
        return false;
    char target[PATH_MAX];
    ssize_t n = readlinkat(datafd, path.c_str(), target, sizeof target - 1);
    // readlinkat does not terminate the text, so its result gives the length. The target has to be
    // the file's absolute path letter for letter; a relative link to the same file is not
    // recognised.
    return n > 0 && std::string_view(target, static_cast<size_t>(n)) == f.path;
}

// A name with " (k)" before its extension.
std::string numbered(const std::string& name, unsigned k)
{
    size_t dot = name.rfind('.');
    // With no dot, or just a leading one, the number goes at the end: "song.flac" with 2 becomes
    // "song (2).flac", and ".flac" becomes ".flac (2)".
    if (dot == std::string::npos || dot == 0)
        dot = name.size();
    std::string ext = name.substr(dot);
    std::string suffix = " (" + std::to_string(k) + ")" + ext;
    std::string base = name.substr(0, dot);
    // The base gives way so that number and extension stay whole. For " (2).flac", which is 9
    // bytes, at most 246 bytes of the base remain.
    base.resize(cut_at(base, name_max > suffix.size() ? name_max - suffix.size() : 0));
    return base + suffix;
}

// Whether each of the manifest's paths is under the source, by path index.
void paths_judge(struct import_run* r)
{
    // Worked out once per path, since the several links of a file share one path index. It has to
    // run before links_check and plan, which ask through mine.
    r->in_root.resize(r->m.paths.size());
    for (size_t i = 0; i < r->m.paths.size(); i++)
        r->in_root[i] = within(r->m.paths[i], r->root);
}

bool mine(const struct import_run* r, const struct manifest_entry& l)
{
    // plan adds paths to the manifest after paths_judge has run; those lie beyond the table and
    // are compared directly.
    return l.source < r->in_root.size() ? r->in_root[l.source] != 0 : within(r->m.paths[l.source], r->root);
}

// The path TAG/NAME of l in the data directory.
std::string entry_path(const struct import_run* r, const struct manifest_entry& l)
{
    std::string path = r->m.tags[l.tag];
    path += '/';
    path += manifest_name_of(r->m, l);
    return path;
}

// Checks the manifest's links of this source against the tree: a pending link is trusted once
// it is there, a link that is gone or is another file now is no longer the import's.
void links_check(struct import_run* r)
{
    // 0 for a link that is gone, 1 for one that is there, 2 for one of another source. A vector of
    // char and not of bool, because threads write neighbouring elements at once, and the packed
    // bits of a vector<bool> would share memory.
    std::vector<char> ok(r->m.links.size(), 0);
    // One look per link, on the machine's threads: a large tree has half a million.
    run_parallel(r->m.links.size(), parallel_workers(), [&](size_t k) {
        struct manifest_entry& l = r->m.links[k];
        if (!mine(r, l)) {
            // Links of other sources are not looked at and stay as they are, pending or not.
            ok[k] = 2;
            return;
        }
        std::string path = entry_path(r, l);
        struct stat st;
        bool there = fstatat(r->datafd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && l.symlink) {
            char target[PATH_MAX];
            ssize_t n = readlinkat(r->datafd, path.c_str(), target, sizeof target - 1);
            // The target must be the recorded path, and the link itself must be the inode recorded
            // for it, so a link that someone made anew in its place does not pass. A pending entry
            // was written before its link existed and has no such inode yet, so there the target
            // alone decides.
            there = S_ISLNK(st.st_mode) && n > 0 &&
                    std::string_view(target, static_cast<size_t>(n)) == r->m.paths[l.source] &&
                    (l.pending || static_cast<uint64_t>(st.st_ino) == l.link_ino);
            if (there)
                l.link_ino = static_cast<uint64_t>(st.st_ino);
        } else if (there) {
            there = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == l.dev &&
                    static_cast<uint64_t>(st.st_ino) == l.ino;
        }
        ok[k] = there ? 1 : 0;
    });
    // Those that stay, kept in place.
    size_t to = 0;
    for (size_t k = 0; k < r->m.links.size(); k++) {
        struct manifest_entry& l = r->m.links[k];
        if (ok[k] != 2) {
            // Both dropping an entry and settling a pending one change the manifest, so it has to
            // be saved.
            if (!ok[k] || l.pending)
                r->dirty = true;
            // Just the record is forgotten. Whatever now has that name in the tree is left alone.
            if (!ok[k])
                continue;
            l.pending = false;
        }
        // to never runs ahead of k, so no entry is overwritten before it has been read.
        r->m.links[to++] = l;
    }
    r->m.links.resize(to);
}

// The tags each file is to be under (as indexes in the manifest's table of tags, in the order of
// their names), by the value rules and one spelling per case variant.
std::vector<std::vector<uint32_t>> tags_wanted(struct import_run* r)
{
    // Runs parallel to r->files: wanted[i] belongs to files[i].
    std::vector<std::vector<uint32_t>> wanted(r->files.size());
    // Keyed by field and raw value, so a spelling that occurs in a thousand files is reported
    // once.
    std::map<std::pair<std::string, std::string>, struct import_change> seen_changes;
    std::vector<struct import_change> changes;
    std::vector<size_t> uses; // files per tag
    auto by_name = [r](uint32_t a, uint32_t b) { return r->m.tags[a] < r->m.tags[b]; };
    for (size_t i = 0; i < r->files.size(); i++) {
        struct source_file& f = r->files[i];
        std::vector<uint32_t>& w = wanted[i];
        for (const auto& [field, raw] : f.values) {
            changes.clear();
            for (const std::string& name : import_values(field, raw, r->o.split, &changes))
                w.push_back(manifest_tag_id(&r->m, name));
            for (struct import_change& c : changes) {
                auto key = std::make_pair(std::string(field_names[field]), c.raw);
                if (seen_changes.emplace(key, c).second)
                    r->changes.push_back({std::string(field_names[field]) + " " + quoted(c.raw),
                                          c.name, c.why});
            }
        }
        std::sort(w.begin(), w.end(), by_name);
        // A name can come up twice for one file, say as genre and as mood, and makes one link.
        // Sorting has put equal ids side by side, as unique needs.
        w.erase(std::unique(w.begin(), w.end()), w.end());
        w.shrink_to_fit();
        // The table of tags grows as new names turn up, so the counters have to follow before they
        // are used.
        if (uses.size() < r->m.tags.size())
            uses.resize(r->m.tags.size());
        // Counted after the duplicates are gone, so a file counts once per tag.
        for (uint32_t t : w)
            uses[t]++;
        f.values.clear();
        f.values.shrink_to_fit();
    }
    // Spellings by folded key, each with the number of files that use it.
    std::unordered_map<std::string, std::map<std::string, std::pair<size_t, uint32_t>>> spellings;
    // Tags known from the manifest that no file wants now have a count of 0 and take no part in
    // choosing a spelling.
    for (size_t t = 0; t < uses.size(); t++)
        if (uses[t] > 0)
            spellings[folded(r->m.tags[t])][r->m.tags[t]] = {uses[t], static_cast<uint32_t>(t)};
    std::vector<uint32_t> chosen(uses.size());
    bool any = false;
    for (size_t t = 0; t < chosen.size(); t++)
        chosen[t] = static_cast<uint32_t>(t);
    for (auto& [key, names] : spellings) {
        if (names.size() == 1)
            continue;
        const std::string* best = nullptr;
        size_t best_n = 0;
        uint32_t best_id = 0;
        bool best_exists = false;
        for (const auto& [name, use] : names) {
            struct stat st;
            bool exists = fstatat(r->datafd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(st.st_mode);
            // The spelling used by most files wins. On a tie, one that already has a directory
            // beats one that has none, and otherwise the first in byte order stays. If "Rock" and
            // "rock" have 5 files each and only "rock" exists, "rock" is chosen, which saves
            // moving links.
            if (best == nullptr || use.first > best_n || (use.first == best_n && exists && !best_exists)) {
                best = &name;
                best_n = use.first;
                best_id = use.second;
                best_exists = exists;
            }
        }
        std::string said;
        for (const auto& [name, use] : names) {
            // Done for the winner too, which maps to itself.
            chosen[use.second] = best_id;
            any = true;
            if (name != *best)
                said += std::string(said.empty() ? "" : ", ") + quoted(name) + " (" +
                        plural(use.first, "file", "files") + ")";
        }
        r->cases.push_back(said + " joined " + quoted(*best) + " (" +
                           plural(best_n, "file", "files") + ")");
    }
    // The groups come out of an unordered map, so they are sorted for a report that reads the same
    // each time.
    std::sort(r->cases.begin(), r->cases.end());
    if (any) {
        for (std::vector<uint32_t>& w : wanted) {
            for (uint32_t& t : w)
                t = chosen[t];
            // A file that had two spellings of a tag now has the same id twice, so the list is
            // sorted and thinned out again.
            std::sort(w.begin(), w.end(), by_name);
            w.erase(std::unique(w.begin(), w.end()), w.end());
        }
    }
    return wanted;
}

// The plan: which of the manifest's links go, which new ones come (appended to the manifest as
// pending), with the names chosen.
std::vector<struct op> plan(struct import_run* r, const std::vector<std::vector<uint32_t>>& wanted)
{
    std::vector<struct op> ops;
    // This source's links, by the file's identity (hard links) and by its path (symbolic ones),
    // each list in the manifest's order.
    std::vector<uint32_t> hard, soft;
    for (size_t k = 0; k < r->m.links.size(); k++) {
        const struct manifest_entry& l = r->m.links[k];
        if (mine(r, l))
            (l.symlink ? soft : hard).push_back(static_cast<uint32_t>(k));
    }
    // A reference to the vector, not to its elements, so it stays good when links are appended
    // further down.
    const std::vector<struct manifest_entry>& links = r->m.links;
    std::sort(hard.begin(), hard.end(), [&](uint32_t a, uint32_t b) {
        if (links[a].dev != links[b].dev)
            return links[a].dev < links[b].dev;
        return links[a].ino != links[b].ino ? links[a].ino < links[b].ino : a < b;
    });
    std::sort(soft.begin(), soft.end(), [&](uint32_t a, uint32_t b) {
        return links[a].source != links[b].source ? links[a].source < links[b].source : a < b;
    });
    std::vector<char> matched(r->m.links.size(), 0);
    // A link wanted: the file, and which of its wanted tags.
    struct add_want {
        uint32_t file, which;
    };
    std::vector<struct add_want> adds;
    std::vector<uint32_t> own;
    // With --remove nothing is matched here, so every link of this source reaches the removals
    // further down.
    for (size_t i = 0; i < r->files.size() && !r->o.remove; i++) {
        const struct source_file& f = r->files[i];
        if (f.status == TAGFILE_UNREADABLE || f.status == TAGFILE_NOT_REGULAR)
            continue; // neither its links nor its tags are known: left as they are
        own.clear();
        auto h = std::lower_bound(hard.begin(), hard.end(), f, [&](uint32_t k, const struct source_file& x) {
            return links[k].dev != x.dev ? links[k].dev < x.dev : links[k].ino < x.ino;
        });
        for (; h != hard.end() && links[*h].dev == f.dev && links[*h].ino == f.ino; ++h)
            own.push_back(*h);
        // A path the manifest does not know cannot have a symbolic link of ours.
        auto p = r->m.path_index.find(f.path);
        if (p != r->m.path_index.end()) {
            uint32_t id = p->second;
            auto s = std::lower_bound(soft.begin(), soft.end(), id,
                                      [&](uint32_t k, uint32_t x) { return links[k].source < x; });
            for (; s != soft.end() && links[*s].source == id; ++s)
                own.push_back(*s);
        }
        for (size_t w = 0; w < wanted[i].size(); w++) {
            uint32_t tag = wanted[i][w];
            bool have = false;
            // Hard and symbolic links count alike, so turning --symlinks on does not replace the
            // hard links that are already there. A link that has met one wish is passed over, and
            // a second one to the same file in the same tag stays unmatched.
            for (uint32_t k : own) {
                struct manifest_entry& l = r->m.links[k];
                if (l.tag != tag || matched[k])
                    continue;
                matched[k] = 1;
                have = true;
                if (r->m.paths[l.source] != f.path || l.size != f.size ||
                    l.mtime_ns != f.mtime_ns || l.dev != f.dev || l.ino != f.ino) {
                    // The file was moved or changed, but the link still serves. The updates leave
                    // the order of both lists intact: a hard link was found by dev and ino, which
                    // are equal already, and a symbolic one by source, which is equal too, so the
                    // binary searches for later files still work.
                    l.source = manifest_path_id(&r->m, f.path);
                    l.size = f.size;
                    l.mtime_ns = f.mtime_ns;
                    l.dev = f.dev;
                    l.ino = f.ino;
                    r->dirty = true;
                }
                break;
            }
            if (!have)
                adds.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(w)});
        }
        // A file whose tags could not be read keeps its links; one read gives up those it lost.
        if (f.status == TAGFILE_OK || f.status == TAGFILE_NOTAGS) {
            for (uint32_t k : own) {
                if (!matched[k]) {
                    matched[k] = 1;
                    // Marked as matched as well, or the sweep over the whole manifest below would
                    // remove it a second time.
                    ops.push_back({false, k});
                }
            }
        }
    }
    hard = {};
    soft = {};
    // Files no longer in the source, or no longer this file: their links go, but for a last copy.
    std::unordered_set<std::string_view> unread;
    // The paths of files that are there but could not be read. Their links must not be taken for
    // links to files that are gone.
    for (const struct source_file& f : r->files)
        if (f.status == TAGFILE_UNREADABLE || f.status == TAGFILE_NOT_REGULAR)
            unread.insert(f.path);
    for (size_t k = 0; k < r->m.links.size(); k++) {
        const struct manifest_entry& l = r->m.links[k];
        if (!matched[k] && mine(r, l) && (r->o.remove || !unread.contains(r->m.paths[l.source])))
            ops.push_back({false, k});
    }
    matched = {};
    // Names for the new links: the file's own, then "Artist - Title.ext", then numbered; taken
    // tag by tag (files in their order within each), a directory's listing read once, when a
    // link is first wanted there.
    std::stable_sort(adds.begin(), adds.end(), [&](const struct add_want& a, const struct add_want& b) {
        return wanted[a.file][a.which] < wanted[b.file][b.which];
    });
    std::vector<uint32_t> by_tag; // the manifest's links in the order of their tags
    by_tag.reserve(r->m.links.size());
    for (size_t k = 0; k < r->m.links.size(); k++)
        by_tag.push_back(static_cast<uint32_t>(k));
    std::stable_sort(by_tag.begin(), by_tag.end(),
                     [&](uint32_t a, uint32_t b) { return links[a].tag < links[b].tag; });
    // What the plan says, in the order of the files and their tags whatever order it was found in.
    struct said {
        uint32_t file, which;
        bool error;
        std::string text;
    };
    std::vector<struct said> notes;
    // The manifest's id for each file's path, looked up once though the file may get links in
    // several tags; UINT32_MAX means not looked up yet.
    std::vector<uint32_t> file_path(r->files.size(), UINT32_MAX);
    r->m.links.reserve(r->m.links.size() + adds.size());
    // Room for the new names (most are the file's own), so that the buffer does not grow by copies.
    size_t name_bytes = 0;
    for (const struct add_want& want : adds)
        name_bytes += r->files[want.file].path.size() - r->files[want.file].base;
    r->m.names.reserve(r->m.names.size() + name_bytes + name_bytes / 16);
    // adds and by_tag are both ordered by tag id, so existing moves forward along with g and the
    // old links are gone through once in all.
    for (size_t g = 0, existing = 0; g < adds.size();) {
        uint32_t tag_id = wanted[adds[g].file][adds[g].which];
        const std::string& tag = r->m.tags[tag_id];
        size_t end = g;
        while (end < adds.size() && wanted[adds[end].file][adds[end].which] == tag_id)
            end++;
        // Names the manifest has in this tag, whichever source they belong to. Links that this
        // plan removes are among them, so their names are not given out again in the same run.
        std::unordered_set<std::string> names;
        while (existing < by_tag.size() && r->m.links[by_tag[existing]].tag < tag_id)
            existing++;
        for (; existing < by_tag.size() && r->m.links[by_tag[existing]].tag == tag_id; existing++)
            names.emplace(manifest_name_of(r->m, r->m.links[by_tag[existing]]));
        std::unordered_set<std::string> disk = listed(r->datafd, tag);
        for (; g < end; g++) {
            const struct add_want& want = adds[g];
            const struct source_file& f = r->files[want.file];
            std::string own_name = import_link_name(std::string_view(f.path).substr(f.base));
            if (own_name.empty()) {
                notes.push_back({want.file, want.which, true, "No name can be made for " + shown(f.path)});
                continue;
            }
            // Both have to be asked: the manifest may list what is not on disk yet, and the
            // directory may hold files the user put there.
            auto is_free = [&](const std::string& n) { return !names.contains(n) && !disk.contains(n); };
            std::string name = own_name;
            if (!is_free(name)) {
                if (disk.contains(name) && !names.contains(name) &&
                    entry_is(r->datafd, tag, name, f))
                    continue; // already there, linked by someone else: theirs, left alone
                std::string ext;
                size_t dot = own_name.rfind('.');
                if (dot != std::string::npos && dot > 0)
                    ext = own_name.substr(dot);
                std::string alt;
                // Needs both tags. If "01.mp3" is taken, a file by A with the title B is tried as
                // "A - B.mp3", and after that as "A - B (2).mp3".
                if (!f.artist.empty() && !f.title.empty())
                    alt = import_link_name(f.artist + " - " + f.title);
                if (!alt.empty()) {
                    // Shortened before the extension is added, so that the extension survives the
                    // 255 byte limit.
                    alt.resize(cut_at(alt, name_max - std::min(name_max, ext.size())));
                    alt += ext;
                }
                std::string base = alt.empty() ? own_name : alt;
                name = base;
                // Numbers from the same base each time, so the suffixes do not pile up. It gives
                // up after 9999, and the file is then reported as an error.
                for (unsigned k = 2; !is_free(name) && k < 10000; k++)
                    name = numbered(base, k);
                if (!is_free(name)) {
                    notes.push_back({want.file, want.which, true,
                                     "No free name in " + shown(tag) + " for " + shown(f.path)});
                    continue;
                }
                notes.push_back({want.file, want.which, false,
                                 shown(tag) + "/" + shown(own_name) + " is another file: " +
                                     shown(f.path) + " is linked as " + quoted(name)});
            }
            if (file_path[want.file] == UINT32_MAX)
                file_path[want.file] = manifest_path_id(&r->m, f.path);
            // Marked pending until carry_out has made it. The last value is the inode of the link
            // itself, which for a hard link is that of the file.
            struct manifest_entry l = {tag_id, file_path[want.file], 0, 0, r->o.symlinks, true,
                                       f.dev, f.ino, f.size, f.mtime_ns, f.ino};
            if (!manifest_name_set(&r->m, &l, name)) {
                notes.push_back({want.file, want.which, true, "No name can be made for " + shown(f.path)});
                continue;
            }
            r->m.links.push_back(l);
            // Taken from now on, so the next file in this tag has to find another name.
            names.insert(std::move(name));
            ops.push_back({true, r->m.links.size() - 1});
        }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const struct said& a, const struct said& b) {
        return a.file != b.file ? a.file < b.file : a.which < b.which;
    });
    for (struct said& n : notes)
        (n.error ? r->rep.errors : r->clashes).push_back(std::move(n.text));
    return ops;
}

bool interrupted_early(void)
{
    return stop_asked.load();
}

// Failures that the next link would meet just the same: a full disk or quota, a read-only
// filesystem, an I/O error. Others concern one entry and go to the report while the run carries
// on.
bool stops_all(int err)
{
    return err == ENOSPC || err == EROFS || err == EDQUOT || err == EIO;
}

// Writes the manifest by rename: synced at the end of a whole run.
bool manifest_write(struct import_run* r, bool sync)
{
    std::string why;
    int err = 0;
    // Hands the manifest to the writer piece by piece through sink, so it does not have to be
    // built up as one string first.
    auto produce = [r](const std::function<bool(std::string_view)>& sink) {
        return manifest_store_format_to(r->m, sink);
    };
    if (!writer_file_replace(r->datafd, manifest_name, produce, sync, &why, &err)) {
        r->rep.error(why);
        // The first such error is kept, as the one that explains the stop.
        if (stops_all(err) && r->stop_errno == 0)
            r->stop_errno = err;
        return false;
    }
    return true;
}

// Carries the plan out, tag by tag, several tags at once (each directory has one writer);
// stops at a signal or a full or read-only disk.
void carry_out(struct import_run* r, std::vector<struct op>* ops)
{
    // Brings the operations of one tag and kind together, which is what the cutting into ranges
    // below relies on.
    std::sort(ops->begin(), ops->end(), [&](const struct op& a, const struct op& b) {
        const struct manifest_entry& la = r->m.links[a.link];
        const struct manifest_entry& lb = r->m.links[b.link];
        if (la.tag != lb.tag)
            return la.tag < lb.tag;
        if (a.add != b.add)
            return a.add < b.add; // removals first
        return a.link < b.link;
    });
    // Each tag's removals, then each tag's additions, as ranges of ops. The removals are
    // carried out by one thread: two removals of the same file's links from two tags at once
    // could each see the other link and take both, the file's last one included.
    std::vector<std::pair<size_t, size_t>> removals, additions;
    // If tag 1 has two removals and an addition and tag 2 has one addition, removals gets (0, 2)
    // and additions gets (2, 3) and (3, 4).
    for (size_t i = 0; i < ops->size();) {
        size_t end = i;
        while (end < ops->size() &&
               r->m.links[(*ops)[end].link].tag == r->m.links[(*ops)[i].link].tag &&
               (*ops)[end].add == (*ops)[i].add)
            end++;
        ((*ops)[i].add ? additions : removals).emplace_back(i, end);
        i = end;
    }
    // By link index, the entries that leave the manifest at the end: additions that were not made
    // and removals that were. The entries stay in place until the threads are done, because the
    // operations refer to them by index.
    std::vector<char> drop(r->m.links.size(), 0);
    std::vector<char> emptied(r->m.tags.size(), 0);
    struct shared {
        struct import_run* r;
        std::vector<struct op>* ops;
        std::vector<std::pair<size_t, size_t>>* groups;
        std::vector<char>* drop;
        std::vector<char>* emptied;
        std::atomic<size_t> next{0}, done{0};
        // 0 until a thread meets an error that stops everything; the others see it before their
        // next step.
        std::atomic<int> stop_errno{0};
        std::atomic<unsigned long long> made{0}, removed{0}, symlinks{0};
        std::atomic<bool> dirty{false};
        std::mutex m; // the lists of errors, kept copies, made and emptied tags
        std::condition_variable cv;
        size_t running = 0;
    } sh;
    sh.r = r;
    sh.ops = ops;
    sh.drop = &drop;
    sh.emptied = &emptied;
    auto work = [](void* arg) -> void* {
        auto* s = static_cast<struct shared*>(arg);
        struct import_run* run = s->r;
        std::vector<struct op>& todo = *s->ops;
        struct writer w; // this thread's: the steps of one directory at a time
        auto stop = [s] { return stop_asked.load() || s->stop_errno.load() != 0; };
        for (;;) {
            size_t g = s->next.fetch_add(1);
            if (g >= s->groups->size())
                break;
            auto [from, to] = (*s->groups)[g];
            // The groups are still gone through after a stop, so that each addition not made is
            // marked and does not stay in the manifest as a link. Removals not done need no mark:
            // their links are still there and still ours.
            if (stop()) {
                for (size_t i = from; i < to; i++)
                    if (todo[i].add)
                        (*s->drop)[todo[i].link] = 1;
                continue;
            }
            const std::string& tag = run->m.tags[run->m.links[todo[from].link].tag];
            bool adding = false;
            for (size_t i = from; i < to; i++)
                adding |= todo[i].add;
            bool made_dir = false;
            std::string why;
            int dir = writer_import_dir(run->datafd, tag, adding, &made_dir, &why);
            // Saved at once, before the lock and the list below can change errno.
            int dir_errno = errno;
            if (made_dir) {
                std::lock_guard<std::mutex> hold(s->m);
                // Remembered, because just the directories made by the import may be removed again
                // once they are empty.
                run->m.dirs.push_back(tag);
                s->dirty = true;
            }
            if (dir < 0) {
                for (size_t i = from; i < to; i++)
                    if (todo[i].add)
                        (*s->drop)[todo[i].link] = 1;
                std::lock_guard<std::mutex> hold(s->m);
                run->rep.error(why);
                // The exchange succeeds while the value is 0, so the first error to arrive is the
                // one that stays.
                int none = 0;
                if (stops_all(dir_errno))
                    s->stop_errno.compare_exchange_strong(none, dir_errno);
                continue;
            }
            for (size_t i = from; i < to; i++) {
                // A stop within a group: what is done up to i stands, and the additions from i on
                // are marked as not made.
                if (stop()) {
                    for (size_t j = i; j < to; j++)
                        if (todo[j].add)
                            (*s->drop)[todo[j].link] = 1;
                    break;
                }
                // Each link belongs to one operation and each operation to one group, so no other
                // thread touches this entry. The vector does not grow while the threads run, so
                // the reference holds.
                struct manifest_entry& l = run->m.links[todo[i].link];
                const std::string& source = run->m.paths[l.source];
                std::string name(manifest_name_of(run->m, l));
                int err = 0;
                struct writer_result res;
                if (todo[i].add) {
                    res = writer_import_link(&w, dir, tag, source, l.dev, l.ino, name, l.symlink,
                                             &l.link_ino, &err);
                    s->dirty = true;
                    if (res.outcome == WRITER_REFUSED) {
                        (*s->drop)[todo[i].link] = 1;
                        std::lock_guard<std::mutex> hold(s->m);
                        run->rep.error(res.why);
                    } else {
                        // From here the entry counts as made. Its kind is taken from what the
                        // writer reports, not from what was asked for.
                        l.pending = false;
                        l.symlink = res.symlink;
                        if (res.symlink)
                            s->symlinks++;
                        s->made++;
                    }
                } else {
                    res = writer_import_unlink(&w, dir, tag, name, l.symlink, source, l.dev,
                                               l.ino, l.link_ino, &err);
                    // The writer's outcome is the same for each refusal, so the wording tells them
                    // apart: these two phrases must stay in step with the messages made there. A
                    // link kept in this way is no error, and its entry stays for a later run to
                    // try again.
                    if (res.outcome == WRITER_REFUSED && res.why.starts_with("Kept ")) {
                        std::lock_guard<std::mutex> hold(s->m);
                        run->kept.push_back(res.why);
                    } else if (res.outcome == WRITER_REFUSED) {
                        // The name now belongs to something else, so the entry is forgotten. After
                        // any other refusal it stays in the manifest.
                        if (res.why.find("no longer the link") != std::string::npos) {
                            (*s->drop)[todo[i].link] = 1; // someone else's now
                            s->dirty = true;
                        }
                        std::lock_guard<std::mutex> hold(s->m);
                        run->rep.error(res.why);
                    } else {
                        s->dirty = true;
                        (*s->drop)[todo[i].link] = 1;
                        s->removed++;
                        std::lock_guard<std::mutex> hold(s->m);
                        (*s->emptied)[l.tag] = 1;
                    }
                }
                // Declared afresh for each operation, because a failed exchange writes the value
                // it found into it.
                int none = 0;
                if (stops_all(err))
                    s->stop_errno.compare_exchange_strong(none, err);
                s->done++;
            }
            close(dir);
        }
        std::lock_guard<std::mutex> hold(s->m);
        s->running--;
        s->cv.notify_all();
        return nullptr;
    };
    // Both phases use the same shared state. next starts over for the new groups, while done runs
    // on, so the progress counts up to the total of all operations.
    auto run_phase = [&](std::vector<std::pair<size_t, size_t>>* groups, size_t most) {
        sh.groups = groups;
        sh.next = 0;
        workers_run(std::max<size_t>(1, std::min(most, groups->size())), work, &sh,
                    [&] { r->prog.show("Linking:", sh.done.load(), ops->size(), false); });
    };
    r->prog.restart();
    run_phase(&removals, 1);
    // workers_run returns when its threads have ended, so the last removal is over before the
    // first addition begins. Each group is one tag, so the threads work in different directories.
    run_phase(&additions, parallel_workers());
    if (sh.stop_errno.load() != 0 && r->stop_errno == 0)
        r->stop_errno = sh.stop_errno.load();
    r->made += sh.made.load();
    r->removed += sh.removed.load();
    r->symlinks_made += sh.symlinks.load();
    r->dirty = r->dirty || sh.dirty.load();
    // The same report whatever order the threads took the tags in.
    std::sort(r->rep.errors.begin(), r->rep.errors.end());
    std::sort(r->kept.begin(), r->kept.end());
    // Closes the gaps left by dropped entries. The indexes in ops no longer fit after this;
    // import_main just counts the operations by kind.
    size_t to = 0;
    for (size_t k = 0; k < r->m.links.size(); k++)
        if (!drop[k])
            r->m.links[to++] = r->m.links[k];
    r->m.links.resize(to);
    // Tag directories the import made and emptied go; one that holds anything stays.
    std::vector<char> still(r->m.tags.size(), 0);
    for (const struct manifest_entry& l : r->m.links)
        still[l.tag] = 1;
    auto flag = [r](const std::vector<char>& v, const std::string& d) {
        auto t = r->m.tag_index.find(d);
        return t != r->m.tag_index.end() && v[t->second] != 0;
    };
    std::vector<std::string> dirs;
    for (const std::string& d : r->m.dirs) {
        // Tried just for directories in the manifest's own list, and there for those that lost a
        // link in this run, or for the whole list with --remove. A tag that still has a link of
        // any source is left out, and one the writer does not remove stays listed.
        if ((flag(emptied, d) || r->o.remove) && !flag(still, d) &&
            writer_import_rmdir(r->datafd, d).outcome == WRITER_DONE) {
            r->dirty = true;
            continue;
        }
        dirs.push_back(d);
    }
    r->m.dirs = std::move(dirs);
}

void dry_run_print(struct import_run* r, const std::vector<struct op>& ops)
{
    std::vector<size_t> now_by(r->m.tags.size(), 0);
    // plan has already appended the links to come, so the pending ones are left out to get the
    // number as it is now.
    for (const struct manifest_entry& l : r->m.links)
        if (mine(r, l) && !l.pending)
            now_by[l.tag]++;
    std::vector<std::pair<size_t, size_t>> by(r->m.tags.size()); // adds, removals
    std::vector<char> changed(r->m.tags.size(), 0);
    for (const struct op& o : ops) {
        const struct manifest_entry& l = r->m.links[o.link];
        (o.add ? by[l.tag].first : by[l.tag].second)++;
        changed[l.tag] = 1;
    }
    // Ordered by name for printing, whereas the counts above are by tag id.
    std::map<std::string, std::pair<size_t, size_t>> per_tag;
    std::map<std::string, size_t> now;
    for (size_t t = 0; t < changed.size(); t++) {
        if (changed[t]) {
            per_tag[r->m.tags[t]] = by[t];
            now[r->m.tags[t]] = now_by[t];
        }
    }
    printf("Dry run: nothing is written.\n");
    if (!per_tag.empty())
        printf("Tags that would change (links after the run, made, removed):\n");
    for (const auto& [tag, n] : per_tag) {
        // With 10 links now, 3 to make and 2 to remove, 11 are left. The numbers are unsigned, so
        // min keeps the difference from wrapping below 0.
        size_t after = now[tag] + n.first - std::min(now[tag] + n.first, n.second);
        printf("  %s: %s (+%s, -%s)\n", shown(tag).c_str(), counted(after).c_str(),
               counted(n.first).c_str(), counted(n.second).c_str());
    }
    for (const std::string& c : r->clashes)
        printf("Clash: %s\n", c.c_str());
    // raw already holds the field and the quoted value, as tags_wanted put them together.
    for (const struct import_change& c : r->changes) {
        if (c.name.empty())
            printf("Skipped: %s (%s)\n", c.raw.c_str(), c.why.c_str());
        else
            printf("Changed: %s to %s (%s)\n", c.raw.c_str(), quoted(c.name).c_str(),
                   c.why.c_str());
    }
    for (const std::string& c : r->cases)
        printf("Case: %s\n", c.c_str());
}

} // namespace

const char* import_field_name(int field)
{
    return field >= 0 && field < IMPORT_FIELDS ? field_names[field] : "";
}

std::vector<std::string> import_values(int field, std::string_view raw, std::string_view split,
                                       std::vector<struct import_change>* changes)
{
    std::vector<std::string> out;
    if (field == IMPORT_YEAR || field == IMPORT_DECADE) {
        std::string v = trimmed(raw);
        // Just the first four characters have to be digits, so a full date will do: "1997-05-12"
        // gives 1997 as year and 1990s as decade, while "97" is reported and skipped.
        if (v.size() < 4 || !std::all_of(v.begin(), v.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
            changes->push_back({std::string(raw), "", "skipped: not a year"});
            return out;
        }
        std::string year = v.substr(0, 4);
        if (field == IMPORT_YEAR)
            out.push_back(year);
        else
            out.push_back(year.substr(0, 3) + "0s");
        return out;
    }
    std::vector<std::string_view> pieces;
    // Other fields stay whole whatever the split characters are, since a comma in an artist's name
    // does not separate two artists.
    bool splits = (field == IMPORT_GENRE || field == IMPORT_MOOD) && !split.empty();
    size_t at = 0;
    for (size_t i = 0; splits && i < raw.size(); i++) {
        if (split.find(raw[i]) != std::string_view::npos) {
            pieces.push_back(raw.substr(at, i - at));
            at = i + 1;
        }
    }
    // The rest after the last separator, or the whole value if there was none. "Rock; Pop" is cut
    // into "Rock" and " Pop", and clean_piece takes off the blank.
    pieces.push_back(raw.substr(at));
    for (std::string_view p : pieces) {
        std::string name = clean_piece(p, changes);
        if (!name.empty())
            out.push_back(std::move(name));
    }
    return out;
}

std::string import_link_name(std::string_view fname)
{
    bool subst = false, removed = false;
    std::string s = substituted(fname, &subst, &removed);
    if (s.size() > name_max) {
        size_t dot = s.rfind('.');
        // An ending of fewer than 16 bytes, dot included, counts as an extension and is kept
        // whole; a longer one is just part of the name. A 300 byte name ending in ".flac" keeps
        // its first 250 bytes and those 5, or slightly fewer where a character would be split.
        std::string ext = dot != std::string::npos && s.size() - dot < 16 ? s.substr(dot) : "";
        s = s.substr(0, cut_at(s, name_max - ext.size())) + ext;
    }
    // Blanks at the edges of a file name are kept, unlike in tag names; just a name made up of
    // nothing else is refused.
    if (s.empty() || s == "." || s == ".." || trimmed(s).empty())
        return "";
    return s;
}

int import_main(int argc, const char* const* argv)
{
    struct import_run r;
    int status = options_parse(argc, argv, &r.o);
    if (status != 0)
        return status < 0 ? 0 : status;
    // Status 2 is for a request turned down before the import began; a run that began and met
    // trouble ends with 1.
    auto refuse = [](const std::string& why) {
        fprintf(stderr, "vorl import: %s\n", why.c_str());
        return 2;
    };
    // Folding case variants and reading names need the characters, whatever the locale.
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        setlocale(LC_CTYPE, "");
    r.root = real_path(r.o.source);
    struct stat st;
    if (r.root.empty() || stat(r.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(shown(r.o.source) + " is not a directory to import from" +
                      (r.root.empty() ? std::string(": ") + strerror(errno) : ""));
    std::string into = r.o.into;
    if (into.empty()) {
        const char* env = getenv("VORL_DATA");
        if (env == nullptr || *env == '\0')
            return refuse("no data directory: give --into DIR or set VORL_DATA");
        into = env;
    }
    struct stat dst;
    if (lstat(into.c_str(), &dst) != 0) {
        if (errno != ENOENT)
            return refuse("cannot use " + shown(into) + ": " + strerror(errno));
        // A dry run goes on without the directory and leaves datafd at -1. Otherwise the directory
        // is made here, its last component only, so the parent has to exist.
        if (r.o.dry_run || r.o.remove) {
            if (r.o.remove)
                return refuse(shown(into) + " does not exist");
        } else if (mkdir(into.c_str(), 0777) != 0) {
            return refuse("cannot make " + shown(into) + ": " + strerror(errno));
        }
    } else if (!S_ISDIR(dst.st_mode) && !(S_ISLNK(dst.st_mode) && stat(into.c_str(), &dst) == 0 &&
                                          S_ISDIR(dst.st_mode))) {
        return refuse(shown(into) + " is not a directory");
    }
    r.dir = real_path(into);
    bool dir_missing = r.dir.empty();
    if (dir_missing) {
        // A dry run into a directory still to be made: judged by where it would be.
        size_t slash = into.find_last_of('/');
        // A path not yet made cannot be resolved, but its parent can: for "tags" that is the
        // current directory, for "music/tags" it is "music".
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : into.substr(0, slash);
        r.dir = real_path(parent) + "/" + into.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    // Judged on resolved paths, so symbolic links on the way do not hide that one lies in the
    // other. A bind mount would, and walk looks out for that by inode.
    if (within(r.dir, r.root))
        return refuse("the data directory " + shown(r.dir) + " is inside the source " +
                      shown(r.root) + ": every run would import its own links");
    if (within(r.root, r.dir))
        return refuse("the source " + shown(r.root) + " is inside the data directory " +
                      shown(r.dir));
    if (!dir_missing) {
        r.datafd = open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (r.datafd < 0)
            return refuse("cannot open " + shown(r.dir) + ": " + strerror(errno));
        std::string why;
        // An unreadable manifest ends the run: going on without it would treat the links made
        // before as the user's own and write a new manifest over the old.
        if (!manifest_store_load(r.dir.c_str(), &r.m, &why)) {
            fprintf(stderr, "vorl import: %s; nothing was changed (move it aside to start "
                            "again: the links it recorded then count as your own)\n",
                    why.c_str());
            return 1;
        }
    }
    struct manifest_source* src = nullptr;
    for (struct manifest_source& s : r.m.sources)
        if (s.root == r.root)
            src = &s;
    if (!r.o.by_given && src != nullptr) {
        struct options fields;
        // The recorded fields go through the same parser as the command line. It insists on a
        // SOURCE, hence the third argument. If they are not understood, the default below applies.
        std::string by = "--by=" + src->fields;
        const char* args[] = {"import", by.c_str(), r.root.c_str()};
        if (options_parse(3, args, &fields) == 0)
            r.o.fields = fields.fields;
    }
    if (r.o.fields.empty())
        r.o.fields = {IMPORT_GENRE};
    if (!r.o.split_given && src != nullptr)
        r.o.split = src->split;
    // A source once imported with symbolic links goes on that way without the option being
    // repeated.
    if (src != nullptr && !r.o.symlinks)
        r.o.symlinks = src->symlinks;
    // dst may so far describe what the path named before the directory was opened or made; walk
    // needs the identity of the directory actually in use.
    if (r.datafd >= 0)
        fstat(r.datafd, &dst);

    struct sigaction sa = {};
    // From here a signal no longer ends the process but sets the flag, so that the phases below
    // can stop at a point where manifest and tree match.
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    auto started = std::chrono::steady_clock::now();
    // VORL_IMPORT_PHASES: the time of each phase on standard error, for the benchmark.
    bool phases_shown = getenv("VORL_IMPORT_PHASES") != nullptr;
    auto phase_at = started;
    auto phase = [&](const char* what) {
        auto now = std::chrono::steady_clock::now();
        if (phases_shown)
            fprintf(stderr, "vorl import: phase %s %.3f s\n", what,
                    std::chrono::duration<double>(now - phase_at).count());
        phase_at = now;
    };
    walk(r.root, r.datafd >= 0 ? dst.st_dev : 0, r.datafd >= 0 ? dst.st_ino : 0, &r.files, &r.rep);
    // The listing comes in whatever order the filesystem gives. plan hands out names in the order
    // of the files, so sorting is what makes a rerun choose the same ones.
    std::sort(r.files.begin(), r.files.end(),
              [](const struct source_file& a, const struct source_file& b) { return a.path < b.path; });
    phase("walk");
    // Taking links back needs no tags, so the files are not read. They are marked as having none,
    // in place of the default that would make them look unreadable.
    if (!r.o.remove)
        read_all(&r.files, r.o.fields, &r.prog);
    else
        for (struct source_file& f : r.files)
            f.status = TAGFILE_NOTAGS;
    r.prog.clear();
    phase("read");
    for (const struct source_file& f : r.files) {
        if (r.o.remove)
            break;
        // Also counts files that have tags but none in the chosen fields. This has to come before
        // tags_wanted, which empties the values. After a stop, unreadable files are not reported,
        // because those not reached look the same.
        if (f.status == TAGFILE_NOTAGS || (f.status == TAGFILE_OK && f.values.empty()))
            r.no_tags++;
        else if (f.status == TAGFILE_UNREADABLE && !stop_asked.load())
            r.rep.error("Cannot read the tags of " + shown(f.path));
    }
    paths_judge(&r);
    if (r.datafd >= 0)
        links_check(&r);
    phase("check");
    std::vector<std::vector<uint32_t>> wanted;
    if (!r.o.remove)
        wanted = tags_wanted(&r);
    phase("values");
    std::vector<struct op> ops;
    // Without a data directory yet (a dry run), every name is free.
    if (!interrupted_early())
        ops = plan(&r, wanted);
    phase("plan");
    bool interrupted = stop_asked.load();
    if (r.o.dry_run) {
        dry_run_print(&r, ops);
    } else if (!interrupted) {
        // Just additions call for writing the manifest in advance: a removal that is cut short
        // leaves an entry whose link is gone, and links_check drops such an entry on the next run.
        bool adds = std::any_of(ops.begin(), ops.end(), [](const struct op& o) { return o.add; });
        if (src == nullptr && !r.o.remove) {
            r.m.sources.push_back({r.root, "", r.o.split, r.o.symlinks});
            // Taken after the push, which may have moved the sources.
            src = &r.m.sources.back();
            r.dirty = true;
        }
        if (src != nullptr) {
            std::string fields;
            for (int f : r.o.fields)
                fields += std::string(fields.empty() ? "" : ",") + field_names[f];
            // A changed choice has to be saved even if it leads to no new link, because the next
            // run falls back on it.
            if (src->fields != fields || src->split != r.o.split || src->symlinks != r.o.symlinks)
                r.dirty = true;
            src->fields = fields;
            src->split = r.o.split;
            src->symlinks = r.o.symlinks;
        }
        // The links to come are written down first, so that whatever stops the run, what it
        // made is known to be the import's.
        if (!adds || manifest_write(&r, false)) {
            // Reached when the pending links are in the manifest file or there were none to add.
            // If that write failed, the tree is not touched.
            phase("pending");
            carry_out(&r, &ops);
            phase("links");
            if (r.o.remove) {
                // Links that were kept or could not be removed still belong to this source, so its
                // record stays with them and a later --remove can find it.
                bool left = std::any_of(r.m.links.begin(), r.m.links.end(),
                                        [&](const struct manifest_entry& l) { return mine(&r, l); });
                if (!left) {
                    std::erase_if(r.m.sources, [&](const struct manifest_source& s) { return s.root == r.root; });
                    r.dirty = true;
                }
            }
            if (r.dirty) {
                // With no import left, the tags that stay are the user's.
                if (r.m.sources.empty() && r.m.links.empty()) {
                    // ENOENT is fine: there may have been no manifest file to begin with.
                    if (unlinkat(r.datafd, manifest_name, 0) != 0 && errno != ENOENT)
                        r.rep.error(std::string("Cannot remove ") + manifest_name + ": " + strerror(errno));
                } else {
                    // Synced when the run went through to its end; after a signal the sync is left
                    // out.
                    manifest_write(&r, !stop_asked.load());
                }
            }
        }
        // Asked again, since the signal may have come during the linking.
        interrupted = stop_asked.load();
    }
    phase("end");
    r.prog.clear();
    if (r.datafd >= 0)
        close(r.datafd);

    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<char> tag_used(r.m.tags.size(), 0);
    size_t tags_n = 0;
    // Counts each tag of this source once, however many links it has.
    for (const struct manifest_entry& l : r.m.links)
        if (mine(&r, l) && !tag_used[l.tag]) {
            tag_used[l.tag] = 1;
            tags_n++;
        }
    char took[32];
    snprintf(took, sizeof took, "%.1f", secs);
    const bool dry = r.o.dry_run;
    unsigned long long would_make = 0, would_remove = 0;
    // What the plan holds, for the summary of a dry run; a real run reports what was actually made
    // and removed.
    for (const struct op& o : ops)
        (o.add ? would_make : would_remove)++;
    std::string summary = "Read " + plural(r.files.size(), "file", "files") + " in " + took + " s: ";
    if (dry) {
        summary += "would make " + plural(would_make, "link", "links") + ", remove " +
                   counted(would_remove);
    } else {
        summary += plural(tags_n, "tag", "tags") + ", " + plural(r.made, "link", "links") +
                   " made";
        if (r.removed > 0)
            summary += ", " + counted(r.removed) + " removed";
        if (!r.kept.empty())
            summary += ", " + counted(r.kept.size()) + " kept as the only copy";
    }
    summary += ", " + plural(r.no_tags, "file", "files") + " without tags";
    if (r.rep.specials > 0)
        summary += ", " + counted(r.rep.specials) + (r.rep.specials == 1 ? " FIFO or device" : " FIFOs or devices") + " left alone";
    if (r.rep.symlinks_skipped > 0)
        summary += ", " + plural(r.rep.symlinks_skipped, "symbolic link", "symbolic links") +
                   " not followed";
    summary += ", " + plural(r.rep.errors.size(), "error", "errors");
    for (const std::string& k : r.kept)
        fprintf(stderr, "vorl import: %s\n", k.c_str());
    for (size_t i = 0; i < r.rep.errors.size() && i < errors_shown; i++)
        fprintf(stderr, "vorl import: %s\n", r.rep.errors[i].c_str());
    // With 27 errors, 20 are printed and this line says "and 7 errors more".
    if (r.rep.errors.size() > errors_shown)
        fprintf(stderr, "vorl import: and %s more\n",
                plural(r.rep.errors.size() - errors_shown, "error", "errors").c_str());
    if (r.stop_errno != 0)
        fprintf(stderr, "vorl import: stopped: %s; the tree and its manifest agree, and a rerun "
                        "completes the work\n",
                strerror(r.stop_errno));
    if (interrupted)
        fprintf(stderr, "vorl import: interrupted; the tree and its manifest agree, and a rerun "
                        "completes the work\n");
    printf("%s\n", summary.c_str());
    if (r.symlinks_made > 0)
        printf("Made %s: vorl shows them with set links on\n",
               plural(r.symlinks_made, "symbolic link", "symbolic links").c_str());
    fflush(stdout);
    // Links kept as the last copy do not count as a failure; errors, a signal or a stop do.
    return r.rep.errors.empty() && !interrupted && r.stop_errno == 0 ? 0 : 1;
}

} // namespace vorl
