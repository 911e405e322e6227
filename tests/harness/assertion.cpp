// SPDX-License-Identifier: GPL-2.0-or-later
#include "assertion.h"

#include <cstring>

namespace vorl::test {

namespace {

// text with every character that a POSIX extended expression gives a meaning escaped.
std::string literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // strchr also finds the terminating null of its list, so without the first test a null
        // character in text would gain a backslash.
        if (c != '\0' && strchr(".[]{}()\\*+?^$|", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string assertion_message(const std::string& file, const std::string& cond, int line)
{
    // With file "player.cpp", condition "status != NULL" and line -1 this gives "Assertion failed
    // player\.cpp:[0-9]+ \(status != NULL\)".
    return "Assertion failed " + literal(file) + ":" +
           (line < 0 ? std::string("[0-9]+") : std::to_string(line)) + " \\(" + literal(cond) +
           "\\)";
}

std::string noted(const std::string& sentence, const std::string& assertion)
{
    return literal(sentence) + "\n" + assertion;
}

std::string server_gone_message(void)
{
    // The class [^\n]* keeps the server's address within its own line.
    return "vorl: (no MPD server answered at [^\n]*|the MPD server at [^\n]* (went away|stopped "
           "answering))\n" +
           assertion_message("player.cpp", "status != NULL");
}

} // namespace vorl::test
