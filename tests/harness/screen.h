// SPDX-License-Identifier: GPL-2.0-or-later
// The program's panes in a curses screen on /dev/null, for testing handlers and updaters without a
// terminal: the six styles, the three panes, both histories, and every pane global as start-up
// leaves it. The panes are placed by the program's own layout.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <curses.h>

namespace vorl {
struct pane;
}

namespace vorl::test {

class Screen {
  public:
    // The tag pane left_w columns wide, the track pane right_w, both h rows (title row included),
    // the bottom pane's three rows below.
    Screen(int left_w, int right_w, int h);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Lays the panes out again, as a resize to that size does.
    void layout(int left_w, int right_w, int h);

    // Draws both list panes as a turn of the main loop does.
    static void draw();

    static std::string row(struct pane* pane, int y);
    // The rows below the title as text.
    static std::vector<std::string> rows(struct pane* pane);
    static int pair(struct pane* pane, int y, int x = 0);
    static bool bold(struct pane* pane, int y, int x = 0);
    // Every cell of row y in the same colour pair; that pair, or -1 when they differ.
    static int row_pair(struct pane* pane, int y);

  private:
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
};

} // namespace vorl::test
