// The order of the kinds that filters compare less often.
#include "evaluation/same_kind_order.h"

#include "evaluation/identifier_values.h"

namespace Hmi::QF {

// Settles the pairs that compareSameKind does not decide inline, including those of unlike kinds.
// Identifiers are taken before the kind check because compareIdentifiers accepts a b of another
// kind. Past that check one tag covers both values, so each case can cast a and b alike.
std::partial_ordering compareOtherKinds(Hmi::Variable const& a, Hmi::Variable const& b) noexcept {
    Hmi::VariableType const kind = a.type();
    if (kind == Hmi::VT_OSMAR_IDENTIFIER) {
        return compareIdentifiers(&a, &b) <=> 0;
    }
    if (b.type() != kind) {
        return std::partial_ordering::unordered;
    }
    switch (kind) {
    case Hmi::VT_TIME: {
        auto const& x = static_cast<Hmi::TimeVar const&>(a);
        auto const& y = static_cast<Hmi::TimeVar const&>(b);
        // Milliseconds count only within the same second: 5 s 900 ms is less than 6 s 100 ms.
        if (x.seconds() != y.seconds()) {
            return x.seconds() <=> y.seconds();
        }
        return x.milliseconds() <=> y.milliseconds();
    }
    case Hmi::VT_UUID:
        return static_cast<Hmi::UuidVar const&>(a).value() ==
                       static_cast<Hmi::UuidVar const&>(b).value()
                   ? std::partial_ordering::equivalent
                   : std::partial_ordering::unordered;
    default:
        return std::partial_ordering::unordered;
    }
}

} // namespace Hmi::QF
