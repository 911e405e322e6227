#include "assertion.h"

#include <cstring>

namespace vorl::test {

namespace {

// text with every character that a POSIX extended expression gives a meaning escaped.
std::string literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != '\0' && strchr(".[]{}()\\*+?^$|", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string assertion_message(const std::string& file, const std::string& cond, int line)
{
    return "Assertion failed " + literal(file) + ":" +
           (line < 0 ? std::string("[0-9]+") : std::to_string(line)) + " \\(" + literal(cond) +
           "\\)";
}

} // namespace vorl::test
