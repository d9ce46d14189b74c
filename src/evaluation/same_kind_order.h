// The order of two evaluation values of one kind, written once for the
// comparison operators, IN and BETWEEN, MAXVAL and MINVAL, and NULLIF. Each of
// them decides for itself what "unordered" (NaN, a kind without an order)
// means there. The common kinds are compared inline: the comparison operators
// run on every filtered row.
#pragma once

#include <compare>
#include <string_view>

#include "host/values.h"

namespace Hmi::QF {

// How far the evaluator compares the values of a kind.
enum class KindComparison {
    None,         // no comparison at all (booleans, structures, ...)
    EqualityOnly, // equal or not, never less or greater (UUIDs)
    Ordered,      // integers, doubles, times, texts and identifiers
};

// The one kind with equality only.
constexpr bool hasEqualityOnly(Hmi::VariableType kind) noexcept {
    return kind == Hmi::VT_UUID;
}

constexpr KindComparison kindComparison(Hmi::VariableType kind) noexcept {
    if (hasEqualityOnly(kind)) {
        return KindComparison::EqualityOnly;
    }
    switch (kind) {
    case Hmi::VT_LONG:
    case Hmi::VT_FLOAT:
    case Hmi::VT_TIME:
    case Hmi::VT_TEXT:
    case Hmi::VT_OSMAR_IDENTIFIER:
        return KindComparison::Ordered;
    default:
        return KindComparison::None;
    }
}

// compareSameKind for times, UUIDs, identifiers and the kinds without an
// order; out of line, as they are rare in filters.
std::partial_ordering compareOtherKinds(Hmi::Variable const& a, Hmi::Variable const& b) noexcept;

// Order of a against b, b of a's kind. Integers as signed numbers, doubles by
// IEEE rules (NaN against anything: unordered), times by seconds then
// milliseconds, texts byte-wise, identifiers by compareIdentifiers (which
// takes any b: one that yields no identifier counts as lower). Two UUIDs are
// equivalent or unordered. Unordered for every other kind and for a b of
// another kind.
inline std::partial_ordering compareSameKind(Hmi::Variable const& a,
                                             Hmi::Variable const& b) noexcept {
    Hmi::VariableType const kind = a.type();
    if (b.type() == kind) {
        // Both carry the tag tested: the casts need no test of their own.
        if (kind == Hmi::VT_LONG) {
            return static_cast<Hmi::LongVar const&>(a).value() <=>
                   static_cast<Hmi::LongVar const&>(b).value();
        }
        if (kind == Hmi::VT_TEXT) {
            // Byte-wise on unsigned bytes, then by length, as CharString::compare.
            return static_cast<Hmi::TextVar const&>(a).view() <=>
                   static_cast<Hmi::TextVar const&>(b).view();
        }
        if (kind == Hmi::VT_FLOAT) {
            return static_cast<Hmi::FloatVar const&>(a).value() <=>
                   static_cast<Hmi::FloatVar const&>(b).value();
        }
    }
    return compareOtherKinds(a, b);
}

} // namespace Hmi::QF
