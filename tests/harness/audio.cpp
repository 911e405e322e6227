// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include "tempdir.h"
#include "wav.h"

// Handed to posix_spawnp so that the tools run with this process's environment.
extern char** environ;

namespace vorl::test {

namespace {

// Guards made, and is held while a tone is encoded, so that a second thread wanting the same one
// waits for it instead of encoding it again.
std::mutex made_lock;
// One encoded tone per format and length, made on first use; the directory lives as the process.
std::map<std::pair<int, int>, std::string> made;

// ADD_FAILURE only records the failure and carries on; the throw is what stops the caller, and it
// works in functions that return a value too.
void fail(const std::string& what)
{
    ADD_FAILURE() << what;
    throw std::runtime_error(what);
}

std::string base_file(enum audio_format format, double seconds)
{
    // Rounded to tenths of a second, so that close lengths share one file and the key is a whole
    // number: 1.04 and 0.96 both give 10.
    int tenths = static_cast<int>(seconds * 10 + 0.5);
    std::lock_guard<std::mutex> hold(made_lock);
    auto key = std::make_pair(static_cast<int>(format), tenths);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    static TempDir made_dir;
    // The format's number is part of the name because AUDIO_MP3 and AUDIO_MP3_V1 share an
    // extension but have separate entries in made.
    std::string stem = made_dir / ("tone" + std::to_string(key.first) + "-" +
                                    std::to_string(tenths));
    std::string wav = stem + ".wav";
    if (!tools::write_wav(wav, tenths / 10.0))
        fail("cannot write " + wav);
    std::string out = stem + audio_ext(format);
    bool ok = true;
    switch (format) {
    case AUDIO_FLAC:
        ok = audio_run({"flac", "--silent", "--force", "-o", out, wav});
        break;
    case AUDIO_MP3:
    case AUDIO_MP3_V1:
        ok = audio_run({"lame", "--quiet", wav, out});
        break;
    case AUDIO_OGG:
        ok = audio_run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a",
                        "libvorbis", out});
        break;
    case AUDIO_OPUS:
        ok = audio_run({"opusenc", "--quiet", wav, out});
        break;
    case AUDIO_M4A:
        ok = audio_run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac",
                        out});
        break;
    case AUDIO_WAV:
        out = wav;
        break;
    }
    if (!ok)
        fail("cannot encode " + out + " (are sox, flac, lame, ffmpeg and opus-tools installed? "
             "scripts/deps.sh test)");
    // Reached only after a successful encoding, so a failed one leaves no entry and is tried again
    // at the next call.
    made[key] = out;
    return out;
}

// The encoding is named because TagLib otherwise takes a std::string as Latin-1.
TagLib::String text(const std::string& s)
{
    return TagLib::String(s, TagLib::String::UTF8);
}

} // namespace

const char* audio_ext(enum audio_format format)
{
    switch (format) {
    case AUDIO_FLAC:
        return ".flac";
    case AUDIO_MP3:
    case AUDIO_MP3_V1:
        return ".mp3";
    case AUDIO_OGG:
        return ".ogg";
    case AUDIO_OPUS:
        return ".opus";
    case AUDIO_M4A:
        return ".m4a";
    case AUDIO_WAV:
        return ".wav";
    }
    return "";
}

bool audio_run(const std::vector<std::string>& argv)
{
    // The pointers borrow argv's strings, which outlive the spawn; the cast only meets
    // posix_spawnp's parameter type.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps a tool from waiting for, or eating, the test's own. Standard
    // error is not redirected, so a tool's complaints still show.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // A tool killed by a signal counts as failed, as does a non-zero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void audio_make(const std::string& path, enum audio_format format, const AudioTags& tags,
                double seconds)
{
    std::string base = base_file(format, seconds);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Tags are written to this copy, so the shared tone stays untagged for later calls.
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    if (tags.empty())
        return;
    if (format == AUDIO_MP3_V1) {
        TagLib::MPEG::File f(path.c_str(), false);
        TagLib::ID3v1::Tag* tag = f.ID3v1Tag(true);
        for (const auto& [key, values] : tags) {
            // An ID3v1 field holds one value, so only the first is written, and keys not named
            // below are passed over. Numbers go through std::stoi, which reads "2001-05-03" as
            // 2001 and throws on text without a leading number.
            if (values.empty())
                continue;
            const std::string& v = values[0];
            if (key == "TITLE")
                tag->setTitle(text(v));
            else if (key == "ARTIST")
                tag->setArtist(text(v));
            else if (key == "ALBUM")
                tag->setAlbum(text(v));
            else if (key == "DATE")
                tag->setYear(std::stoi(v));
            else if (key == "TRACKNUMBER")
                tag->setTrack(std::stoi(v));
            else if (key == "GENRE")
                tag->setGenre(text(v));
        }
        // StripOthers removes other kinds of tag, so that a reader finds nothing but the ID3v1
        // one.
        if (!f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers))
            fail("cannot write the ID3v1 tag of " + path);
        return;
    }
    TagLib::FileRef f(path.c_str(), false);
    if (f.isNull())
        fail("TagLib cannot open " + path);
    TagLib::PropertyMap map;
    for (const auto& [key, values] : tags) {
        TagLib::StringList list;
        for (const std::string& v : values)
            list.append(text(v));
        map.insert(text(key), list);
    }
    f.file()->setProperties(map);
    if (!f.save())
        fail("cannot write the tags of " + path);
}

void audio_flac_raw_tag(const std::string& path, const std::string& key, const std::string& value)
{
    // Written by hand: the tools refuse text that is not UTF-8. The stream info block stays, the
    // other blocks go, and one comment block holds the one comment.
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (data.compare(0, 4, "fLaC") != 0)
        fail(path + " is no FLAC file");
    // From here, at is the offset of the current block's header, just past the "fLaC" marker at
    // first.
    size_t at = 4;
    std::string info;
    bool last = false;
    while (!last) {
        if (at + 4 > data.size())
            fail(path + ": metadata cut short");
        // Read as unsigned, since a byte of 0x80 or more could otherwise turn negative and spoil
        // the length.
        auto b = [&](size_t i) { return static_cast<unsigned char>(data[at + i]); };
        last = (b(0) & 0x80) != 0;
        // The length is 24 bits, high byte first, and leaves out the 4-byte header: 00 00 22 is
        // 34, so at moves on by 38.
        size_t len = (size_t(b(1)) << 16) | (size_t(b(2)) << 8) | b(3);
        // Type 0 is the stream info; it is kept together with its header.
        if ((b(0) & 0x7f) == 0)
            info = data.substr(at, 4 + len);
        at += 4 + len;
    }
    if (info.empty())
        fail(path + ": no stream info");
    info[0] = 0; // no longer the last block
    // Lengths inside a Vorbis comment are low byte first, unlike those of the FLAC block headers.
    auto le32 = [](std::string& out, size_t v) {
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string vendor = "vorl test", comment = key + "=" + value, body;
    // For "TITLE=x" the body is 4 + 9 (vendor) + 4 (count) + 4 + 7 = 28 bytes, so the header below
    // becomes 84 00 00 1c.
    le32(body, vendor.size());
    body += vendor;
    le32(body, 1);
    le32(body, comment.size());
    body += comment;
    std::string block;
    // The top bit marks the last block, and 4 is the type of a Vorbis comment.
    block += static_cast<char>(0x80 | 4);
    block += static_cast<char>((body.size() >> 16) & 0xff);
    block += static_cast<char>((body.size() >> 8) & 0xff);
    block += static_cast<char>(body.size() & 0xff);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The loop left at just past the last metadata block, so the rest of data is the audio,
    // unchanged. Opening the file emptied it, which is why all of it was read beforehand.
    out << "fLaC" << info << block << body << data.substr(at);
    // Flushed here so that a write error is seen, not lost when the stream is destroyed.
    if (!out.flush())
        fail("cannot write " + path);
}

void audio_truncate(const std::string& path, long long bytes)
{
    // A size beyond the file's end would lengthen it with zero bytes instead of cutting it.
    if (truncate(path.c_str(), bytes) != 0)
        fail("cannot truncate " + path);
}

} // namespace vorl::test
