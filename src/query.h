// SPDX-License-Identifier: GPL-2.0-or-later
// query: saved queries, each a name for an expression over tags, other queries and the songs'
// ratings (`rating>=8`, `rating<5`, `rating=10`, `rated`, `unrated`: a word that names no tag or
// query) with `and`, `or`, `not` and parentheses (not binds tightest, then and, then or). Owns the list of queries,
// the parser (its nesting and length bounded), and the evaluation of a query to its songs as one
// bit a song, from the library's per-tag ranges, without recursion. Each query carries a
// tag-like record (row) so that the lists that hold tags
// (the marks, the excluded tags, the listed tags) can hold it too. A query names only tags and
// queries that exist when it is defined, and never itself, through any chain. Records of dropped
// queries stay allocated, as gone tags do. Knows no screen, no server; never reads the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tag.h"

namespace vorl {

enum { QUERY_TAG = 0, QUERY_REF = 1, QUERY_NOT = 2, QUERY_AND = 3, QUERY_OR = 4, QUERY_RATING = 5 };
// A rating term's test: `rating>=8` and the like, `rated`, `unrated`.
enum { RATING_GE, RATING_GT, RATING_LE, RATING_LT, RATING_EQ, RATING_RATED, RATING_UNRATED };

struct query_node {
    int kind = QUERY_TAG;        // QUERY_*
    struct tag* tag = nullptr;   // QUERY_TAG: the tag, by address (a rescan keeps the record)
    std::string name;            // QUERY_TAG, QUERY_REF, QUERY_RATING: the name as written
    bool quoted = false;         // written in quotes: a name, never a rating term
    int a = -1, b = -1;          // operands: indexes into the query's nodes
    int test = RATING_RATED;     // QUERY_RATING: RATING_*
    int value = 0;               // QUERY_RATING: the rating compared with
};

struct query {
    std::string name;
    std::string text; // the expression as given, blanks trimmed
    std::vector<query_node> nodes;
    int root = -1;
    struct tag row{}; // what the lists hold for the query; name and fname are the query's name
    query() = default;
    query(const query&) = delete;
    query& operator=(const query&) = delete;
    ~query(); // frees the row's strings
};

// The queries in the order they were first defined.
extern std::vector<std::unique_ptr<struct query>> queries;

// Defines (or redefines) the query name from expr. Returns "" on success, otherwise the message
// ("Unknown tag: X", "query NAME: expected a tag at column N", ...), changing nothing.
std::string query_define(const std::string& name, const std::string& expr);
// Raised by every definition and every drop.
extern unsigned long queries_generation;
// Drops the query name, and its mark or exclusion; false when there is none.
bool query_drop(const std::string& name);
// The query called name, or null.
struct query* query_named(const std::string& name);
// The query whose row is tag, or null.
struct query* query_of_row(const struct tag* tag);
// The deepest nesting of parentheses a query may have; deeper is refused with the column.
constexpr int query_depth_max = 100;
// The most terms (names, operators, parentheses) a query may have; more are refused likewise.
constexpr size_t query_tokens_max = 10000;

// The songs of the queries other queries name, as one evaluation found them (with what was gone):
// valid while neither the library nor any query changes, so that a query named by many is
// evaluated once.
struct query_memo {
    std::unordered_map<const struct query*, std::pair<std::vector<uint64_t>, std::string>> of;
};

// Sets *bits to the songs of q, one bit a song of the library (song_count bits). Returns "" or,
// when a tag or query it names is gone, what is gone ("tag Vocal"); it then lists nothing. Each
// query q names is evaluated once (once for every call that shares memo, when given).
std::string query_songs(const struct query* q, std::vector<uint64_t>* bits,
                        struct query_memo* memo = nullptr);
// Every query as the command line that defines it: "query NAME = EXPR", in definition order.
std::vector<std::string> query_lines(void);
// Drops every query (for a fresh start in tests and fuzz inputs).
void queries_clear(void);

} // namespace vorl
