// SPDX-License-Identifier: GPL-2.0-or-later
// Real audio files for the tests and benchmarks: a short tone encoded by the system's own tools
// (sox, flac, lame, ffmpeg, opusenc) and tagged through TagLib, or broken on purpose. Each
// format is encoded once per process and copied after that, so that many files cost little.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorl::test {

enum audio_format {
    AUDIO_FLAC,
    AUDIO_MP3,    // tags as ID3v2.4
    AUDIO_MP3_V1, // tags as ID3v1 alone (Latin-1 text)
    AUDIO_OGG,    // Vorbis
    AUDIO_OPUS,
    AUDIO_M4A,
    AUDIO_WAV,
};

// The file name extension of format, dot included.
const char* audio_ext(enum audio_format format);

// Keys as in TagLib's property maps ("TITLE", "ARTIST", "TRACKNUMBER", ...), each with its values.
using AudioTags = std::map<std::string, std::vector<std::string>>;

// Makes a file of format at path (parent directories too): a tone of about seconds (0.5 or
// more), tagged with tags (none when empty). Fails the test, and throws, when a tool fails.
void audio_make(const std::string& path, enum audio_format format, const AudioTags& tags = {},
                double seconds = 1.0);
// Makes the one Vorbis comment of the FLAC file at path key=value, byte for byte (invalid UTF-8
// or control bytes included), replacing every comment and other block but the stream info.
void audio_flac_raw_tag(const std::string& path, const std::string& key, const std::string& value);
// Cuts the file at path to its first bytes.
void audio_truncate(const std::string& path, long long bytes);
// Runs argv (argv[0] looked up on PATH) with its output gone; returns whether it exited with 0.
bool audio_run(const std::vector<std::string>& argv);

} // namespace vorl::test
