// Text forms of the numeric values.
#include "host/value_numbers.h"

#include <charconv>
#include <cmath>

namespace Hmi {

namespace {

template <class T> CharString formatWithToChars(T value) {
    char buf[64];
    auto const r = std::to_chars(buf, buf + sizeof buf, value);
    return CharString(buf, std::size_t(r.ptr - buf));
}

template <class F> CharString formatFloating(F value) {
    if (std::isnan(value))
        return CharString("nan"); // whatever its sign bit
    // Shortest form that reads back to the same value.
    return formatWithToChars(value);
}

} // namespace

CharString formatInteger(std::int64_t value) {
    return formatWithToChars(value);
}
CharString formatUnsigned(std::uint64_t value) {
    return formatWithToChars(value);
}
CharString formatDouble(double value) {
    return formatFloating(value);
}
CharString formatSingle(float value) {
    return formatFloating(value);
}

CharString BitVar::toString() const {
    // The words, as the host writes booleans; text to boolean reads them back.
    return CharString(m_value ? "true" : "false");
}

} // namespace Hmi
