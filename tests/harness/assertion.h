// SPDX-License-Identifier: GPL-2.0-or-later
// The message the program's ASSERT writes on standard error just before the run ends with 1.
#pragma once

#include <string>

namespace vorl::test {

// A regular expression (POSIX extended, as GoogleTest's matchers and std::regex::extended read
// it) for exactly "Assertion failed FILE:LINE (COND)": the ASSERT(cond) of file, at line, or at
// any line when line is negative. Unanchored, so that a test can match it alone
// (testing::MatchesRegex, std::regex_match) or find it in a longer text.
std::string assertion_message(const std::string& file, const std::string& cond, int line = -1);

// The same for the plain sentence vorl writes on a line of its own before an assertion line that
// ends start-up or the run: sentence taken literally, a line break, then assertion (a regular
// expression as above).
std::string noted(const std::string& sentence, const std::string& assertion);

// The poll's assertion, which ends a run without a server, after any of the sentences that say
// why: no server answered at start-up, or the one there was went away or stopped answering.
std::string server_gone_message(void);

} // namespace vorl::test
