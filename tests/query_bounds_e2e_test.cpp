// SPDX-License-Identifier: GPL-2.0-or-later
// Queries nested deeper or longer than any a user writes, through the real program: from the
// start-up file and pasted on the command line, each refused with its column, the run going on
// with the terminal whole; those within the bounds defined and listed. Many queries with counts
// on in the start-up file are counted once, after it.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mpd.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

constexpr int LAST = 11; // the feedback row at 12 rows

std::string repeated(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

class QueryBounds : public testing::Test {
  protected:
    TempDir lib;
    TempDir config;
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;

    void SetUp() override
    {
        write_file(lib / "a/one.wav");
        write_file(lib / "b/two.wav");
        mpd = std::make_unique<Mpd>();
    }
    void TearDown() override
    {
        if (t != nullptr)
            t->quit_if_running();
    }
    void start(int timeout_ms = 5000)
    {
        t = std::make_unique<Term>(program_options(lib.path(), mpd->socket(), 80, 12,
                                                   {{"XDG_CONFIG_HOME", config.path()}}));
        ASSERT_TRUE(t->wait_text(" Tracks", timeout_ms)) << t->screen();
    }
};

struct Expression {
    const char* what;
    std::string expr;
    std::string error; // empty: defined
};

// 100,000 of each (the length is met first), nesting within the length, and the most taken.
std::vector<Expression> expressions(void)
{
    return {
        {"parentheses", repeated("(", 100000) + "a" + repeated(")", 100000),
         "query q: more than 10000 terms at column 10001"},
        {"parentheses within the length", repeated("(", 4000) + "a" + repeated(")", 4000),
         "query q: nested deeper than 100 levels at column 101"},
        {"not", repeated("not ", 100000) + "a", "query q: more than 10000 terms at column 40001"},
        {"and", repeated("a and ", 99999) + "a", "query q: more than 10000 terms at column 30001"},
        {"parentheses at the bound", repeated("(", 100) + "a" + repeated(")", 100), ""},
        {"not at the bound", repeated("not ", 9999) + "a", ""},
        {"and at the bound", repeated("b and ", 4999) + "b", ""},
        {"not and parentheses within", repeated("(not ", 99) + "a" + repeated(")", 99), ""},
    };
}

TEST_F(QueryBounds, FromTheStartUpFile)
{
    for (const Expression& e : expressions()) {
        SCOPED_TRACE(e.what);
        write_file(config / "vorl/rc", "query q = " + e.expr + "\nmark q\n");
        start();
        if (!e.error.empty()) {
            EXPECT_TRUE(t->wait_row(LAST, "rc line 1: " + e.error)) << t->screen();
        } else {
            // Odd runs of not, and a and b, list the other tag's track; the rest a's.
            std::string track = e.expr.find('b') != std::string::npos ||
                                        e.expr.rfind("not") != std::string::npos
                                    ? "two.wav"
                                    : "one.wav";
            EXPECT_TRUE(t->wait_for([&] {
                std::string s = t->screen();
                return s.find(track) != std::string::npos &&
                       s.find(track == "one.wav" ? "two.wav" : "one.wav") == std::string::npos;
            })) << t->screen();
        }
        EXPECT_TRUE(t->running());
        t->quit_if_running();
        EXPECT_TRUE(t->modes_as_opened());
        t.reset();
    }
}

// Pasted on the command line: the longest run the line takes in one go.
TEST_F(QueryBounds, PastedOnTheCommandLine)
{
    start();
    t->send(":query q = " + repeated("(", 30000) + "a" + repeated(")", 30000));
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LAST, "query q: more than 10000 terms at column 10001", 60000))
        << t->screen();
    t->send(":query q = " + repeated("(", 3000) + "a" + repeated(")", 3000));
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LAST, "query q: nested deeper than 100 levels at column 101", 60000))
        << t->screen();
    t->send(":query q = " + repeated("not ", 20000) + "a");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LAST, "query q: more than 10000 terms at column 40001", 60000))
        << t->screen();
    t->send(":query q = " + repeated("a and ", 6000) + "a");
    t->key(Key::Enter);
    EXPECT_TRUE(t->wait_row(LAST, "query q: more than 10000 terms at column 30001", 60000))
        << t->screen();
    EXPECT_TRUE(t->command("query q = " + repeated("(", 100) + "b" + repeated(")", 100), ""));
    EXPECT_TRUE(t->command("query q2 = q and " + repeated("not ", 100) + "q", ""));
    EXPECT_TRUE(t->running());
}

// A chain of queries each naming the one before twice: every query is evaluated once, where a
// query named twice a level was evaluated 2^n times.
TEST_F(QueryBounds, AChainNamingEachQueryTwice)
{
    std::string rc = "set counts on\nquery q0 = a\n";
    for (int i = 1; i <= 60; i++)
        rc += "query q" + std::to_string(i) + " = q" + std::to_string(i - 1) + " or not q" +
              std::to_string(i - 1) + "\n";
    write_file(config / "vorl/rc", rc + "mark q60\n");
    start(60000);
    EXPECT_TRUE(t->wait_for([&] {
        std::string s = t->screen();
        return s.find("one.wav") != std::string::npos && s.find("two.wav") != std::string::npos;
    })) << t->screen();
}

// Ten thousand queries with counts on: start-up counts them once, after the start-up file.
TEST_F(QueryBounds, ManyQueriesWithCountsFromTheStartUpFile)
{
    std::string rc = "set counts on\n";
    for (int i = 0; i < 10000; i++)
        rc += "query q" + std::to_string(i) + " = " + (i % 2 == 0 ? "a" : "a or b") + "\n";
    write_file(config / "vorl/rc", rc);
    start(60000);
    EXPECT_TRUE(t->wait_for([&] {
        std::string s = t->screen();
        return s.find("= q9998 1") != std::string::npos && s.find("= q9999 2") != std::string::npos;
    })) << t->screen();
}

} // namespace
} // namespace vorl::test
