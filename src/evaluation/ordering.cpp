// The ORDER BY rules on value sets and rows.
#include "evaluation/ordering.h"

#include "interfaces/data_row.h"

namespace Hmi::QF {

namespace {

using KeyVerdict = RowOrdering::KeyVerdict;

constexpr KeyVerdict kUndecided{0, false};

KeyVerdict directed(std::int32_t ascendingVerdict, bool descending) noexcept {
    return {descending ? -ascendingVerdict : ascendingVerdict, true};
}

bool isNamed(squlp::ExprNode const& key) noexcept {
    return !key.name.empty();
}

// The row's value of a named key; null when the key is not bound.
Hmi::Variable const* rowKeyValue(IDataRow& row, squlp::ExprNode const& key) {
    if (key.columnIndex < 0) {
        return nullptr;
    }
    return RowOrdering::keyValue(row.GetColumnValue(static_cast<std::uint32_t>(key.columnIndex)));
}

} // namespace

Hmi::Variable const* RowOrdering::keyValue(Hmi::Variable const* value) noexcept {
    return Hmi::unwrapAny(value);
}

RowOrdering::KeyVerdict RowOrdering::compareValues(Hmi::Variable const* a, Hmi::Variable const* b,
                                                   bool descending) noexcept {
    if (a == nullptr || b == nullptr) {
        if (a == nullptr && b == nullptr) {
            return {0, true}; // two NULL keys end the comparison
        }
        return directed(a == nullptr ? -1 : 1, descending);
    }
    // One comparison serves both tests: the host's < and > are both its sign.
    int const c = a->compare(*b);
    if (c > 0) {
        return directed(1, descending);
    }
    if (c < 0) {
        return directed(-1, descending);
    }
    return kUndecided;
}

RowOrdering::KeyVerdict RowOrdering::compareRowValues(Hmi::Variable const* a,
                                                      Hmi::Variable const* b, bool descending,
                                                      std::uint32_t languageId) noexcept {
    if (a == nullptr && b == nullptr) {
        return {0, true};
    }
    auto const* langA = a ? a->as<Hmi::LangTextVar>() : nullptr;
    auto const* langB = b ? b->as<Hmi::LangTextVar>() : nullptr;
    if ((langA != nullptr || langB != nullptr) && (langA != nullptr || a == nullptr) &&
        (langB != nullptr || b == nullptr)) {
        // Multilingual texts (or NULL, read as the empty text) compare as
        // their texts in the requested language.
        static Hmi::CharString const kEmpty;
        Hmi::CharString const& textA = langA ? langA->getTextByGlobalId(languageId) : kEmpty;
        Hmi::CharString const& textB = langB ? langB->getTextByGlobalId(languageId) : kEmpty;
        if (textA > textB) {
            return directed(1, descending);
        }
        if (textA < textB) {
            return directed(-1, descending);
        }
        return kUndecided;
    }
    // A multilingual text against a plain text compares as two texts;
    // against any other kind the host value order decides.
    if (langA != nullptr && b->is<Hmi::TextVar>()) {
        int const c = langA->getTextByGlobalId(languageId).compare(b->as<Hmi::TextVar>()->view());
        return c == 0 ? kUndecided : directed(c > 0 ? 1 : -1, descending);
    }
    if (langB != nullptr && a->is<Hmi::TextVar>()) {
        int const c = a->as<Hmi::TextVar>()->value().compare(langB->getTextByGlobalId(languageId));
        return c == 0 ? kUndecided : directed(c > 0 ? 1 : -1, descending);
    }
    return compareValues(a, b, descending);
}

std::int32_t RowOrdering::compareMaps(squlp::ExprList const& keys, Hmi::MappingVar const& a,
                                      Hmi::MappingVar const& b, OrderKeyEvaluator& evaluator) {
    EvalContext ctxA;
    ctxA.values = &a;
    EvalContext ctxB;
    ctxB.values = &b;
    for (auto const& key : keys) {
        if (!key) {
            continue;
        }
        bool const descending = key->orderDirection == squlp::OrderDirection::Descending;
        KeyVerdict v;
        if (isNamed(*key)) {
            v = compareValues(keyValue(a.getByName(key->name)), keyValue(b.getByName(key->name)),
                              descending);
        } else {
            EvalValue valueA;
            EvalValue valueB;
            evaluator.evaluateKey(*key, ctxA, valueA);
            evaluator.evaluateKey(*key, ctxB, valueB);
            v = compareValues(keyValue(valueA.get()), keyValue(valueB.get()), descending);
        }
        if (v.decided) {
            return v.verdict;
        }
    }
    return 0;
}

std::int32_t RowOrdering::compareRows(squlp::ExprList const& keys, IDataRow& a, IDataRow& b,
                                      std::uint32_t languageId, OrderKeyEvaluator& evaluator) {
    for (auto const& key : keys) {
        if (!key) {
            continue;
        }
        bool const descending = key->orderDirection == squlp::OrderDirection::Descending;
        KeyVerdict v;
        if (isNamed(*key)) {
            v = compareRowValues(rowKeyValue(a, *key), rowKeyValue(b, *key), descending,
                                 languageId);
        } else {
            EvalContext ctxA;
            ctxA.row = &a;
            ctxA.languageId = languageId;
            EvalContext ctxB = ctxA;
            ctxB.row = &b;
            EvalValue valueA;
            EvalValue valueB;
            evaluator.evaluateKey(*key, ctxA, valueA);
            evaluator.evaluateKey(*key, ctxB, valueB);
            v = compareRowValues(keyValue(valueA.get()), keyValue(valueB.get()), descending,
                                 languageId);
        }
        if (v.decided) {
            return v.verdict;
        }
    }
    return 0;
}

} // namespace Hmi::QF
