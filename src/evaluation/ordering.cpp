// The ORDER BY rules on value sets and rows.
#include "evaluation/ordering.h"

#include <algorithm>
#include <array>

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

namespace {

// One row's value of one key, read once: typed keys keep the payload, the
// others the value itself for the row rule.
struct KeySlot {
    std::int64_t first = 0;  // integer, or a time's seconds
    std::int64_t second = 0; // a time's milliseconds
    Hmi::Variable const* value = nullptr;
};

struct SortKey {
    bool descending = false;
    Hmi::VariableType kind = 0; // VT_LONG, VT_TIME or VT_TEXT when typed, else 0
    std::vector<KeySlot> slots;
};

// The one kind of a key's values that is compared directly, or 0.
Hmi::VariableType typedKind(std::vector<KeySlot> const& slots) noexcept {
    Hmi::VariableType kind = 0;
    for (KeySlot const& slot : slots) {
        if (slot.value == nullptr) {
            continue;
        }
        Hmi::VariableType const t = slot.value->type();
        if (kind != 0 && t != kind) {
            return 0;
        }
        kind = t;
    }
    return kind == Hmi::VT_LONG || kind == Hmi::VT_TIME || kind == Hmi::VT_TEXT ? kind : 0;
}

// The same verdict compareRowValues gives for values of the key's one kind.
KeyVerdict compareSlots(SortKey const& key, KeySlot const& a, KeySlot const& b,
                        std::uint32_t languageId) noexcept {
    if (key.kind == 0) {
        return RowOrdering::compareRowValues(a.value, b.value, key.descending, languageId);
    }
    if (a.value == nullptr || b.value == nullptr) {
        if (a.value == nullptr && b.value == nullptr) {
            return {0, true}; // two NULL keys end the comparison
        }
        return directed(a.value == nullptr ? -1 : 1, key.descending);
    }
    int c = 0;
    if (key.kind == Hmi::VT_TEXT) {
        c = a.value->as<Hmi::TextVar>()->value().compare(b.value->as<Hmi::TextVar>()->view());
    } else if (a.first != b.first) {
        c = a.first < b.first ? -1 : 1;
    } else if (a.second != b.second) {
        c = a.second < b.second ? -1 : 1;
    }
    return c == 0 ? kUndecided : directed(c > 0 ? 1 : -1, key.descending);
}

// Keys of numbers and times only, with no NULL among them: each row's keys
// as one record of at most four numbers (a time's seconds, then its
// milliseconds), a descending key's inverted (~x keeps every number's order,
// reversed, where -x would overflow), sorted by them and then by row, which
// is the stable order of the key-by-key comparison. False for other keys.
constexpr std::size_t kPackedWidth = 4;
struct PackedRow {
    std::array<std::int64_t, kPackedWidth> numbers;
    std::uint32_t row;
};

bool packable(std::vector<SortKey> const& keys, std::size_t& width) noexcept {
    width = 0;
    for (SortKey const& k : keys) {
        if (k.kind != Hmi::VT_LONG && k.kind != Hmi::VT_TIME) {
            return false;
        }
        width += k.kind == Hmi::VT_TIME ? 2 : 1;
        if (width > kPackedWidth ||
            std::any_of(k.slots.begin(), k.slots.end(),
                        [](KeySlot const& slot) { return slot.value == nullptr; })) {
            return false;
        }
    }
    return true;
}

bool sortPacked(std::vector<SortKey> const& keys, std::size_t count,
                std::vector<std::uint32_t>& order) {
    std::size_t width = 0;
    if (keys.empty() || !packable(keys, width)) {
        return false;
    }
    std::vector<PackedRow> packed(count);
    for (std::size_t i = 0; i < count; ++i) {
        PackedRow& p = packed[i];
        p.row = std::uint32_t(i);
        std::size_t at = 0;
        for (SortKey const& k : keys) {
            std::int64_t const mask = k.descending ? -1 : 0; // ~x is x ^ -1
            p.numbers[at++] = k.slots[i].first ^ mask;
            if (k.kind == Hmi::VT_TIME) {
                p.numbers[at++] = k.slots[i].second ^ mask;
            }
        }
    }
    std::sort(packed.begin(), packed.end(), [width](PackedRow const& a, PackedRow const& b) {
        for (std::size_t f = 0; f < width; ++f) {
            if (a.numbers[f] != b.numbers[f]) {
                return a.numbers[f] < b.numbers[f];
            }
        }
        return a.row < b.row;
    });
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = packed[i].row;
    }
    return true;
}

} // namespace

bool RowOrdering::sortRows(squlp::ExprList const& keys, IDataRow* const* rows, std::size_t count,
                           std::uint32_t languageId, std::vector<std::uint32_t>& order) {
    std::vector<SortKey> sortKeys;
    sortKeys.reserve(keys.size());
    for (auto const& key : keys) {
        if (!key) {
            continue;
        }
        if (!isNamed(*key)) {
            return false;
        }
        SortKey& k = sortKeys.emplace_back();
        k.descending = key->orderDirection == squlp::OrderDirection::Descending;
        k.slots.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            k.slots[i].value = rowKeyValue(*rows[i], *key);
        }
        k.kind = typedKind(k.slots);
        for (KeySlot& slot : k.slots) {
            if (auto const* l = slot.value ? slot.value->as<Hmi::LongVar>() : nullptr) {
                slot.first = l->value();
            } else if (auto const* t = slot.value ? slot.value->as<Hmi::TimeVar>() : nullptr) {
                slot.first = t->seconds();
                slot.second = t->milliseconds();
            }
        }
    }
    order.resize(count);
    if (sortPacked(sortKeys, count, order)) {
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (SortKey const& k : sortKeys) {
            KeyVerdict const v = compareSlots(k, k.slots[a], k.slots[b], languageId);
            if (v.decided) {
                return v.verdict < 0;
            }
        }
        return false;
    });
    return true;
}

} // namespace Hmi::QF
