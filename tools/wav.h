// SPDX-License-Identifier: GPL-2.0-or-later
// Writes small, valid PCM WAV files: the demo collection and the test fixtures play them for real.
#pragma once

#include <string>

namespace vorl::tools {

// A mono 16-bit 8 kHz sine tone of the given length and frequency at path. Returns false on error.
bool write_wav(const std::string& path, double seconds, double freq = 440.0);

} // namespace vorl::tools
