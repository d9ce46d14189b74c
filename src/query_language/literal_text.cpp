// Reading of date, integer and double texts, and the text form of doubles.
#include "query_language/literal_text.h"

#include "host/kerrit_time.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace squlp {

namespace {

std::size_t skipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

bool isDigitAt(std::string_view text, std::size_t pos) noexcept {
    return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// Moves pos past leading whitespace and one sign; true when the sign is a minus.
bool skipSpaceAndSign(std::string_view text, std::size_t& pos) {
    pos = skipSpace(text, pos);
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        return text[pos++] == '-';
    return false;
}

// Reads a decimal number with optional leading whitespace and sign, like scanf's %d.
bool readNumber(std::string_view text, std::size_t& pos, std::int64_t& value) {
    std::size_t p = pos;
    // A field that starts with a digit (every date the lexer takes) has no blank or sign to
    // pass over.
    bool const negative = !isDigitAt(text, p) && skipSpaceAndSign(text, p);
    std::size_t start = p;
    std::int64_t result = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Saturate: date fields far out of range are nonsense either way, but must not overflow.
        if (result < 100000000000LL)
            result = result * 10 + (text[p] - '0');
        ++p;
    }
    if (p == start)
        return false;
    value = negative ? -result : result;
    pos = p;
    return true;
}

bool readChar(std::string_view text, std::size_t& pos, char& c) {
    if (pos >= text.size())
        return false;
    c = text[pos++];
    return true;
}

} // namespace

std::int64_t decimalMagnitude(std::string_view mantissa) noexcept {
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::size_t firstNonZero = whole.find_first_not_of('0');
    if (firstNonZero != std::string_view::npos)
        return static_cast<std::int64_t>(whole.size() - firstNonZero);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    std::size_t nz = fraction.find_first_not_of('0');
    return nz == std::string_view::npos ? -100000 : -static_cast<std::int64_t>(nz);
}

std::size_t readDouble(std::string_view text, double& value) {
    std::size_t p = skipSpace(text, 0);
    if (p < text.size() && text[p] == '+') {
        ++p; // from_chars takes no plus sign
        if (p < text.size() && text[p] == '-')
            return 0; // one sign only: "+-5" is no number
    }
    auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), value);
    if (ec == std::errc::invalid_argument)
        return 0;
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as the C conversion does.
        bool negative = p < text.size() && text[p] == '-';
        std::string_view digits(text.data() + p, static_cast<std::size_t>(end - (text.data() + p)));
        std::int64_t exponent = 0;
        std::size_t e = digits.find_first_of("eE");
        if (e != std::string_view::npos) {
            std::size_t q = e + 1;
            std::int64_t exp = 0;
            if (readNumber(digits, q, exp))
                exponent = exp;
        }
        std::string_view mantissa = digits.substr(0, e);
        if (!mantissa.empty() && mantissa[0] == '-')
            mantissa.remove_prefix(1);
        double huge = std::numeric_limits<double>::infinity();
        value = (decimalMagnitude(mantissa) + exponent > 0) ? huge : 0.0;
        if (negative)
            value = -value;
    }
    return static_cast<std::size_t>(end - text.data());
}

bool readInteger(std::string_view s, std::int64_t& value) {
    std::size_t p = 0;
    bool const negative = skipSpaceAndSign(s, p);
    std::size_t start = p;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(s[p] - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (p == start)
        return false;
    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        value = (overflow || magnitude > maxPositive + 1)
                    ? std::numeric_limits<std::int64_t>::min()
                    : static_cast<std::int64_t>(0 - magnitude);
    } else {
        value = (overflow || magnitude > maxPositive) ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Converting a double that does not fit would be undefined: saturate instead.
std::int64_t truncateToInt64(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::string floatText(double value) {
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(std::min<int>(n, 399)) : 0);
    std::size_t point = text.find('.');
    if (point == std::string::npos)
        return text;
    std::size_t last = text.find_last_not_of('0');
    if (last == point)
        ++last; // keep one digit after the point
    text.erase(last + 1);
    return text;
}

namespace {

// The value of count digits from pos on; -1 when one of them is not a digit.
std::int64_t fixedDigits(std::string_view text, std::size_t pos, std::size_t count) noexcept {
    std::int64_t value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The form of most date literals, "YYYY-MM-DDTHH:MM:SS" with or without a final "Z" or "z":
// each field is a run of digits at its fixed place, ended by a character that is not one (any
// separator, as the general reading below takes any). Read in place, it gives the general
// reading's fields; false for every other text.
bool readFixedDate(std::string_view text, std::int64_t (&fields)[6]) noexcept {
    std::size_t const length = text.size();
    if (!(length == 19 || (length == 20 && (text[19] == 'Z' || text[19] == 'z'))))
        return false;
    constexpr std::size_t starts[6] = {0, 5, 8, 11, 14, 17};
    for (std::size_t f = 0; f < 6; ++f) {
        std::size_t const width = f == 0 ? 4 : 2;
        std::size_t const end = starts[f] + width;
        fields[f] = fixedDigits(text, starts[f], width);
        if (fields[f] < 0 || (end < length && text[end] >= '0' && text[end] <= '9'))
            return false;
    }
    return true;
}

// Seconds since 1970 of the fields, in UTC or the local calendar, less the zone offset; false
// for a time the calendar cannot hold.
bool dateSeconds(std::int64_t const (&fields)[6], bool utc, std::int64_t offset,
                 std::int64_t& seconds) {
    try {
        std::int64_t t = Hmi::KerritTime::toUNIXTimestamp(fields[0], fields[1], fields[2],
                                                          fields[3], fields[4], fields[5], -1, utc);
        seconds = Hmi::KerritTime::validateSeconds(t - offset);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

bool readDateText(std::string_view text, std::int64_t& seconds, std::uint16_t& millis) {
    std::size_t const length = text.size();
    if (!(length == 10 || (length >= 19 && length <= 35)))
        return false;
    if (std::int64_t fields[6]; readFixedDate(text, fields)) {
        if (!dateSeconds(fields, length == 20, 0, seconds))
            return false;
        millis = 0;
        return true;
    }
    std::size_t pos = 0;
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    if (!readNumber(text, pos, year) || !readChar(text, pos, separator) ||
        !readNumber(text, pos, month) || !readChar(text, pos, separator) ||
        !readNumber(text, pos, day))
        return false;
    if (length >= 19) {
        if (pos < length && text[pos] != ' ')
            ++pos; // the "T"
        if (!readNumber(text, pos, hour) || !readChar(text, pos, separator) ||
            !readNumber(text, pos, minute) || !readChar(text, pos, separator) ||
            !readNumber(text, pos, second))
            return false;
    }
    bool utc = length == 10;
    std::int64_t offset = 0;
    std::uint16_t fraction = 0;
    char kept = 0;
    if (length >= 20 && pos < length) {
        char c = text[pos++];
        // The lexer takes "z" as the zone designator too, and it means UTC as "Z" does.
        if (c == 'Z' || c == 'z') {
            utc = true;
        } else if (c == ',' || c == '.') {
            int digits = 0;
            int value = 0;
            while (pos < length && text[pos] >= '0' && text[pos] <= '9') {
                if (digits < 3) {
                    value = value * 10 + (text[pos] - '0');
                    ++digits;
                }
                ++pos;
            }
            for (int d = digits; d < 3; ++d)
                value *= 10;
            fraction = static_cast<std::uint16_t>(value);
            if (pos < length)
                kept = text[pos++];
        } else {
            kept = c;
        }
    }
    if (length >= 22) {
        if (kept == 'Z' || kept == 'z') { // after a fraction, the same lowercase designator
            utc = true;
        } else if (kept == '+' || kept == '-') {
            std::int64_t zoneHours = 0, zoneMinutes = 0;
            if (!readNumber(text, pos, zoneHours))
                return false;
            if (pos < length && text[pos] == ':') {
                ++pos;
                if (!readNumber(text, pos, zoneMinutes))
                    return false;
            }
            offset = zoneHours * 3600 + zoneMinutes * 60;
            if (kept == '-')
                offset = -offset;
            utc = true;
        }
    }
    std::int64_t const fields[6] = {year, month, day, hour, minute, second};
    if (!dateSeconds(fields, utc, offset, seconds))
        return false;
    millis = fraction;
    return true;
}

} // namespace squlp
