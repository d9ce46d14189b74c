// The order of two evaluation values of one kind, written once for the
// comparison operators, IN and BETWEEN, MAXVAL and MINVAL, and NULLIF. Each of
// them decides for itself what "unordered" (NaN, a kind without an order)
// means there. Inline: the comparison operators run on every filtered row.
#pragma once

#include <compare>

#include "evaluation/identifier_values.h"
#include "host/values.h"

namespace Hmi::QF {

// How far the evaluator compares the values of a kind.
enum class KindComparison {
    None,         // no comparison at all (booleans, structures, ...)
    EqualityOnly, // equal or not, never less or greater (UUIDs)
    Ordered,      // integers, doubles, times, texts and identifiers
};

constexpr KindComparison kindComparison(Hmi::VariableType kind) noexcept {
    switch (kind) {
    case Hmi::VT_LONG:
    case Hmi::VT_FLOAT:
    case Hmi::VT_TIME:
    case Hmi::VT_TEXT:
    case Hmi::VT_OSMAR_IDENTIFIER:
        return KindComparison::Ordered;
    case Hmi::VT_UUID:
        return KindComparison::EqualityOnly;
    default:
        return KindComparison::None;
    }
}

// Order of a against b, b of a's kind. Integers as signed numbers, doubles by
// IEEE rules (NaN against anything: unordered), times by seconds then
// milliseconds, texts byte-wise, identifiers by compareIdentifiers (which
// takes any b: one that yields no identifier counts as lower). Two UUIDs are
// equivalent or unordered. Unordered for every other kind and for a b of
// another kind.
inline std::partial_ordering compareSameKind(Hmi::Variable const& a,
                                             Hmi::Variable const& b) noexcept {
    Hmi::VariableType const kind = a.type();
    if (kind == Hmi::VT_OSMAR_IDENTIFIER) {
        return compareIdentifiers(&a, &b) <=> 0;
    }
    if (b.type() != kind) {
        return std::partial_ordering::unordered;
    }
    switch (kind) {
    case Hmi::VT_LONG:
        return a.as<Hmi::LongVar>()->value() <=> b.as<Hmi::LongVar>()->value();
    case Hmi::VT_FLOAT:
        return a.as<Hmi::FloatVar>()->value() <=> b.as<Hmi::FloatVar>()->value();
    case Hmi::VT_TIME: {
        auto const* x = a.as<Hmi::TimeVar>();
        auto const* y = b.as<Hmi::TimeVar>();
        if (x->seconds() != y->seconds()) {
            return x->seconds() <=> y->seconds();
        }
        return x->milliseconds() <=> y->milliseconds();
    }
    case Hmi::VT_TEXT:
        return a.as<Hmi::TextVar>()->value().compare(b.as<Hmi::TextVar>()->view()) <=> 0;
    case Hmi::VT_UUID:
        return a.as<Hmi::UuidVar>()->value() == b.as<Hmi::UuidVar>()->value()
                   ? std::partial_ordering::equivalent
                   : std::partial_ordering::unordered;
    default:
        return std::partial_ordering::unordered;
    }
}

} // namespace Hmi::QF
