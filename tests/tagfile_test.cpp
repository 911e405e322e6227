// SPDX-License-Identifier: GPL-2.0-or-later
// The tag reader over real files of each format, and over files that are broken or hostile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "audio.h"
#include "tagfile.h"
#include "tempdir.h"

namespace vorl {
namespace {

using test::AudioTags;

// Joins the values of one field with "|", so that one comparison checks their number, order and
// text: two artists give "Miles Davis|Bill Evans". A field without values gives "", but so does a
// field with a single empty value; where that difference matters, look at t.values itself.
std::string joined(const struct tagfile& t, enum tagfile_field f)
{
    std::string s;
    for (const std::string& v : t.values[f])
        s += (s.empty() ? "" : "|") + v;
    return s;
}

TEST(Tagfile, ReadsEachFormatsFieldsAndLength)
{
    static constexpr test::audio_format formats[] = {
        test::AUDIO_FLAC, test::AUDIO_MP3, test::AUDIO_OGG,
        test::AUDIO_OPUS, test::AUDIO_M4A, test::AUDIO_WAV,
    };
    const AudioTags tags = {
        {"TITLE", {"Blue in Green"}},   {"ARTIST", {"Miles Davis", "Bill Evans"}},
        {"ALBUMARTIST", {"Miles Davis"}}, {"ALBUM", {"Kind of Blue"}},
        {"TRACKNUMBER", {"3"}},         {"DISCNUMBER", {"1"}},
        {"DATE", {"1959"}},             {"GENRE", {"Jazz"}},
        {"MOOD", {"Calm"}},             {"COMPOSER", {"Bill Evans"}},
    };
    test::TempDir dir;
    for (test::audio_format format : formats) {
        std::string path = dir / (std::string("song") + test::audio_ext(format));
        test::audio_make(path, format, tags, 2.0);
        SCOPED_TRACE(path);
        struct tagfile t;
        ASSERT_EQ(tagfile_read(path.c_str(), &t), TAGFILE_OK);
        EXPECT_EQ(joined(t, TAGFILE_TITLE), "Blue in Green");
        // WAV's RIFF INFO chunk keeps one artist; the others keep both.
        if (format != test::AUDIO_WAV) {
            EXPECT_EQ(joined(t, TAGFILE_ARTIST), "Miles Davis|Bill Evans");
        }
        EXPECT_EQ(joined(t, TAGFILE_ALBUM), "Kind of Blue");
        // Only the first character is compared, so a track given with a total, such as "3/12",
        // passes as well as a plain "3".
        EXPECT_EQ(joined(t, TAGFILE_TRACK).substr(0, 1), "3");
        EXPECT_EQ(joined(t, TAGFILE_DATE), "1959");
        EXPECT_EQ(joined(t, TAGFILE_GENRE), "Jazz");
        if (format != test::AUDIO_WAV) {
            EXPECT_EQ(joined(t, TAGFILE_ALBUMARTIST), "Miles Davis");
            EXPECT_EQ(joined(t, TAGFILE_COMPOSER), "Bill Evans");
        }
        // The file was made 2.0 seconds long; the window of 1801 to 2299 ms leaves room for
        // formats whose length comes out a little off.
        EXPECT_GT(t.length_ms, 1800u);
        EXPECT_LT(t.length_ms, 2300u);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Device, inode, size and time must be exactly what stat gives, since the tag cache tells
        // a changed file from a known one by such values.
        EXPECT_EQ(t.dev, st.st_dev);
        EXPECT_EQ(t.ino, st.st_ino);
        EXPECT_EQ(t.size, st.st_size);
        // The LL keeps the product in 64 bits whatever the width of tv_sec: 2 s and 5 ns give
        // 2000000005.
        EXPECT_EQ(t.mtime_ns, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    }
}

TEST(Tagfile, Id3v1LatinOneArrivesAsUtf8)
{
    test::TempDir dir;
    std::string path = dir / "old.mp3";
    test::audio_make(path, test::AUDIO_MP3_V1,
                     {{"TITLE", {"Caf\u00e9 Cr\u00e8me"}}, {"ARTIST", {"Bj\u00f6rk"}},
                      {"DATE", {"1993"}}, {"TRACKNUMBER", {"7"}}});
    struct tagfile t;
    ASSERT_EQ(tagfile_read(path.c_str(), &t), TAGFILE_OK);
    // In Latin-1 the accented e is the single byte E9, in UTF-8 the pair C3 A9. The expected text
    // is UTF-8, so bytes passed on unconverted would not match.
    EXPECT_EQ(joined(t, TAGFILE_TITLE), "Caf\u00e9 Cr\u00e8me");
    EXPECT_EQ(joined(t, TAGFILE_ARTIST), "Bj\u00f6rk");
    EXPECT_EQ(joined(t, TAGFILE_DATE), "1993");
    EXPECT_EQ(joined(t, TAGFILE_TRACK), "7");
}

TEST(Tagfile, HostileValuesAreBoundedAndKeptAsText)
{
    test::TempDir dir;
    // A value of a mebibyte of multi-byte characters: cut on a character boundary.
    std::string huge;
    // Each round adds 5 bytes, a 2-byte and a 3-byte character, so the loop stops at 1048580
    // bytes.
    while (huge.size() < (1u << 20))
        huge += "\u00e9\u4e2d";
    std::string big = dir / "big.flac";
    test::audio_make(big, test::AUDIO_FLAC, {{"TITLE", {huge}}, {"ARTIST", {"A"}}});
    struct tagfile t;
    ASSERT_EQ(tagfile_read(big.c_str(), &t), TAGFILE_OK);
    ASSERT_EQ(t.values[TAGFILE_TITLE].size(), 1u);
    const std::string& cut = t.values[TAGFILE_TITLE][0];
    EXPECT_LE(cut.size(), TAGFILE_VALUE_MAX);
    // The longest character here has 3 bytes, so backing up to a boundary costs at most 2 bytes. A
    // value much shorter than the limit would mean that more than a split character was dropped.
    EXPECT_GT(cut.size(), TAGFILE_VALUE_MAX - 4);
    EXPECT_EQ(huge.compare(0, cut.size(), cut), 0);
    // The first byte left out must start a character. UTF-8 continuation bytes have the form
    // 10xxxxxx, which the mask turns into 80; a cut between C3 and A9 would leave A9 here and
    // fail.
    EXPECT_NE(static_cast<unsigned char>(huge[cut.size()]) & 0xC0, 0x80);

    // Many values: a bounded number kept.
    std::vector<std::string> many(1000, "x");
    test::audio_make(big, test::AUDIO_FLAC, {{"GENRE", many}});
    ASSERT_EQ(tagfile_read(big.c_str(), &t), TAGFILE_OK);
    EXPECT_EQ(t.values[TAGFILE_GENRE].size(), TAGFILE_VALUES_MAX);

    // Control bytes and an escape sequence come back as the file holds them: the display escapes.
    std::string esc = "Evil\x1b]0;owned\x07\x1b[2J\r\n\x7f";
    std::string ctl = dir / "ctl.flac";
    test::audio_make(ctl, test::AUDIO_FLAC);
    test::audio_flac_raw_tag(ctl, "TITLE", esc);
    // t still comes from the earlier reads, one of which filled the title, so this read has to
    // replace the old values and not add to them.
    ASSERT_EQ(tagfile_read(ctl.c_str(), &t), TAGFILE_OK);
    EXPECT_EQ(joined(t, TAGFILE_TITLE), esc);

    // Invalid UTF-8 never comes back as invalid UTF-8.
    std::string bad = dir / "bad.flac";
    test::audio_make(bad, test::AUDIO_FLAC);
    // FF and FE never occur in UTF-8, and C0 80 is an overlong form of NUL. The last escape ends
    // before the x, which is no hex digit.
    test::audio_flac_raw_tag(bad, "TITLE", "ok\xff\xfe\xc0\x80x");
    // Dropping the title and repairing it are both accepted; the loop below checks whatever came
    // back.
    EXPECT_NE(tagfile_read(bad.c_str(), &t), TAGFILE_UNREADABLE);
    for (const std::string& v : t.values[TAGFILE_TITLE]) {
        for (size_t i = 0; i < v.size();) {
            // Unsigned, because where char is signed a byte such as E9 would be negative and count
            // as below 80.
            unsigned char c = v[i];
            size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // 80 to BF cannot start a character, and C0 and C1 could only start overlong forms.
            ASSERT_TRUE(c < 0x80 || c >= 0xC2) << v;
            // This must come before the inner loop, which reads up to v[i + n - 1].
            ASSERT_LE(i + n, v.size()) << v;
            for (size_t k = 1; k < n; k++)
                ASSERT_EQ(static_cast<unsigned char>(v[i + k]) & 0xC0, 0x80) << v;
            i += n;
        }
    }
}

TEST(Tagfile, FilesWithoutTagsBrokenOrNotRegular)
{
    test::TempDir dir;
    struct tagfile t;

    std::string bare = dir / "bare.flac";
    test::audio_make(bare, test::AUDIO_FLAC, {}, 1.0);
    // Having no tags is a result of its own: the length and the inode are still filled in.
    EXPECT_EQ(tagfile_read(bare.c_str(), &t), TAGFILE_NOTAGS);
    EXPECT_GT(t.length_ms, 800u);
    EXPECT_NE(t.ino, 0u);

    // Cut inside its tag: nothing of the tag is trusted; cut inside the audio: the tag stands.
    std::string cut = dir / "cut.mp3";
    test::audio_make(cut, test::AUDIO_MP3, {{"TITLE", {"Cut"}}});
    struct stat whole;
    ASSERT_EQ(stat(cut.c_str(), &whole), 0);
    test::audio_truncate(cut, 20);
    EXPECT_NE(tagfile_read(cut.c_str(), &t), TAGFILE_OK);
    EXPECT_TRUE(t.values[TAGFILE_TITLE].empty());
    std::string half = dir / "half.flac";
    test::audio_make(half, test::AUDIO_FLAC, {{"TITLE", {"Half"}}}, 4.0);
    ASSERT_EQ(stat(half.c_str(), &whole), 0);
    // FLAC keeps its tags ahead of the audio frames, so half the file still holds the whole title.
    test::audio_truncate(half, whole.st_size / 2);
    ASSERT_EQ(tagfile_read(half.c_str(), &t), TAGFILE_OK);
    EXPECT_EQ(joined(t, TAGFILE_TITLE), "Half");

    std::string junk = dir / "junk.ogg";
    test::write_file(junk, std::string(5000, 'j'));
    EXPECT_EQ(tagfile_read(junk.c_str(), &t), TAGFILE_UNREADABLE);

    std::string empty = dir / "empty.m4a";
    test::write_file(empty, "");
    EXPECT_EQ(tagfile_read(empty.c_str(), &t), TAGFILE_UNREADABLE);

    // A FIFO that no one writes: refused without an open that would wait on a writer.
    std::string fifo = dir / "fifo.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(tagfile_read(fifo.c_str(), &t), TAGFILE_NOT_REGULAR);
    EXPECT_EQ(tagfile_read("/dev/null", &t), TAGFILE_NOT_REGULAR);
    EXPECT_EQ(tagfile_read(dir.path().c_str(), &t), TAGFILE_NOT_REGULAR);
    // A missing path has no file type to refuse, so it counts as unreadable and not as irregular.
    EXPECT_EQ(tagfile_read((dir / "missing.flac").c_str(), &t), TAGFILE_UNREADABLE);

    // A file named as one format but holding another is read by its content.
    std::string misnamed = dir / "really-flac.mp3";
    test::audio_make(dir / "src.flac", test::AUDIO_FLAC, {{"TITLE", {"Misnamed"}}});
    ASSERT_EQ(rename((dir / "src.flac").c_str(), misnamed.c_str()), 0);
    ASSERT_EQ(tagfile_read(misnamed.c_str(), &t), TAGFILE_OK);
    EXPECT_EQ(joined(t, TAGFILE_TITLE), "Misnamed");

    // No read right: unreadable, not a failure of the run.
    if (geteuid() != 0) {
        // Mode 0 does not keep root from reading, so this part runs only for other users.
        std::string locked = dir / "locked.flac";
        test::audio_make(locked, test::AUDIO_FLAC, {{"TITLE", {"Locked"}}});
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(tagfile_read(locked.c_str(), &t), TAGFILE_UNREADABLE);
    }
}

} // namespace
} // namespace vorl
