// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal fixture itself, driven by small shell scripts instead of the program.
#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tempdir.h"
#include "term.h"

namespace vorl::test {

namespace {

// The fixture runs the file by its path, so it needs the interpreter line and the execute bit. An
// existing script.sh in dir is replaced.
std::string script(const TempDir& dir, const std::string& body)
{
    std::string path = dir / "script.sh";
    write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(TermFixture, ReadsCellsColoursAndAttributes)
{
    TempDir dir;
    // The doubled backslashes leave the escapes to the shell's printf. Output goes to both
    // streams, and the exit status is one the shell would not give by itself on success.
    Term t({.cols = 20,
            .rows = 5,
            .env = {{"GREETING", "hi"}},
            .unset = {},
            .stderr_tty = false,
            .binary = script(dir, "printf '\\033[1;37;44m%s\\033[0m \\033[7;33mX\\033[0m|%s|%s'"
                                  " \"$GREETING\" \"$TERM\" \"$(stty size)\"\n"
                                  "printf oops >&2; exit 3\n")});
    EXPECT_EQ(t.wait_exit(), 3);
    // The text fills all 20 columns exactly, so the size that stty prints wraps to the next row.
    EXPECT_EQ(t.row(0), "hi X|xterm-256color|");
    EXPECT_EQ(t.row(1).substr(0, 4), "5 20");
    Cell h = t.cell(0, 0);
    EXPECT_EQ(h.text, "h");
    // SGR 37 and 44 come back as colours 7 and 4; the default colour is -1.
    EXPECT_EQ(h.fg, 7);
    EXPECT_EQ(h.bg, 4);
    EXPECT_TRUE(h.bold);
    EXPECT_FALSE(h.reverse);
    Cell plain = t.cell(0, 2);
    EXPECT_EQ(plain.fg, -1);
    EXPECT_EQ(plain.bg, -1);
    EXPECT_FALSE(plain.bold);
    Cell x = t.cell(0, 3);
    // Reverse is reported as an attribute of its own: the foreground stays 3 and is not swapped
    // with the background.
    EXPECT_EQ(x.fg, 3);
    EXPECT_TRUE(x.reverse);
    EXPECT_EQ(t.err(), "oops");
}

// Arrow keys follow the cursor-key mode the program sets, as a real terminal's do.
TEST(TermFixture, KeysFollowTheCursorKeyModeAndResizeSignals)
{
    TempDir dir;
    // An arrow key is three bytes, hence count=3; the single-byte reads are the gates that "g"
    // opens. Raw mode hands bytes over without a newline. The final loop sleeps briefly because a
    // shell runs a trap only once its foreground command has ended.
    Term t({.cols = 40,
            .rows = 6,
            .env = {},
            .unset = {},
            .stderr_tty = true,
            .binary = script(dir, "stty raw -echo\n"
                                  "trap 'echo; stty size' WINCH\n"
                                  "echo ready\n"
                                  "dd bs=1 count=3 2>/dev/null | od -An -c\n"
                                  "dd bs=1 count=1 2>/dev/null >/dev/null\n"
                                  "printf '\\033[?1h\\033[?1049h'; echo alt\n"
                                  "dd bs=1 count=3 2>/dev/null | od -An -c\n"
                                  "dd bs=1 count=1 2>/dev/null >/dev/null\n"
                                  "printf '\\033[?1l\\033[?1049l'\n"
                                  "while :; do sleep 0.05; done\n")});
    // Each phase waits for a byte before the next, so what a test reads is not switched away.
    ASSERT_TRUE(t.wait_text("ready"));
    t.key(Key::Up);
    ASSERT_TRUE(t.wait_text("033   [   A"));
    t.send("g");
    ASSERT_TRUE(t.wait_for([&] { return t.altscreen() && t.screen().find("alt") != std::string::npos; }));
    t.key(Key::Up);
    // After ESC[?1h the same key sends ESC O A in place of ESC [ A.
    ASSERT_TRUE(t.wait_text("033   O   A"));
    t.send("g");
    ASSERT_TRUE(t.wait_for([&] { return !t.altscreen(); }));
    // Leaving the alternate screen brings back the main one with its earlier output.
    EXPECT_NE(t.screen().find("033   [   A"), std::string::npos);
    t.resize(30, 7);
    // stty prints rows before columns, the reverse of resize's arguments.
    EXPECT_TRUE(t.wait_text("7 30"));
    EXPECT_EQ(t.cols(), 30);
    EXPECT_EQ(t.rows(), 7);
    EXPECT_TRUE(t.running());
    t.signal(SIGTERM);
    // Death by a signal is reported as a shell does it: 128 + 15 = 143.
    EXPECT_EQ(t.wait_exit(), 128 + SIGTERM);
    EXPECT_FALSE(t.running());
}

} // namespace vorl::test
