// Parses on several threads at once give the same results as one after another.
#include "query_language/rendering.h"
#include "query_language/squl_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace squlp;

// What a parse leaves: acceptance, error fields, and the rendering of each WHERE clause.
std::string outcome(std::string const& text) {
    // All parse state is local to the call, so threads calling this function share nothing through
    // it.
    SQLParsingData data;
    bool ok = SQULParser::parse(data, text);
    std::string result = std::to_string(ok) + "|" + data.errorMessage + "|" +
                         std::to_string(data.errorLine) + ":" + std::to_string(data.errorColumn);
    for (auto const& st : data.statements) {
        // The cast is unchecked and relies on every text in this test being made of SELECT
        // statements.
        auto* s = static_cast<SelectStatement*>(st.get());
        std::string out;
        if (s->whereClause)
            result += "|" + toQueryText(s->whereClause.get(), out, false, true);
    }
    return result;
}

TEST(QlConcurrency, ParallelParsesMatchSequential) {
    // Accepted and rejected texts are mixed, so error fields are compared across threads too.
    std::vector<std::string> texts = {
        "SELECT a WHERE (a = 1 OR b <> 'x''y') AND c IS NOT NULL",
        "SELECT a FROM",
        "SELECT x WHERE x BETWEEN (a + 1) AND CAST('5' AS INTEGER)",
        "SELECT a WHERE d = 2020-01-01T10:00:00Z; SELECT b WHERE -(-1) = 1",
        "SELECT " + std::string(195, '(') + "a" + std::string(195, ')'),
        "SELECT COUNT(*)",
        "SELECT a\nWHERE b IN (1, 2, 3) OR f(c, d) > 2.5",
    };
    std::string chain = "SELECT a WHERE x";
    // Makes a sum of 2001 operands, a long chain beside the deeply nested parentheses above.
    for (int i = 0; i < 2000; ++i)
        chain += " + x";
    texts.push_back(chain);

    // Filled before any thread starts and only read afterwards, so it needs no lock.
    std::vector<std::string> expected;
    for (auto const& t : texts)
        expected.push_back(outcome(t));

    constexpr int threads = 8;
    // Sized in advance with one list for each thread; no thread touches another's list.
    std::vector<std::vector<std::string>> results(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, because the loop changes it while the thread runs.
        workers.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    // Each thread starts at a different text: of the 8 texts, thread 3 takes 3 to
                    // 7 and then 0 to 2, so different texts are parsed side by side.
                    std::size_t k = (i + static_cast<std::size_t>(t)) % texts.size();
                    std::string r = outcome(texts[k]);
                    if (r != expected[k])
                        results[t].push_back(texts[k].substr(0, 40) + " => " + r);
                }
        });
    }
    for (auto& w : workers)
        w.join();
    // Read only after the joins; the first mismatch is put in the message when the check fails.
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(results[t].empty()) << results[t].front();
}

} // namespace
