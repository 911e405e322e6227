// SPDX-License-Identifier: GPL-2.0-or-later
// vorl import as a process, on real tagged files: the whole source and data trees compared
// before and after each run.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "audio.h"
#include "eventually.h"
#include "import.h"
#include "manifest.h"
#include "mpd.h"
#include "server.h"
#include "snapshot.h"
#include "tempdir.h"
#include "term.h"

// Spawns the vorl binary with its output sent to files, waits for it, and judges the run by exit
// status, by text in the two streams and by the trees left on disk. Most tests share a fixture
// holding one temporary directory with a source tree and a data tree; they make songs, take a
// snapshot, run the import and compare again. Links are traced back to their songs by inode, so a
// test can state the wanted tree as a plain map. Other tests call the value rules and the manifest
// text functions directly, and one plays an imported song through a real server and terminal. A
// snapshot has to be taken after a test's own edits and before the run it judges, or those edits
// would show up as the import's.
extern char** environ;

namespace vorl::test {

namespace {

// What one finished run left: status is the exit code, or 128 plus the signal number if a signal
// ended it, so a death by SIGINT (2) reads as 130.
struct ImportRun {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    // A file that cannot be opened reads as an empty string: both iterators are then at the end at
    // once.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts `vorl import args...`, its output into files beside out_base; its pid.
pid_t import_start(const std::vector<std::string>& args, const std::string& out_base)
{
    std::vector<std::string> all = {VORL_BINARY, "import"};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, so all must not be changed or go out of scope before
    // the spawn.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    // The argument list of a spawned program has to end in a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as standard input the child reads end of file at once and cannot wait on the
    // terminal that runs the tests.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (out_base + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out_base + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno. EXPECT is used because
    // ASSERT returns without a value, which this function's return type does not allow. The child
    // gets the environment of the test process.
    EXPECT_EQ(posix_spawn(&pid, VORL_BINARY, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The child may still be running here, which lets a test signal it midway; import_wait has to
    // follow to collect it.
    return pid;
}

// Waits before reading, so that both output files are complete; out_base must be the one given to
// import_start.
ImportRun import_wait(pid_t pid, const std::string& out_base)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), slurp(out_base + ".out"),
            slurp(out_base + ".err")};
}

// Replaces the values of key in the file's tags, in place (the file keeps its inode).
void retag(const std::string& path, const std::string& key, const std::vector<std::string>& values)
{
    TagLib::FileRef f(path.c_str());
    // A failed ASSERT leaves retag alone, not the test that called it.
    ASSERT_FALSE(f.isNull());
    TagLib::PropertyMap props = f.file()->properties();
    TagLib::StringList list;
    for (const std::string& v : values)
        list.append(TagLib::String(v, TagLib::String::UTF8));
    // The whole list under key is replaced, so values not passed in are dropped; the other
    // properties go back as they were read.
    props.replace(key, list);
    f.file()->setProperties(props);
    ASSERT_TRUE(f.save());
}

// tree_diff's lines cut to what changed and where: "gone: P", "new: P", "changed: P".
std::string diff_of(const Tree& a, const Tree& b)
{
    std::string d = tree_diff(a, b), out;
    // Takes the diff line by line; each line is expected to end in a newline, since the next one
    // starts at nl + 1. Lines starting with "gone: " pass through whole.
    for (size_t at = 0; at < d.size();) {
        size_t nl = d.find('\n', at);
        std::string line = d.substr(at, nl - at);
        // The search starts at 9, the length of "changed: ", so that it finds the ": " after the
        // path and not the one in the prefix. For "new: " lines the cut is made from the right,
        // one word ahead of " ino ", so that spaces in a path such as "02 Freddie.mp3" survive.
        if (line.starts_with("changed: "))
            line = line.substr(0, line.find(": ", 9));
        else if (line.starts_with("new: "))
            line = line.substr(0, line.rfind(" ", line.rfind(" ino ") - 1));
        out += line + "\n";
        at = nl + 1;
    }
    return out;
}

// The fixture is built afresh for each test, so no tree or manifest carries over from one test to
// another. src and data are made from dir, which therefore has to be declared first.
class Import : public ::testing::Test {
  protected:
    TempDir dir;
    std::string src = dir / "Music";
    std::string data = dir / "tags";
    // Numbers the output files, so that a later run in the same test does not overwrite those of
    // an earlier one.
    int runs = 0;

    void song(const std::string& rel, const AudioTags& tags,
              enum audio_format format = AUDIO_FLAC)
    {
        audio_make(src + "/" + rel, format, tags, 0.5);
    }
    ImportRun import(std::vector<std::string> args)
    {
        // The usual source and target go in front unless the first argument is "-", which is
        // dropped and leaves the rest as the full command line. So import({"--dry-run"}) runs with
        // SRC --into DATA --dry-run, while import({"-"}) passes nothing at all. The empty test
        // comes first because args[0] must not be read from an empty vector.
        if (args.empty() || args[0] != "-")
            args.insert(args.begin(), {src, "--into", data});
        else
            args.erase(args.begin());
        // The output files lie beside Music and tags, outside both trees, so they do not disturb
        // snapshots of either.
        std::string base = dir / ("run" + std::to_string(++runs));
        return import_wait(import_start(args, base), base);
    }
    // The data tree's links as "TAG/NAME" to the source file they are (by inode; a symbolic
    // link by its target), the manifest left out.
    std::map<std::string, std::string> links(void)
    {
        // A hard link has the inode of its source file, so the number leads back to the path. If
        // two source paths shared an inode, the one listed last would stand for both.
        std::map<ino_t, std::string> by_ino;
        for (const auto& [path, e] : tree_list(src, false))
            if (e.type == 'f')
                by_ino[e.ino] = path;
        std::map<std::string, std::string> out;
        for (const auto& [path, e] : tree_list(data, false)) {
            // Directories are left out, so an empty tag directory does not show here; tests that
            // care about one look at tree_list itself.
            if (e.type == 'd' || path == manifest_name)
                continue;
            // "?" stays for a regular file whose inode is not in the source: a user's own file, or
            // the kept copy of a song whose source is gone.
            std::string what = "?";
            // A target below src is cut to its relative path, the form used for hard links; a
            // target elsewhere is kept in full.
            if (e.type == 'l')
                what = e.content.starts_with(src + "/") ? e.content.substr(src.size() + 1) : e.content;
            if (e.type == 'f' && by_ino.contains(e.ino))
                what = by_ino[e.ino];
            out[path] = what;
        }
        return out;
    }
};

TEST_F(Import, FirstBuildRerunChangedTagRemovedFile)
{
    song("A/Blue/01 So What.flac", {{"TITLE", {"So What"}}, {"ARTIST", {"Miles"}},
                                    {"GENRE", {"Jazz", "Modal"}}, {"MOOD", {"Calm"}},
                                    {"DATE", {"1959-08-17"}}});
    song("A/Blue/02 Freddie.mp3", {{"TITLE", {"Freddie"}}, {"ARTIST", {"Miles"}},
                                   {"GENRE", {"Jazz"}}, {"DATE", {"1959"}}}, AUDIO_MP3);
    song("B/track.ogg", {{"TITLE", {"Beat"}}, {"GENRE", {"Hip-Hop; Jazz"}}, {"MOOD", {"Calm;Up"}}},
         AUDIO_OGG);
    song("C/untagged.flac", {});
    Tree source_before = tree_list(src);

    // The six tags are 1950s, Calm, Up, Hip-Hop, Jazz and Modal. The ten links are five by genre,
    // three by mood and two by decade; "Hip-Hop; Jazz" and "Calm;Up" are single values that have
    // to be split for this to add up.
    ImportRun r = import({"--by", "genre,mood,decade"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Read 4 files in 0.0 s: 6 tags, 10 links made, 1 file without tags, 0 errors\n");
    std::map<std::string, std::string> want = {
        {"1950s/01 So What.flac", "A/Blue/01 So What.flac"},
        {"1950s/02 Freddie.mp3", "A/Blue/02 Freddie.mp3"},
        {"Calm/01 So What.flac", "A/Blue/01 So What.flac"},
        {"Calm/track.ogg", "B/track.ogg"},
        {"Up/track.ogg", "B/track.ogg"},
        {"Hip-Hop/track.ogg", "B/track.ogg"},
        {"Jazz/01 So What.flac", "A/Blue/01 So What.flac"},
        {"Jazz/02 Freddie.mp3", "A/Blue/02 Freddie.mp3"},
        {"Jazz/track.ogg", "B/track.ogg"},
        {"Modal/01 So What.flac", "A/Blue/01 So What.flac"},
    };
    EXPECT_EQ(links(), want);
    // The source's entries are as they were but for their link counts.
    Tree source_after = tree_list(src);
    // With equal sizes, and a lookup of each new path in the old tree below, a renamed file cannot
    // slip through.
    ASSERT_EQ(source_after.size(), source_before.size());
    for (auto& [path, e] : source_after) {
        TreeEntry was = source_before[path];
        // Each hard link in the data tree raises the link count of its source file, so that one
        // field is taken over before comparing.
        if (e.type == 'f')
            was.nlink = e.nlink;
        EXPECT_EQ(e, was) << path;
    }

    // A rerun with nothing changed writes nothing, the manifest included (same inode).
    Tree built = tree_list(data);
    // No --by this time, yet the same six tags are expected: the fields chosen in the first run
    // have to carry over.
    r = import({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(diff_of(built, tree_list(data)), "");
    EXPECT_EQ(r.out, "Read 4 files in 0.0 s: 6 tags, 0 links made, 1 file without tags, 0 errors\n");

    // A changed tag moves exactly its links: Freddie leaves Jazz for Blues.
    retag(src + "/A/Blue/02 Freddie.mp3", "GENRE", {"Blues"});
    // Taken again after the retag, because the data tree's hard links share the retagged file and
    // changed with it.
    built = tree_list(data);
    r = import({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Jazz held So What, Freddie and track; with Freddie gone two remain, hence "2 (+0, -1)".
    EXPECT_NE(r.out.find("  Blues: 1 (+1, -0)\n  Jazz: 2 (+0, -1)\n"), std::string::npos) << r.out;
    EXPECT_EQ(diff_of(built, tree_list(data)), "") << "a dry run writes nothing";
    r = import({});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string diff = diff_of(built, tree_list(data));
    // Freddie's link under 1950s is not listed: one of its links went and one was made, so its
    // link count is the same as before.
    EXPECT_EQ(diff, "changed: .vorl-import\ngone: Jazz/02 Freddie.mp3\nnew: Blues\n"
                    "new: Blues/02 Freddie.mp3\n")
        << diff;

    // A removed file: its links go, but for the last, which now is the file's only copy.
    built = tree_list(data);
    // So What had four links, under 1950s, Calm, Jazz and Modal. With the source name gone they
    // are all that holds its data, so three may go and one must stay.
    ASSERT_EQ(unlink((src + "/A/Blue/01 So What.flac").c_str()), 0);
    r = import({});
    // Keeping the last copy is reported on standard error but does not make the run fail.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("it is the only copy of the file"), std::string::npos) << r.err;
    int left = 0;
    for (const auto& [path, what] : links())
        if (path.find("So What") != std::string::npos)
            left++;
    EXPECT_EQ(left, 1);
    EXPECT_NE(r.out.find("3 removed, 1 kept as the only copy"), std::string::npos) << r.out;
    // Rerun again: the kept copy stays, reported again, nothing else moves.
    built = tree_list(data);
    r = import({});
    EXPECT_EQ(diff_of(built, tree_list(data)), "");
}

// A file under many tags whose source goes: its links are taken back together, and one stays,
// however the removals are spread over the threads.
TEST_F(Import, ManyLinksOfAGoneFileLeaveOne)
{
    // Forty genres give many.flac forty links in forty directories, of which thirty-nine have to
    // go once the source is unlinked.
    std::vector<std::string> genres;
    for (int i = 0; i < 40; i++)
        genres.push_back("G" + std::to_string(i));
    song("A/many.flac", {{"TITLE", {"Many"}}, {"GENRE", genres}});
    // A second song keeps the source from being empty and G0 in use after many.flac is gone.
    song("A/other.flac", {{"TITLE", {"Other"}}, {"GENRE", {"G0"}}});
    ImportRun r = import({});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(unlink((src + "/A/many.flac").c_str()), 0);
    // The first pass has to stop at one link; the second has to leave that one alone, though its
    // source is still missing.
    for (int run = 0; run < 2; run++) {
        r = import({});
        EXPECT_EQ(r.status, 0) << r.err;
        int left = 0;
        for (const auto& [path, what] : links())
            left += path.find("many.flac") != std::string::npos;
        EXPECT_EQ(left, 1) << "run " << run << ": " << r.out;
    }
}

TEST_F(Import, UserLinksKeptAndRemoveTakesBackOnlyTheImports)
{
    song("a.flac", {{"TITLE", {"A"}}, {"GENRE", {"Jazz"}}});
    song("b.flac", {{"TITLE", {"B"}}, {"GENRE", {"Jazz", "Soul"}}});
    // Made before the first import, so the directory is the user's and must outlive --remove.
    make_dirs(data + "/Mine");
    write_file(data + "/Mine/own.flac", "the user's own file");
    ASSERT_EQ(import({}).status, 0);
    // The user's :tag edits: a song linked into an imported tag and into one of their own.
    ASSERT_EQ(link((src + "/a.flac").c_str(), (data + "/Soul/a.flac").c_str()), 0);
    // These links are made behind the import's back, so the manifest does not record them,
    // although their inodes are those of source files.
    ASSERT_EQ(link((src + "/b.flac").c_str(), (data + "/Mine/b.flac").c_str()), 0);
    // b leaves Soul; a rerun leaves the user's a in Soul, so Soul stays.
    retag(src + "/b.flac", "GENRE", {"Jazz"});
    Tree before = tree_list(data);
    ImportRun r = import({});
    ASSERT_EQ(r.status, 0) << r.err;
    // b had four names: the source, Jazz, Soul and Mine. Losing the one in Soul lowers the count
    // to three, which is why Jazz/b.flac and Mine/b.flac show as changed without being touched.
    EXPECT_EQ(diff_of(before, tree_list(data)),
              "changed: .vorl-import\nchanged: Jazz/b.flac\nchanged: Mine/b.flac\n"
              "gone: Soul/b.flac\n");

    r = import({"--remove"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Mine/own.flac maps to "?" because no source file has its inode. Soul stays because the
    // user's a.flac is in it.
    std::map<std::string, std::string> want = {
        {"Mine/b.flac", "b.flac"}, {"Mine/own.flac", "?"}, {"Soul/a.flac", "a.flac"}};
    EXPECT_EQ(links(), want);
    // Jazz was the import's and is empty now: gone. The manifest goes with the last import.
    Tree after = tree_list(data);
    EXPECT_FALSE(after.contains("Jazz"));
    EXPECT_FALSE(after.contains(manifest_name));
    EXPECT_EQ(after.at("Mine/own.flac").content, "the user's own file");
}

// Four files named 01.flac want the same place under Jazz, so the import has to give out other
// names and then hold to them.
TEST_F(Import, ClashNamesAreStableAcrossReruns)
{
    song("X/01.flac", {{"TITLE", {"Intro"}}, {"ARTIST", {"Xa"}}, {"GENRE", {"Jazz"}}});
    song("Y/01.flac", {{"TITLE", {"Intro"}}, {"ARTIST", {"Ya"}}, {"GENRE", {"Jazz"}}});
    song("Z/01.flac", {{"TITLE", {"Intro"}}, {"ARTIST", {"Ya"}}, {"GENRE", {"Jazz"}}});
    song("W/01.flac", {{"GENRE", {"Jazz"}}});
    ImportRun r = import({"--dry-run"});
    EXPECT_NE(r.out.find("Clash: Jazz/01.flac is another file: " + src +
                         "/Y/01.flac is linked as \"Ya - Intro.flac\""),
              std::string::npos)
        << r.out;
    r = import({});
    ASSERT_EQ(r.status, 0) << r.err;
    // W comes first by path and gets the plain name. X and Y fall back to "Artist - Title"; Z has
    // the same artist and title as Y, so it gets " (2)" as well.
    std::map<std::string, std::string> want = {{"Jazz/01.flac", "W/01.flac"},
            {"Jazz/Xa - Intro.flac", "X/01.flac"},
            {"Jazz/Ya - Intro.flac", "Y/01.flac"},
            {"Jazz/Ya - Intro (2).flac", "Z/01.flac"}};
    EXPECT_EQ(links(), want);
    // The first file gone: the others keep the names they were given.
    Tree before = tree_list(data);
    ASSERT_EQ(unlink((src + "/X/01.flac").c_str()), 0);
    ASSERT_EQ(unlink((src + "/W/01.flac").c_str()), 0);
    // V sorts ahead of Y and Z, so names handed out afresh in path order would move theirs.
    // Jazz/01.flac is still held by W's kept copy, so V gets its "Artist - Title" name.
    song("V/01.flac", {{"TITLE", {"Other"}}, {"ARTIST", {"Va"}}, {"GENRE", {"Jazz"}}});
    r = import({});
    // W's and X's links are now the only copies of those files: kept.
    want = {{"Jazz/01.flac", "?"},
            {"Jazz/Xa - Intro.flac", "?"},
            {"Jazz/Va - Other.flac", "V/01.flac"},
            {"Jazz/Ya - Intro.flac", "Y/01.flac"},
            {"Jazz/Ya - Intro (2).flac", "Z/01.flac"}};
    EXPECT_EQ(links(), want);
}

TEST(ImportValues, Rules)
{
    // Each row gives a raw value, the names it must yield and the start of the reason for the
    // first change. Genre is split at ";" while artist is not, so "Earth; Wind" stays whole. Of an
    // escape sequence just the control byte goes, leaving "[31m" as text. "AC..." and "DC" are
    // separate literals because a \x escape would take D and C as further hex digits.
    static const struct {
        int field;
        const char* raw;
        std::vector<std::string> names;
        const char* why; // of the first change, "" for none
    } cases[] = {
        {IMPORT_GENRE, "Jazz", {"Jazz"}, ""},
        {IMPORT_GENRE, "Jazz;Hip-Hop", {"Jazz", "Hip-Hop"}, ""},
        {IMPORT_GENRE, " Jazz ; Soul ", {"Jazz", "Soul"}, "trimmed"},
        {IMPORT_ARTIST, "AC/DC", {"AC\xe2\x88\x95" "DC"}, "a / or NUL became"},
        {IMPORT_ARTIST, "Earth; Wind", {"Earth; Wind"}, ""},
        {IMPORT_GENRE, "Tab\tand\x1b[31mred\x7f", {"Taband[31mred"}, "control bytes removed"},
        {IMPORT_GENRE, "\xc2\x85next", {"next"}, "control bytes removed"},
        {IMPORT_GENRE, ".", {}, "skipped"},
        {IMPORT_GENRE, "..", {}, "skipped"},
        {IMPORT_GENRE, "  ", {}, "skipped"},
        {IMPORT_GENRE, ";;", {}, ""},
        {IMPORT_YEAR, "1973-05-01", {"1973"}, ""},
        {IMPORT_DECADE, "1973-05-01", {"1970s"}, ""},
        {IMPORT_DECADE, "May 1973", {}, "skipped: not a year"},
    };
    for (const auto& c : cases) {
        std::vector<struct import_change> changes;
        EXPECT_EQ(import_values(c.field, c.raw, ";", &changes), c.names) << c.raw;
        // A row without a reason must report no change, unless it yields no names either, as ";;"
        // does. The message reads changes[0] on failure alone, when the list cannot be empty.
        if (*c.why == '\0') {
            EXPECT_TRUE(changes.empty() || c.names.empty()) << c.raw << ": " << changes[0].why;
        } else {
            // Stops the test here, since changes[0] is read next.
            ASSERT_FALSE(changes.empty()) << c.raw;
        }
        if (*c.why != '\0') {
            // Compared by prefix, so the table can leave out the rest of the wording.
            EXPECT_TRUE(changes[0].why.starts_with(c.why)) << c.raw << ": " << changes[0].why;
        }
    }
    // NUL inside a value (as a tag may hold it) becomes a visible mark; 255 bytes at most, cut
    // on a character boundary.
    std::vector<struct import_change> changes;
    // The length 3 is given because a plain C string would end at the NUL, after "a".
    EXPECT_EQ(import_values(IMPORT_GENRE, std::string_view("a\0b", 3), ";", &changes),
              std::vector<std::string>{"a\xe2\x90\x80" "b"});
    std::string long_value;
    for (int i = 0; i < 200; i++)
        long_value += "\xc3\xa9"; // é, two bytes
    // 200 characters of two bytes make 400. Byte 255 would fall inside the 128th character, so 127
    // whole ones are kept, which is 254 bytes.
    std::vector<std::string> cut = import_values(IMPORT_GENRE, long_value, ";", &changes);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), 254u);
    // changes was also passed to the NUL case above, so the last entry is the one to look at.
    EXPECT_EQ(changes.back().why, "cut at 255 bytes");
}

// Tags and file names come from outside, so they must neither break the tree's paths nor send
// control bytes to the terminal through the report.
TEST_F(Import, HostileAndMultiValuedTagsAndCaseVariants)
{
    song("1.flac", {{"GENRE", {"Rock/Pop", "jazz"}}, {"MOOD", {"\x1b[2J"}}});
    song("2.flac", {{"GENRE", {"Jazz", "..", " "}}});
    song("3.flac", {{"GENRE", {"Jazz;Soul"}}});
    song("new\nline.flac", {{"GENRE", {"Soul"}}});
    // Puts the value into the file with its control byte, followed by ";Soul", so cleaning and
    // splitting both have to work on it.
    audio_flac_raw_tag(src + "/3.flac", "GENRE", "Jazz\x01;Soul");
    ImportRun r = import({"--by", "genre,mood", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The dry run has to name each change. Control bytes appear spelled out, as in "\x1b". The
    // lone "jazz" of 1.flac joins "Jazz", which 2.flac and 3.flac use.
    for (const char* said : {"Changed: genre \"Rock/Pop\" to \"Rock\xe2\x88\x95Pop\"",
                             "Skipped: genre \"..\"", "Changed: mood \"\\x1b[2J\" to \"[2J\"",
                             "Case: \"jazz\" (1 file) joined \"Jazz\" (2 files)",
                             "Changed: genre \"Jazz\\x01\" to \"Jazz\" (control bytes removed)"})
        EXPECT_NE(r.out.find(said), std::string::npos) << said << " in\n" << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no control byte reaches the output";
    r = import({"--by", "genre,mood"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tag "." + "." and the blank one of 2.flac yield no directory, so it is linked under Jazz
    // alone. The newline is taken out of the link's name while the source file keeps its own.
    std::map<std::string, std::string> want = {
        {"Rock\xe2\x88\x95Pop/1.flac", "1.flac"}, {"Jazz/1.flac", "1.flac"},
        {"Jazz/2.flac", "2.flac"},                {"Jazz/3.flac", "3.flac"},
        {"Soul/3.flac", "3.flac"},                {"[2J/1.flac", "1.flac"},
        {"Soul/newline.flac", "new\nline.flac"}};
    EXPECT_EQ(links(), want);
}

TEST_F(Import, SpecialFilesLoopsAndUnreadableFiles)
{
    song("a/1.flac", {{"GENRE", {"Jazz"}}});
    // This link points back to the source's top, so a walk that followed it would go round through
    // a/loop/a/loop.
    ASSERT_EQ(symlink("..", (src + "/a/loop").c_str()), 0);
    // loop1 and loop2 point at each other and lead to no file. With loop and alias.flac they make
    // the four symbolic links counted below.
    ASSERT_EQ(symlink("loop2", (src + "/a/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (src + "/a/loop2").c_str()), 0);
    ASSERT_EQ(symlink("1.flac", (src + "/a/alias.flac").c_str()), 0);
    // Opening a FIFO for reading waits for a writer, so the import has to tell the type before it
    // opens the file; its name ends in .mp3 to tempt it.
    ASSERT_EQ(mkfifo((src + "/a/fifo.mp3").c_str(), 0644), 0);
    // Making a device node needs privileges that the test may not have, so the expected count is 2
    // or 1 depending on whether this worked.
    bool device = mknod((src + "/a/null.flac").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    write_file(src + "/a/broken.flac", "not a flac file at all");
    ImportRun r = import({});
    // One bad file makes the status 1 but does not stop the rest: a/1.flac is still linked.
    EXPECT_EQ(r.status, 1) << "the unreadable file is an error";
    EXPECT_NE(r.err.find("Cannot read the tags of " + src + "/a/broken.flac"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(device ? "2 FIFOs or devices left alone" : "1 FIFO or device left alone"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("4 symbolic links not followed"), std::string::npos) << r.out;
    std::map<std::string, std::string> want = {{"Jazz/1.flac", "a/1.flac"}};
    EXPECT_EQ(links(), want);
}

TEST_F(Import, RefusedArguments)
{
    make_dirs(src);
    write_file(dir / "file", "x");
    make_dirs(src + "/inner");
    static const struct {
        // MUSIC and ROOT stand for paths that are not known until the temporary directory exists;
        // the loop below puts them in.
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{}, "give the directory to import from"},
        {{"MUSIC", "--by", "genre,tempo"}, "no field named \"tempo\""},
        {{"MUSIC", "--frobnicate"}, "unknown option: --frobnicate"},
        {{"MUSIC", "--into", "MUSIC/inner"}, "is inside the source"},
        {{"MUSIC", "--into", "ROOT"}, "is inside the data directory"},
        {{"MUSIC", "--into", "ROOT/file"}, "is not a directory"},
        {{"ROOT/file", "--into", "ROOT/tags"}, "is not a directory to import from"},
    };
    Tree before = tree_list(dir.path());
    for (const auto& c : cases) {
        // The leading "-" keeps import() from adding its own source and target, so the first row
        // really runs without arguments.
        std::vector<std::string> args = {"-"};
        for (std::string a : c.args) {
            // Cuts the five letters of MUSIC and keeps the rest, so "MUSIC/inner" becomes src +
            // "/inner"; ROOT is four letters.
            if (a.starts_with("MUSIC"))
                a = src + a.substr(5);
            if (a.starts_with("ROOT"))
                a = dir.path() + a.substr(4);
            args.push_back(a);
        }
        ImportRun r = import(args);
        // Refused arguments give status 2, apart from the 1 of a run that started and met errors.
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    Tree after = tree_list(dir.path());
    // The runs' own output files lie in the directory compared here and are not the import's
    // doing. erase returns the next iterator, because the erased one must not be advanced.
    for (auto it = after.begin(); it != after.end();)
        it = it->first.starts_with("run") ? after.erase(it) : std::next(it);
    for (auto it = before.begin(); it != before.end();)
        it = it->first.starts_with("run") ? before.erase(it) : std::next(it);
    EXPECT_EQ(diff_of(before, after), "");
}

// Every link the manifest records is in the tree as recorded, and every entry of the tree is
// the user's or recorded: what a stopped run must leave.
void expect_consistent(const std::string& data, const std::set<std::string>& users)
{
    struct manifest m;
    std::string why;
    ASSERT_TRUE(manifest_load(data.c_str(), &m, &why)) << why;
    std::set<std::string> recorded;
    for (const struct manifest_link& l : m.links) {
        struct stat st;
        std::string path = data + "/" + l.tag + "/" + l.name;
        if (l.pending && lstat(path.c_str(), &st) != 0)
            continue; // written down before it was made, and never made: a rerun forgets it
        // Also fills st for the inode check below. A pending link that does exist gets here too
        // and must match like the others.
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        // A symbolic link has an inode of its own, so the recorded number is compared for hard
        // links alone.
        if (!l.symlink) {
            EXPECT_EQ(st.st_ino, l.ino) << path;
        }
        recorded.insert(l.tag + "/" + l.name);
    }
    for (const auto& [path, e] : tree_list(data, false)) {
        if (e.type == 'd' || path == manifest_name)
            continue;
        EXPECT_TRUE(recorded.contains(path) || users.contains(path)) << path << " is no one's";
        // Two links at least means that the song has another name besides this one, normally its
        // source.
        if (e.type == 'f') {
            EXPECT_GE(e.nlink, 2u) << path << " would be a file's only link";
        }
    }
}

TEST_F(Import, InterruptedThenRerun)
{
    // Many links (a hundred genres a file), so that the signal comes while it links.
    std::string genres = "G0";
    for (int g = 1; g < 100; g++)
        genres += ";G" + std::to_string(g);
    // The hundred genres are one value joined by ";", so each file is read once but linked a
    // hundred times.
    song("seed.flac", {{"GENRE", {genres}}});
    // Copying the seed's bytes gives 300 more files with the same tags without encoding each of
    // them.
    for (int i = 0; i < 300; i++) {
        std::string path = src + "/d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".flac";
        make_dirs(src + "/d" + std::to_string(i % 30));
        std::ifstream in(src + "/seed.flac", std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    std::string base = dir / "int";
    pid_t pid = import_start({src, "--into", data, "--by", "genre"}, base);
    // Once the first tag directory is there, it is linking.
    eventually([&] { return access((data + "/G0").c_str(), F_OK) == 0; }, 30000);
    // The child has not been waited for, so its pid is still its own even if it has already
    // finished.
    kill(pid, SIGINT);
    ImportRun r = import_wait(pid, base);
    // Both ends are allowed, since the signal may come too late. A child killed outright by SIGINT
    // would give 130 and fail here.
    if (r.status == 1)
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.status, 0) << "it had finished before the signal came";
    expect_consistent(data, {});
    r = import({});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_consistent(data, {});
    // 301 files, the seed included, times 100 genres.
    EXPECT_EQ(links().size(), 30100u);
    Tree done = tree_list(data, false);
    r = import({});
    EXPECT_EQ(diff_of(done, tree_list(data, false)), "");
}

// A small file system of its own for the data directory, where this test may mount one.
class SmallFs {
  public:
    // Mounting can fail without the needed rights; mounted() tells, and the caller must ask before
    // it relies on the limits in opts.
    explicit SmallFs(const std::string& at, const char* opts) : at_(at)
    {
        make_dirs(at);
        mounted_ = mount("vorl-import-test", at.c_str(), "tmpfs", 0, opts) == 0;
    }
    ~SmallFs()
    {
        // MNT_DETACH takes the mount out of the tree even if something still has it open. The
        // object is local to the test, so this comes before the fixture's TempDir is destroyed.
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool readonly(void)
    {
        // A remount keeps the contents and changes the flags; source and type are ignored for it,
        // hence the null pointers.
        return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::string at_;
    bool mounted_;
};

TEST_F(Import, OtherFileSystemFullAndReadOnly)
{
    for (int i = 0; i < 40; i++)
        song("s" + std::to_string(i) + ".flac", {{"GENRE", {"G" + std::to_string(i % 20)}}});
    // Twenty tag directories and forty symbolic links would need sixty inodes, not counting the
    // root and the manifest. With 24 the import has to run out partway, and the system reports
    // that as no space left.
    SmallFs fs(data, "size=1m,nr_inodes=24");
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount rights in this container)";
    // Another file system: symbolic links, said so; then full, stopped with the system's reason.
    ImportRun r = import({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a rerun completes the work"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("symbolic links: vorl shows them with set links on"), std::string::npos)
        << r.out;
    struct manifest m;
    std::string why;
    // The space may run out before a manifest is in place, so its absence is accepted; one that is
    // there has to load.
    if (access((data + "/" + manifest_name).c_str(), F_OK) == 0) {
        ASSERT_TRUE(manifest_load(data.c_str(), &m, &why)) << why;
        for (const struct manifest_link& l : m.links) {
            struct stat st;
            // A pending entry may or may not have been made, so just the finished ones have to
            // exist.
            if (!l.pending) {
                EXPECT_EQ(lstat((data + "/" + l.tag + "/" + l.name).c_str(), &st), 0) << l.name;
            }
        }
    }
    // No regular file but the manifest may be left, such as a half-written temporary one.
    for (const auto& [path, e] : tree_list(data))
        EXPECT_TRUE(e.type == 'd' || e.type == 'l' || path == manifest_name) << path;

    // Read-only: nothing changes, the reason is named.
    Tree before = tree_list(data);
    ASSERT_TRUE(fs.readonly());
    r = import({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    EXPECT_EQ(diff_of(before, tree_list(data)), "");
}

// An imported song plays as its source path in the server's music directory, wherever the tree
// lies; a tree inside the music directory is said to be there on the first frame.
TEST(ImportPlay, ImportedSongPlaysAsItsSource)
{
    // In the second case the tree is inside the music directory but outside the source Miles,
    // since a target inside the source is refused.
    static const struct {
        const char* source; // under the music directory
        const char* tree;   // relative to the test's directory
        bool noted;
    } cases[] = {
        {"", "tags", false},
        {"Miles", "music/tags", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string music = dir / "music";
        audio_make(music + "/Miles/Blue/sowhat.flac",
                   AUDIO_FLAC, {{"TITLE", {"So What"}}, {"GENRE", {"Jazz"}}}, 30.0);
        Mpd::Options o;
        o.music_dir = music;
        Mpd mpd(o);
        // The server has to know the song before it can be asked to play it by path.
        mpd.update_db();
        std::string base = dir / "run";
        std::string source = *c.source ? music + "/" + c.source : music;
        ImportRun r = import_wait(import_start({source, "--into", dir / c.tree}, base), base);
        ASSERT_EQ(r.status, 0) << r.err;
        // VORL_DATA points the player at the imported tree, and a configuration directory inside
        // the test's own keeps the user's settings out.
        Term::Options to = {.cols = 100, .rows = 24,
                            .env = {{"VORL_DATA", dir / c.tree}, {"MPD_HOST", mpd.socket()},
                                    {"XDG_CONFIG_HOME", dir / "config"}},
                            .unset = {}, .stderr_tty = false, .binary = ""};
        Term t(to);
        ASSERT_TRUE(t.wait_text("sowhat.flac")) << t.screen();
        // Checked in both directions: the note must be absent when the tree lies outside the music
        // directory.
        EXPECT_EQ(t.screen().find("inside the server's music directory") != std::string::npos,
                  c.noted)
            << t.screen();
        t.key(Key::Tab);
        t.key(Key::Enter);
        // The path counts from the music directory, not from the import's source, so "Miles/" has
        // to be there even when Miles itself was imported.
        EXPECT_TRUE(t.wait_for([&] { return view(mpd.socket()).playing() == "Miles/Blue/sowhat.flac"; }))
            << view(mpd.socket()).playing() << "\n" << t.screen() << t.err();
        t.send("q");
        EXPECT_EQ(t.wait_exit(5000), 0) << t.err();
    }
}

// The manifest's tables keep each tag and path once and every name in one buffer: the text must
// come back the same through them, whatever the fields hold, and a tag or path shared by several
// links, or a link of no tag, must stay each link's own.
TEST(ImportManifest, TextRoundTripsThroughTheTables)
{
    struct manifest m;
    // The tabs here, and the newline and backslash in the rows below, would break up a line-based
    // text if they were written as they are.
    m.sources.push_back({"/music\there", "genre,mood", ";", false});
    m.dirs = {"Jazz", "Tab\there"};
    struct row {
        std::string tag, name, source;
        bool symlink, pending;
    };
    const row rows[] = {
        {"Jazz", "01 So What.flac", "/music/A/01 So What.flac", false, false},
        {"Jazz", "02 Freddie.mp3", "/music/A/02 Freddie.mp3", false, true},
        {"Blues", "01 So What.flac", "/music/A/01 So What.flac", true, false},
        {"Tab\there", "new\nline\\back.ogg", "/music/new\nline\\back.ogg", false, false},
        {"", "", "/music/empty", false, false},
        {"Jazz", "Artist - Title (2).flac", "/music/B/01 So What.flac", false, false},
    };
    for (const row& r : rows) {
        std::string_view src = manifest_intern(&m, r.source);
        // The size is taken before the push, so the first row gets 10 and 20, the second 11 and
        // 21. Distinct numbers make a mix-up between rows visible in the text.
        m.links.push_back({r.tag, r.name, src, r.symlink, r.pending, 1, m.links.size() + 10,
                           123, 456789, m.links.size() + 20});
    }
    std::string text = manifest_format(m), why;
    struct manifest back;
    ASSERT_TRUE(manifest_parse(text, &back, &why)) << why;
    // Formatting the parsed manifest again covers the fields that the comparison below leaves out,
    // such as the numbers.
    EXPECT_EQ(manifest_format(back), text);
    ASSERT_EQ(back.links.size(), std::size(rows));
    // Sets, so that the order in which links come back does not matter. The second row becomes
    // "Jazz|02 Freddie.mp3|/music/A/02 Freddie.mp3|hp".
    std::set<std::string> want, got;
    for (const row& r : rows)
        want.insert(r.tag + "|" + r.name + "|" + r.source + "|" + (r.symlink ? "s" : "h") +
                    (r.pending ? "p" : ""));
    for (const struct manifest_link& l : back.links)
        got.insert(l.tag + "|" + l.name + "|" + std::string(l.source) + "|" + (l.symlink ? "s" : "h") +
                   (l.pending ? "p" : ""));
    EXPECT_EQ(got, want);
    // A damaged line is named and leaves nothing behind.
    std::string cut = text.substr(0, text.size() - 1) + "\tx\n";
    // The last line has been given one field too many. back still holds the six links parsed
    // above, so this also shows that a failed parse empties it.
    EXPECT_FALSE(manifest_parse(cut, &back, &why));
    EXPECT_NE(why.find("is damaged"), std::string::npos) << why;
    EXPECT_TRUE(back.links.empty());
}

} // namespace

} // namespace vorl::test
