// ORDER BY comparison of two value sets or two data rows, and the binary
// search that keeps an ordered result list sorted as results arrive.
//
// Each key in turn decides: a NULL value sorts before any other value in an
// ascending key and after it in a descending one; two NULL values end the
// comparison as equal (later keys are not consulted); two values compare by
// the host value order, without conversion between kinds. On rows, a
// multilingual text compares as its text in the requested language. These
// comparisons run O(n log n) times per sorted answer: they neither allocate
// nor lock (unnamed keys aside, which are evaluated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evaluation/eval_context.h"
#include "evaluation/eval_value.h"
#include "host/values.h"
#include "query_language/syntax_tree.h"

namespace Hmi::QF {

class IDataRow;

// Evaluates an ORDER BY key that has no name (made from a function call);
// a failure leaves out NULL.
class OrderKeyEvaluator {
public:
    virtual void evaluateKey(squlp::ExprNode const& key, EvalContext const& ctx,
                             EvalValue& out) = 0;

protected:
    ~OrderKeyEvaluator() = default;
};

class RowOrdering {
public:
    // Verdict of one key: -1 (first before second), 0 or 1; decided is false
    // when the values are equal and the next key decides.
    struct KeyVerdict {
        std::int32_t verdict;
        bool decided;
    };

    RowOrdering() = delete;

    // The value that an ORDER BY key sees: an AnyTypeVar is looked through,
    // and an empty one is NULL.
    static Hmi::Variable const* keyValue(Hmi::Variable const* value) noexcept;

    // One key on two value-set values (either may be null).
    static KeyVerdict compareValues(Hmi::Variable const* a, Hmi::Variable const* b,
                                    bool descending) noexcept;
    // One key on two row values, with the multilingual-text rule.
    static KeyVerdict compareRowValues(Hmi::Variable const* a, Hmi::Variable const* b,
                                       bool descending, std::uint32_t languageId) noexcept;

    // Two value sets by the keys: named keys read the entry of their name
    // (not their alias), unnamed keys are evaluated on each set.
    static std::int32_t compareMaps(squlp::ExprList const& keys, Hmi::MappingVar const& a,
                                    Hmi::MappingVar const& b, OrderKeyEvaluator& evaluator);
    // Two rows by the keys: named keys read the column they are bound to,
    // unnamed keys are evaluated on each row.
    static std::int32_t compareRows(squlp::ExprList const& keys, IDataRow& a, IDataRow& b,
                                    std::uint32_t languageId, OrderKeyEvaluator& evaluator);

    // The order of a stable sort of rows by the keys, as compareRows sorts
    // them, in order (indexes into rows). Each key's values are read once per
    // row; a key whose values are all of one of the kinds integer, time or
    // text (or NULL) compares them directly, any other key by the row rule.
    // False (order untouched) when a key has no name: the caller sorts with
    // compareRows.
    static bool sortRows(squlp::ExprList const& keys, IDataRow* const* rows, std::size_t count,
                         std::uint32_t languageId, std::vector<std::uint32_t>& order);

    // Where a new element goes in a sorted list of count elements: after
    // every element that it does not sort before, so equal elements keep
    // their arrival order. compareNewWith(i) gives the verdict of the new
    // element against element i; the middle element, (count - 1) / 2, is
    // probed first.
    template <class Compare>
    static std::uint32_t insertPosition(std::uint32_t count, Compare&& compareNewWith) {
        std::uint32_t low = 0;
        std::uint32_t high = count;
        while (low < high) {
            std::uint32_t const mid = low + (high - low - 1) / 2;
            if (compareNewWith(mid) < 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }
};

} // namespace Hmi::QF
