// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorl::tools {

// Shifts and masks put the low byte first on any host, as RIFF requires.
static void put16(std::vector<unsigned char>& out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

// Low half first: 8000 (0x1f40) comes out as 40 1f 00 00.
static void put32(std::vector<unsigned char>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

bool write_wav(const std::string& path, double seconds, double freq)
{
    const uint32_t rate = 8000;
    // A partial frame is dropped; 0.5 s gives 4000 frames, so 8000 data bytes.
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t data_bytes = frames * 2;
    std::vector<unsigned char> out;
    out.reserve(44 + data_bytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    put32(out, 36 + data_bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, data_bytes);
    const double two_pi = 6.283185307179586;
    for (uint32_t i = 0; i < frames; i++) {
        double s = std::sin(two_pi * freq * i / rate) * 0.3;
        // Through int16_t first, since converting a double of -1 or less straight to unsigned is
        // undefined.
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(s * 32767)));
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose runs even after a short write, and its flush can be where a full disk first shows.
    return fclose(f) == 0 && ok;
}

} // namespace vorl::tools
