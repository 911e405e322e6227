// The message the program's ASSERT writes on standard error just before the run ends with 1.
#pragma once

#include <string>

namespace vorl::test {

// A regular expression (POSIX extended, as GoogleTest's matchers and std::regex::extended read
// it) for exactly "Assertion failed FILE:LINE (COND)": the ASSERT(cond) of file, at line, or at
// any line when line is negative. Unanchored, so that a test can match it alone
// (testing::MatchesRegex, std::regex_match) or find it in a longer text.
std::string assertion_message(const std::string& file, const std::string& cond, int line = -1);

} // namespace vorl::test
