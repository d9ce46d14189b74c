// Identifier comparison with wildcard parts, and the shortened text form.
#include "evaluation/identifier_values.h"

#include <cstddef>

namespace Hmi::QF {

namespace {

// An identifier is copied as it stands. A text is parsed with the flag set that leaves the parts
// it does not give unset, so they act as wildcards in the comparison. Other kinds give false
// without writing to out.
bool readIdentifier(Hmi::Variable const& v, Hmi::OsmarIdentifier& out) noexcept {
    if (auto const* id = v.as<Hmi::OsmarIdentifierVar>()) {
        out = id->value();
        return true;
    }
    if (auto const* text = v.as<Hmi::TextVar>()) {
        return out.fromString(text->view(), true);
    }
    return false;
}

} // namespace

int compareIdentifiers(Hmi::Variable const* a, Hmi::Variable const* b) noexcept {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    Hmi::OsmarIdentifier right;
    bool const rightOk = readIdentifier(*b, right);
    auto const* left = a->as<Hmi::OsmarIdentifierVar>();
    // Only b may be a text: a text on the left is not parsed and sorts before a readable b. If
    // neither side can be used, they count as equal.
    if (left == nullptr) {
        return rightOk ? -1 : 0;
    }
    if (!rightOk) {
        return 1;
    }
    // The fifth and sixth parts are compared in reverse order.
    static constexpr std::size_t kOrder[] = {0, 1, 2, 3, 5, 4};
    // The first pair of set parts that differ decides. Because wildcards are skipped, a result of
    // 0 does not carry over: 1.* matches both 1.2 and 1.3, yet 1.2 sorts before 1.3.
    for (std::size_t i : kOrder) {
        std::uint32_t const x = left->value().part(i);
        std::uint32_t const y = right.part(i);
        if (x == Hmi::OsmarIdentifier::kUnset || y == Hmi::OsmarIdentifier::kUnset) {
            continue;
        }
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

Hmi::CharString identifierToText(Hmi::OsmarIdentifier value) {
    // Recorded before the parts are overwritten with 0, since afterwards an unset part and a real
    // 0 look the same.
    bool wasUnset[Hmi::OsmarIdentifier::kParts];
    for (std::size_t i = 0; i < Hmi::OsmarIdentifier::kParts; ++i) {
        wasUnset[i] = value.part(i) == Hmi::OsmarIdentifier::kUnset;
        if (wasUnset[i]) {
            value.setPart(i, 0);
        }
    }
    Hmi::CharString text = Hmi::OsmarIdentifierVar(value).toString();
    std::size_t size = text.size();
    // Cuts from the end and stops at the first part that was set, so a real 0 stays: 1.2.0.*.*.*
    // gives "1.2.0".
    for (std::size_t i = Hmi::OsmarIdentifier::kParts; i-- > 0 && wasUnset[i];) {
        if (size < 2 || text[size - 2] != '.' || text[size - 1] != '0') {
            break;
        }
        size -= 2;
    }
    if (size != text.size()) {
        text = Hmi::CharString(text.c_str(), size);
    }
    return text;
}

} // namespace Hmi::QF
