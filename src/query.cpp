// SPDX-License-Identifier: GPL-2.0-or-later
// Saved queries: a recursive-descent parser to a node array, with its depth and length bounded,
// and evaluation as bit sets of songs, without recursion, each query named evaluated once.
#include "query.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "library.h"
#include "rating.h"
#include "selection.h"
#include "util.h"

namespace vorl {

// Goes up after a definition or drop has taken effect, and once per clear. A refused definition or
// a drop of an unknown name leaves it as it was, so an equal value means the queries have not
// changed.
unsigned long queries_generation;

std::vector<std::unique_ptr<struct query>> queries;
// Dropped queries: the marks may have held their rows until the view was rebuilt.
static std::vector<std::unique_ptr<struct query>> queries_gone;

namespace {

// A quoted token keeps its own kind so that a name such as "and" or "rated" in quotes is never
// read as an operator or a rating term.
struct token {
    enum { WORD, QUOTED, OPEN, CLOSE, END } kind;
    std::string text;
    size_t column; // 1-based, in the expression
};

// Operators match in lower case only; a quoted token or a parenthesis never counts as one.
bool keyword(const token& t, const char* word)
{
    return t.kind == token::WORD && t.text == word;
}

// The expression's tokens; "" or the message for a quote left open or too many tokens.
std::string tokens_of(const std::string& expr, std::vector<token>* out)
{
    size_t i = 0;
    while (i < expr.size()) {
        char c = expr[i];
        if (c == ' ' || c == '\t') {
            i++;
            continue;
        }
        // Tested only when another token is about to start, so exactly query_tokens_max terms
        // pass, with or without trailing blanks. The END token is not counted.
        if (out->size() == query_tokens_max)
            return "more than " + std::to_string(query_tokens_max) + " terms at column " +
                   std::to_string(i + 1);
        if (c == '(' || c == ')') {
            out->push_back({c == '(' ? token::OPEN : token::CLOSE, std::string(1, c), i + 1});
            i++;
        } else if (c == '"') {
            // There is no escape inside quotes: the next quote closes, and blanks and parentheses
            // between the two belong to the name.
            size_t close = expr.find('"', i + 1);
            if (close == std::string::npos)
                return "unclosed quote at column " + std::to_string(i + 1);
            out->push_back({token::QUOTED, expr.substr(i + 1, close - i - 1), i + 1});
            i = close + 1;
        } else {
            // A word also ends at a parenthesis or a quote, so `not(a)` needs no blanks.
            // Comparison signs do not end it: `rating>=8` is one word, while `rating >= 8` is
            // three.
            size_t end = expr.find_first_of(" \t()\"", i);
            if (end == std::string::npos)
                end = expr.size();
            out->push_back({token::WORD, expr.substr(i, end - i), i + 1});
            i = end;
        }
    }
    // END stops the parser: no rule steps over it, so toks[at] stays in range, and an error at the
    // end of the line still has a column to report.
    out->push_back({token::END, "", expr.size() + 1});
    return "";
}

// One method per binding strength: any calls all, all calls negation, negation calls primary, and
// primary calls any again inside parentheses. Each returns the index of the node it built, or -1
// once error is set. Operands are added before their operator, so `a or b and c` gives a=0, b=1,
// c=2, and=3 (1,2), or=4 (0,3).
struct parser {
    const std::vector<token>& toks;
    size_t at = 0;
    std::vector<query_node>* nodes;
    std::string error;
    int depth = 0; // the parentheses open around the token at `at`

    // Returns an index, not a pointer, because a later push_back may move the nodes.
    int add(query_node n)
    {
        nodes->push_back(std::move(n));
        return static_cast<int>(nodes->size()) - 1;
    }
    int fail(const std::string& what)
    {
        // The first message wins, and its column is that of the token at `at`, so call this before
        // stepping past the offending token.
        if (error.empty())
            error = what + " at column " + std::to_string(toks[at].column);
        return -1;
    }
    int primary()
    {
        const token& t = toks[at];
        if (t.kind == token::OPEN) {
            // Each level is a few frames of this parser: a bound keeps any line within the stack.
            if (depth >= query_depth_max)
                return fail("nested deeper than " + std::to_string(query_depth_max) + " levels");
            at++;
            depth++;
            int inner = any();
            // Undone before the error test, so depth counts only the parentheses that are open
            // now, not those already closed beside them.
            depth--;
            if (inner < 0)
                return -1;
            if (toks[at].kind != token::CLOSE)
                return fail("expected )");
            at++;
            return inner;
        }
        // Names, rating terms and references to queries all become QUERY_TAG here; query_define
        // sorts them out once the whole line has parsed.
        if (t.kind == token::QUOTED ||
            (t.kind == token::WORD && !keyword(t, "and") && !keyword(t, "or") &&
             !keyword(t, "not"))) {
            at++;
            query_node n;
            n.kind = QUERY_TAG;
            n.name = t.text;
            n.quoted = t.kind == token::QUOTED;
            return add(std::move(n));
        }
        return fail("expected a tag");
    }
    // A run of `not` is counted, not recursed into.
    int negation()
    {
        size_t nots = 0;
        while (keyword(toks[at], "not")) {
            at++;
            nots++;
        }
        int a = primary();
        // Wraps the operand once per `not`, innermost first: `not not a` yields a=0, not=1 over 0,
        // not=2 over 1. A failed operand (-1) skips the loop and is passed on.
        for (; a >= 0 && nots > 0; nots--) {
            query_node n;
            n.kind = QUERY_NOT;
            n.a = a;
            a = add(std::move(n));
        }
        return a;
    }
    int binary(int kind, const char* word, int (parser::*operand)())
    {
        // The loop makes equal operators group to the left: `a or b or c` becomes (a or b) or c. A
        // long chain therefore adds nodes but no call depth here.
        int a = (this->*operand)();
        while (a >= 0 && keyword(toks[at], word)) {
            at++;
            int b = (this->*operand)();
            if (b < 0)
                return -1;
            query_node n;
            n.kind = kind;
            n.a = a;
            n.b = b;
            a = add(std::move(n));
        }
        return a;
    }
    int all()
    {
        return binary(QUERY_AND, "and", &parser::negation);
    }
    int any()
    {
        return binary(QUERY_OR, "or", &parser::all);
    }
};

// A tag of the library called name: its directory's name first, then the name the pane shows.
struct tag* tag_named(const std::string& name)
{
    // Two full passes, so that a directory name anywhere in the list wins over a shown name that
    // comes earlier.
    for (struct tag* t : lib.tags) {
        if (name == t->fname)
            return t;
    }
    for (struct tag* t : lib.tags) {
        if (name == t->name)
            return t;
    }
    return nullptr;
}

// Whether the query called name reaches target through the queries it names: a walk with a
// list of its own, each query once.
bool reaches(const std::string& name, const std::string& target)
{
    std::vector<std::string> todo{name};
    std::unordered_set<std::string> seen{name};
    while (!todo.empty()) {
        std::string at = std::move(todo.back());
        todo.pop_back();
        // Compared before the lookup, so target need not exist. If A names X and X was dropped,
        // defining X again as A is still caught, because A's node keeps the name X.
        if (at == target)
            return true;
        struct query* q = query_named(at);
        if (q == nullptr)
            continue;
        for (const query_node& n : q->nodes) {
            if (n.kind == QUERY_REF && seen.insert(n.name).second)
                todo.push_back(n.name);
        }
    }
    return false;
}

// Refuses the operators and each character that would split a word or blur the `NAME = EXPR` line,
// so an accepted name can be written unquoted in another expression as one word.
bool name_ok(const std::string& name)
{
    if (name.empty() || name == "and" || name == "or" || name == "not")
        return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f || c == '(' || c == ')' || c == '"' || c == '=')
            return false;
    }
    return true;
}

// Fills the record with malloc'd copies, which query::~query releases with free. Call it once per
// row: a second call would leak the first strings.
void row_set(struct tag* row, const std::string& name)
{
    row->name = strdup(name.c_str());
    row->fname = strdup(name.c_str());
    row->fpath = strdup("");
    ASSERT(row->name != NULL && row->fname != NULL && row->fpath != NULL);
    row->link.prev = row->link.next = nullptr;
}

// Rounds up to whole 64-bit words: 130 songs give (130 + 63) / 64 = 3.
size_t words_of_songs(void)
{
    return (static_cast<size_t>(lib.song_count) + 63) / 64;
}

// Adds the tag's songs to *out, which must already have words_of_songs() words. A tag the library
// no longer lists sets *found to false and adds nothing.
void tag_bits(const struct tag* tag, std::vector<uint64_t>* out, bool* found)
{
    auto at = lib.tag_at.find(tag);
    *found = at != lib.tag_at.end();
    if (!*found)
        return;
    // The tag's tracks are the half-open range from tag_first[g] to tag_first[g + 1]. Each sets
    // its song's bit, song 70 being bit 6 of word 1; meeting a song twice does no harm.
    size_t g = static_cast<size_t>(at->second);
    for (size_t t = lib.tag_first[g]; t < lib.tag_first[g + 1]; t++) {
        size_t s = static_cast<size_t>(library_track_song(t));
        (*out)[s / 64] |= uint64_t(1) << (s % 64);
    }
}

// The songs whose rating passes a rating term's test into *out.
void rating_bits(const query_node& n, std::vector<uint64_t>* out)
{
    const std::vector<int8_t>& ratings = ratings_by_song();
    for (size_t s = 0; s < static_cast<size_t>(lib.song_count); s++) {
        // -1 stands for unrated, and songs past the end of the ratings count as unrated too.
        int r = s < ratings.size() ? ratings[s] : -1;
        bool in = false;
        switch (n.test) {
        case RATING_GE: in = r >= n.value; break;
        case RATING_GT: in = r > n.value; break;
        // The r >= 0 test keeps unrated songs out, since -1 would pass any upper bound. The lower
        // bounds need no such test, as the value is never below 0.
        case RATING_LE: in = r >= 0 && r <= n.value; break;
        case RATING_LT: in = r >= 0 && r < n.value; break;
        case RATING_EQ: in = r == n.value; break;
        case RATING_RATED: in = r >= 0; break;
        default: in = r < 0; break;
        }
        if (in)
            (*out)[s / 64] |= uint64_t(1) << (s % 64);
    }
}

// The songs of q into *out, from its nodes alone, the queries it names taken from memo (a name
// missing there is gone); "" or what is gone. A walk with a stack of its own, and a stack of
// values whose vectors are used again.
std::string eval_nodes(const struct query* q, const struct query_memo& memo,
                       std::vector<uint64_t>* out)
{
    size_t words = words_of_songs();
    std::vector<std::vector<uint64_t>> vals;
    size_t top = 0; // vals[0..top) are in use
    auto push = [&]() -> std::vector<uint64_t>& {
        if (top == vals.size())
            vals.emplace_back();
        // A reused vector still holds an earlier result, so it is zeroed before tag_bits or
        // rating_bits set bits in it.
        vals[top].assign(words, 0);
        return vals[top++];
    };
    std::string gone;
    std::vector<std::pair<int, bool>> todo{{q->root, false}};
    while (!todo.empty()) {
        auto [i, operands_done] = todo.back();
        todo.pop_back();
        const query_node& n = q->nodes[static_cast<size_t>(i)];
        bool op = n.kind == QUERY_NOT || n.kind == QUERY_AND || n.kind == QUERY_OR;
        // An operator is met twice: first it is put back under its operands, then it is applied to
        // their values. b is pushed before a, so a is evaluated first and lies below b on the
        // value stack.
        if (op && !operands_done) {
            todo.push_back({i, true});
            if (n.kind != QUERY_NOT)
                todo.push_back({n.b, false});
            todo.push_back({n.a, false});
            continue;
        }
        switch (n.kind) {
        case QUERY_TAG: {
            bool found;
            tag_bits(n.tag, &push(), &found);
            // Only the first missing name is kept. The walk goes on with an empty set, so each
            // operand still leaves one value for its operator.
            if (!found && gone.empty())
                gone = "tag " + n.name;
            break;
        }
        case QUERY_RATING:
            rating_bits(n, &push());
            break;
        case QUERY_REF: {
            std::vector<uint64_t>& v = push();
            const struct query* r = query_named(n.name);
            auto m = r != nullptr ? memo.of.find(r) : memo.of.end();
            if (m == memo.of.end()) {
                if (gone.empty())
                    gone = "query " + n.name;
            } else {
                // Copied, not moved, since other queries may read the same memo entry.
                v = m->second.first;
                if (gone.empty())
                    gone = m->second.second;
            }
            break;
        }
        case QUERY_NOT: {
            std::vector<uint64_t>& v = vals[top - 1];
            for (uint64_t& w : v)
                w = ~w;
            // Inverting also sets the unused bits of the last word, which would read as songs that
            // do not exist. With 70 songs the tail is 6, and the mask 63 keeps bits 0 to 5.
            size_t tail = static_cast<size_t>(lib.song_count) % 64;
            if (tail != 0 && words > 0)
                v.back() &= (uint64_t(1) << tail) - 1;
            break;
        }
        default: {
            // Popping only lowers top, so b stays valid while the result is written over a, which
            // becomes the new top.
            const std::vector<uint64_t>& b = vals[--top];
            std::vector<uint64_t>& a = vals[top - 1];
            for (size_t w = 0; w < words; w++)
                a[w] = n.kind == QUERY_AND ? a[w] & b[w] : a[w] | b[w];
            break;
        }
        }
    }
    *out = std::move(vals[0]);
    return gone;
}

} // namespace

// The rating term word is, into *n: "rated", "unrated", or "rating" with one of >= > <= < = and a
// whole number from 0 to rating_max. False when it is none.
static bool rating_term(const std::string& word, struct query_node* n)
{
    if (word == "rated" || word == "unrated") {
        n->test = word == "rated" ? RATING_RATED : RATING_UNRATED;
        return true;
    }
    if (!word.starts_with("rating"))
        return false;
    std::string rest = word.substr(6);
    // The two-character signs come first: were `>` tried before `>=`, `rating>=8` would leave `=8`
    // as its digits and be refused.
    static const struct {
        const char* op;
        int test;
    } ops[] = {{">=", RATING_GE}, {"<=", RATING_LE}, {">", RATING_GT}, {"<", RATING_LT},
               {"=", RATING_EQ}};
    for (const auto& o : ops) {
        if (!rest.starts_with(o.op))
            continue;
        std::string digits = rest.substr(strlen(o.op));
        // At most two digits, so atoi cannot overflow; the range is tested after it.
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        int v = atoi(digits.c_str());
        if (v > rating_max)
            return false;
        n->test = o.test;
        n->value = v;
        return true;
    }
    return false;
}

// Works on local nodes until every check has passed, so a refused redefinition leaves the old
// query in force.
std::string query_define(const std::string& name, const std::string& expr_in)
{
    if (!name_ok(name))
        return "Bad query name: " + name;
    // Queries are looked up before tags, so a query with a tag's name would hide that tag in later
    // expressions.
    if (tag_named(name) != nullptr)
        return "Bad query name: " + name + " (a tag's)";
    std::string expr = expr_in;
    // An expression of blanks alone becomes empty here and then fails with "expected a tag at
    // column 1". Columns in messages count from the first character that is not blank.
    expr.erase(0, expr.find_first_not_of(" \t"));
    expr.erase(expr.find_last_not_of(" \t") + 1);
    std::vector<token> toks;
    std::string error = tokens_of(expr, &toks);
    if (!error.empty())
        return "query " + name + ": " + error;
    std::vector<query_node> nodes;
    parser p{toks, 0, &nodes, ""};
    int root = p.any();
    // any() stops at the first token it cannot use, as at b in `a b`; anything but END there is an
    // error.
    if (root >= 0 && toks[p.at].kind != token::END)
        root = p.fail("expected and, or or the end");
    if (root < 0)
        return "query " + name + ": " + p.error;
    // Names stand for queries first, then tags, as they are now.
    for (query_node& n : nodes) {
        if (n.kind != QUERY_TAG)
            continue;
        if (query_named(n.name) != nullptr) {
            n.kind = QUERY_REF;
            if (reaches(n.name, name))
                return "query " + name + " would refer to itself through " + n.name;
            continue;
        }
        // A tag really called `rated` wins over the rating term. Quotes rule the term out, so a
        // quoted name that matches no tag is reported as unknown.
        n.tag = tag_named(n.name);
        if (n.tag == nullptr && !n.quoted && rating_term(n.name, &n)) {
            n.kind = QUERY_RATING;
            continue;
        }
        if (n.tag == nullptr)
            return "Unknown tag: " + n.name;
    }
    struct query* q = query_named(name);
    // A redefinition keeps the object and its row, so lists that hold the row's address stay
    // valid, and the query keeps its place in the order.
    if (q == nullptr) {
        queries.push_back(std::make_unique<struct query>());
        q = queries.back().get();
        q->name = name;
        row_set(&q->row, name);
    }
    q->text = expr;
    q->nodes = std::move(nodes);
    q->root = root;
    queries_generation++;
    return "";
}

// Queries that name the dropped one are left alone. They refer to it by name, so they report it as
// gone when evaluated and work again once that name is defined anew.
bool query_drop(const std::string& name)
{
    for (auto it = queries.begin(); it != queries.end(); ++it) {
        if ((*it)->name == name) {
            selection_forget(&(*it)->row);
            queries_generation++;
            // Moved out before the erase so that the row keeps its address. The erase invalidates
            // the iterator, hence the immediate return.
            queries_gone.push_back(std::move(*it));
            queries.erase(it);
            return true;
        }
    }
    return false;
}

struct query* query_named(const std::string& name)
{
    for (const auto& q : queries) {
        if (q->name == name)
            return q.get();
    }
    return nullptr;
}

// Compares addresses, not names, so an ordinary tag gives null, and so does the row of a dropped
// query.
struct query* query_of_row(const struct tag* tag)
{
    for (const auto& q : queries) {
        if (&q->row == tag)
            return q.get();
    }
    return nullptr;
}

std::string query_songs(const struct query* q, std::vector<uint64_t>* bits,
                        struct query_memo* memo)
{
    struct query_memo own;
    if (memo == nullptr)
        memo = &own;
    // The queries q names, through any chain, each after those it names: a walk with a stack of
    // its own (a chain may be as long as there are queries).
    std::vector<const struct query*> order;
    std::unordered_set<const struct query*> seen{q};
    std::vector<std::pair<const struct query*, size_t>> todo{{q, 0}};
    while (!todo.empty()) {
        auto& [at, next] = todo.back();
        const struct query* ref = nullptr;
        // next is kept in the stack entry and has already moved past the reference when the loop
        // stops, so the walk resumes at the following node. With a = b and c, b = c, the order
        // comes out as c, b, a.
        for (; next < at->nodes.size() && ref == nullptr; next++) {
            const query_node& n = at->nodes[next];
            if (n.kind != QUERY_REF)
                continue;
            const struct query* r = query_named(n.name);
            // References that are gone, already in the memo or already seen are skipped;
            // eval_nodes reports the gone ones later.
            if (r != nullptr && memo->of.find(r) == memo->of.end() && seen.insert(r).second)
                ref = r;
        }
        if (ref != nullptr) {
            todo.push_back({ref, 0});
            continue;
        }
        order.push_back(at);
        todo.pop_back();
    }
    // order ends with q itself, which is kept out of the memo unless another query names it.
    for (size_t k = 0; k + 1 < order.size(); k++) {
        // What each entry depends on is already in the memo, because order lists the named queries
        // first. An entry also keeps its gone message, which passes up to the queries that name
        // it.
        auto& slot = memo->of[order[k]];
        slot.second = eval_nodes(order[k], *memo, &slot.first);
    }
    // Present when an earlier call sharing this memo evaluated q as part of another query.
    auto kept = memo->of.find(q);
    std::string gone;
    if (kept != memo->of.end()) {
        *bits = kept->second.first;
        gone = kept->second.second;
    } else {
        gone = eval_nodes(q, *memo, bits);
    }
    // Something missing under a `not` would otherwise match every song, so the partial result is
    // replaced by an empty set of the usual size.
    if (!gone.empty())
        bits->assign(words_of_songs(), 0);
    return gone;
}

// Uses the expression's text, not its nodes, so quotes and parentheses come back as they were
// typed.
std::vector<std::string> query_lines(void)
{
    std::vector<std::string> lines;
    for (const auto& q : queries)
        lines.push_back("query " + q->name + " = " + q->text);
    return lines;
}

// Frees what row_set allocated. In a query that never had its row set the pointers are null, which
// free accepts.
query::~query()
{
    free(row.name);
    free(row.fname);
    free(row.fpath);
}

// Frees the rows at once, those of dropped queries included, and does not touch the selection: no
// list may still hold a query's row when this is called.
void queries_clear(void)
{
    queries.clear();
    queries_gone.clear();
    queries_generation++;
}

} // namespace vorl
