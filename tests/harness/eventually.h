// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting for a condition that another process brings about: the condition is polled until it
// holds or the time is up. (The terminal has its own wait, Term::wait_for, which reads the
// program's output between polls.)
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vorl::test {

// Polls pred every few milliseconds until it holds or timeout_ms passes; whether it held.
inline bool eventually(const std::function<bool()>& pred, int timeout_ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// The milliseconds since t0: how long something took, for the figures a test reports.
inline int ms_since(Clock::time_point t0)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

} // namespace vorl::test
