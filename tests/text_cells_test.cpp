// SPDX-License-Identifier: GPL-2.0-or-later
// Laying a name out in cells under names utf8: cut and padded by display columns, a double-width
// character never cut in half, combining marks kept with their letter.
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main_list.h"

namespace vorl {
namespace {

// The cells as text, '|' between them: each cell's characters as UTF-8.
std::string shown(const std::vector<cchar_t>& cells)
{
    std::string out;
    for (const cchar_t& c : cells) {
        wchar_t wch[CCHARW_MAX + 1] = {};
        attr_t attr;
        short pair;
        getcchar(&c, wch, &attr, &pair, nullptr);
        if (!out.empty())
            out += '|';
        char mb[8];
        for (const wchar_t* p = wch; *p != 0; p++) {
            mbstate_t st{};
            size_t n = wcrtomb(mb, *p, &st);
            out.append(mb, n);
        }
    }
    return out;
}

TEST(TextCells, CutAndAlignByColumns)
{
    static constexpr struct {
        const char* text;
        int w;
        int align_right;
        const char* cells; // one entry per cell handed to curses; a wide one covers two columns
        int columns;       // text_columns of the whole text
    } cases[] = {
        {"abc", 5, 0, "a|b|c| | ", 3},
        {"abc", 5, 1, " | |a|b|c", 3},
        {"abc", 2, 1, "a|b", 3}, // too wide: cut, not aligned
        {"\xe6\xbc\xa2\xe5\xad\x97", 4, 0, "\xe6\xbc\xa2|\xe5\xad\x97", 4},
        {"\xe6\xbc\xa2\xe5\xad\x97", 3, 0, "\xe6\xbc\xa2| ", 4}, // the half that does not fit
        {"\xe6\xbc\xa2\xe5\xad\x97", 5, 1, " |\xe6\xbc\xa2|\xe5\xad\x97", 4},
        {"\xe6\xbc\xa2", 1, 0, " ", 2},
        {"e\xcc\x81t\xc3\xa9", 3, 0, "e\xcc\x81|t|\xc3\xa9", 3}, // the mark stays on its letter
        {"\xcc\x81x", 3, 0, " \xcc\x81|x| ", 2},                 // a mark with no letter: a blank
        {"a\x1b[", 3, 0, "a|\xef\xbf\xbd|[", 3},                 // a control shows as U+FFFD
        {"a\xff", 2, 0, "a|\xef\xbf\xbd", 2},
        {"", 2, 0, " | ", 0},
        {"abc", 0, 0, "", 3},
    };
    std::string saved = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is missing";
    for (const auto& c : cases) {
        std::vector<cchar_t> cells;
        text_cells(c.text, c.w, 0, 0, c.align_right, &cells);
        EXPECT_EQ(shown(cells), c.cells)
            << testing::PrintToString(std::string(c.text)) << " in " << c.w;
        EXPECT_EQ(text_columns(c.text), c.columns);
    }
    setlocale(LC_CTYPE, saved.c_str());
}

} // namespace
} // namespace vorl
