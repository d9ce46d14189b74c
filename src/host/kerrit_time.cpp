// KerritTime: calendar arithmetic in UTC (exact, on 64-bit day numbers) and
// in local time (through the C library's zone rules), the ISO text form and
// the reading of date texts.
#include "host/kerrit_time.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>

namespace Hmi {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// a + b, held at the ends of the 64-bit range instead of overflowing, so that
// times at the very edge of the range (from arithmetic or carried
// milliseconds) stay defined.
constexpr std::int64_t addSaturated(std::int64_t a, std::int64_t b) noexcept {
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > hi - b)
        return hi;
    if (b < 0 && a < lo - b)
        return lo;
    return a + b;
}

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
constexpr std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
    y -= m <= 2;
    std::int64_t const era = floorDiv(y, 400);
    std::int64_t const yoe = y - era * 400;
    std::int64_t const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month; // 1 to 12
    int day;   // 1 to 31
};

constexpr Civil civilFromDays(std::int64_t z) noexcept {
    z += 719468;
    std::int64_t const era = floorDiv(z, 146097);
    std::int64_t const doe = z - era * 146097;
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    int const d = int(doy - (153 * mp + 2) / 5 + 1);
    int const m = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

// The limits keep one year of margin inside what struct tm holds, so that a
// zone offset never pushes a clamped time out of range.
constexpr std::int64_t kMinYear = std::int64_t(INT_MIN) + 1900 + 1;
constexpr std::int64_t kMaxYear = std::int64_t(INT_MAX) - 1;
constexpr std::int64_t kMinSeconds = daysFromCivil(kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = daysFromCivil(kMaxYear, 12, 31) * kSecondsPerDay + 86399;

std::int64_t clampField(std::int64_t v, std::int64_t limit) noexcept {
    return std::clamp(v, -limit, limit);
}

std::int64_t utcFromFields(std::int64_t year, std::int64_t month, std::int64_t day,
                           std::int64_t hour, std::int64_t minute, std::int64_t second) noexcept {
    // Bound every field so that the sum cannot overflow; such times are far
    // outside validateSeconds' range anyway.
    year = clampField(year, 100'000'000'000LL);
    month = clampField(month, 1'000'000'000'000LL);
    day = clampField(day, 1'000'000'000'000LL);
    hour = clampField(hour, 100'000'000'000'000LL);
    minute = clampField(minute, 1'000'000'000'000'000LL);
    second = clampField(second, 100'000'000'000'000'000LL);
    std::int64_t const m0 = month - 1;
    year += floorDiv(m0, 12);
    std::int64_t const m = m0 - floorDiv(m0, 12) * 12 + 1;
    year = clampField(year, 200'000'000'000LL);
    std::int64_t const days = daysFromCivil(year, m, 1) + (day - 1);
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::tm utcTm(std::int64_t seconds) noexcept {
    std::int64_t const days = floorDiv(seconds, kSecondsPerDay);
    std::int64_t const rest = seconds - days * kSecondsPerDay;
    Civil const c = civilFromDays(days);
    std::tm t{};
    t.tm_year = int(c.year - 1900);
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = int(rest / 3600);
    t.tm_min = int(rest / 60 % 60);
    t.tm_sec = int(rest % 60);
    t.tm_wday = int(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    t.tm_yday = int(days - daysFromCivil(c.year, 1, 1));
    t.tm_isdst = 0;
    return t;
}

bool localTm(std::int64_t seconds, std::tm& out) noexcept {
    std::time_t const t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

// Seconds by which local time is ahead of UTC at the instant t.
std::int64_t localOffset(std::int64_t t) noexcept {
    std::tm lt;
    if (!localTm(t, lt))
        return 0;
    std::int64_t const asUtc = utcFromFields(std::int64_t(lt.tm_year) + 1900, lt.tm_mon + 1,
                                             lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return asUtc - t;
}

} // namespace

KerritTime::KerritTime() : KerritTime(now()) {}

KerritTime::KerritTime(std::int64_t seconds, std::int64_t millis) : m_seconds(seconds) {
    setMilliseconds(millis);
}

KerritTime KerritTime::now() {
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return KerritTime(floorDiv(ms, 1000), ms - floorDiv(ms, 1000) * 1000);
}

void KerritTime::setMilliseconds(std::int64_t millis) noexcept {
    std::int64_t const carry = floorDiv(millis, 1000);
    m_seconds = addSaturated(m_seconds, carry);
    // The remainder, taken without carry * 1000, which can leave the range.
    m_millis = std::uint32_t((millis % 1000 + 1000) % 1000);
}

KerritTime operator+(KerritTime const& a, KerritTime const& b) noexcept {
    KerritTime r(0, 0);
    r.m_seconds = addSaturated(a.m_seconds, b.m_seconds);
    r.setMilliseconds(std::int64_t(a.m_millis) + b.m_millis);
    return r;
}

KerritTime operator-(KerritTime const& a, KerritTime const& b) noexcept {
    KerritTime r(0, 0);
    // Subtracting the lowest value cannot be negated: add its two halves.
    r.m_seconds =
        b.m_seconds == std::numeric_limits<std::int64_t>::min()
            ? addSaturated(addSaturated(a.m_seconds, std::numeric_limits<std::int64_t>::max()), 1)
            : addSaturated(a.m_seconds, -b.m_seconds);
    r.setMilliseconds(std::int64_t(a.m_millis) - b.m_millis);
    return r;
}

std::tm KerritTime::toTm(bool utc) const {
    std::int64_t const s = validateSeconds(m_seconds);
    if (!utc) {
        std::tm t;
        if (localTm(s, t))
            return t;
    }
    return utcTm(s);
}

BrokenDownTime KerritTime::toBrokenDownTime(bool utc) const {
    std::tm const t = toTm(utc);
    BrokenDownTime b;
    b.tm_year = t.tm_year + 1900;
    b.tm_mon = t.tm_mon + 1;
    b.tm_mday = t.tm_mday;
    b.tm_hour = t.tm_hour;
    b.tm_min = t.tm_min;
    b.tm_sec = t.tm_sec;
    b.tm_wday = t.tm_wday;
    b.tm_yday = t.tm_yday + 1;
    b.tm_isdst = t.tm_isdst;
    b.millis = int(m_millis);
    return b;
}

std::int64_t KerritTime::toUNIXTimestamp(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute,
                                         std::int64_t second, int dst, bool utc) {
    std::int64_t const asUtc = utcFromFields(year, month, day, hour, minute, second);
    if (utc)
        return asUtc;
    if (asUtc >= kMinSeconds && asUtc <= kMaxSeconds) {
        // Let the C library apply the zone rules to the normalised fields.
        std::tm t = utcTm(asUtc);
        t.tm_isdst = dst < 0 ? -1 : (dst > 0 ? 1 : 0);
        std::tm const asked = t;
        std::time_t const r = std::mktime(&t);
        // -1 is also a valid time (one second before 1970 UTC): accept it
        // when it reads back as the fields asked for.
        if (r != std::time_t(-1) ||
            (t.tm_year == asked.tm_year && t.tm_mon == asked.tm_mon && t.tm_mday == asked.tm_mday &&
             t.tm_hour == asked.tm_hour && t.tm_min == asked.tm_min && t.tm_sec == asked.tm_sec))
            return std::int64_t(r);
    }
    // Outside the C library's reach: apply the offset at that instant.
    std::int64_t const guess = asUtc - localOffset(validateSeconds(asUtc));
    return asUtc - localOffset(validateSeconds(guess));
}

std::int64_t KerritTime::validateSeconds(std::int64_t seconds) noexcept {
    return std::clamp(seconds, kMinSeconds, kMaxSeconds);
}

std::int64_t KerritTime::minSeconds() noexcept {
    return kMinSeconds;
}
std::int64_t KerritTime::maxSeconds() noexcept {
    return kMaxSeconds;
}

CharString KerritTime::toString() const {
    std::int64_t const s = validateSeconds(m_seconds);
    std::tm const t = utcTm(s);
    std::int64_t const year = std::int64_t(t.tm_year) + 1900;
    char buf[64];
    int const n =
        std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02dT%02d:%02d:%02d.%03uZ",
                      year < 0 ? "-" : "", static_cast<long long>(year < 0 ? -year : year),
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, unsigned(m_millis));
    return CharString(buf, n > 0 ? std::size_t(n) : 0);
}

namespace {

// Reads exactly count decimal digits at text[pos].
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) noexcept {
    if (pos + count > text.size())
        return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char const c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isDateSeparator(char c) noexcept {
    return c == '-' || c == '.' || c == '/';
}

} // namespace

bool KerritTime::fromString(std::string_view text, KerritTime& out) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // As the date literal reader: no date text is longer than 35 characters.
    if (text.size() < 10 || text.size() > 35)
        return false;

    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || !isDateSeparator(text[4]) || !digits(text, 5, 2, month) ||
        !isDateSeparator(text[7]) || !digits(text, 8, 2, day))
        return false;

    bool utc = false;
    std::int64_t millis = 0, offsetSeconds = 0;
    if (text.size() == 10) {
        utc = true; // a date without time is UTC
    } else if (text[10] == ' ') {
        // YYYY?MM?DD hh:mm:ss, digits not range-checked, local time.
        if (text.size() != 19 || !digits(text, 11, 2, hour) || text[13] != ':' ||
            !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
            return false;
    } else {
        // ISO 8601 date and time, ranges checked.
        if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't'))
            return false;
        if (!digits(text, 11, 2, hour) || text.size() < 19 || text[13] != ':' ||
            !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
            return false;
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
            second > 59)
            return false;
        std::size_t pos = 19;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
            ++pos;
            std::size_t const start = pos;
            int scale = 100;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                if (scale > 0) {
                    millis += (text[pos] - '0') * scale;
                    scale /= 10;
                }
                ++pos;
            }
            if (pos == start)
                return false;
        }
        if (pos < text.size()) {
            char const z = text[pos];
            // A lowercase z is UTC too: the query lexer accepts it, and it means nothing else.
            if (z == 'Z' || z == 'z') {
                utc = true;
                ++pos;
            } else if (z == '+' || z == '-') {
                int zh, zm = 0;
                if (!digits(text, pos + 1, 2, zh) || zh > 23)
                    return false;
                pos += 3;
                if (pos < text.size() && text[pos] == ':') {
                    if (!digits(text, pos + 1, 2, zm) || zm > 59)
                        return false;
                    pos += 3;
                }
                utc = true;
                offsetSeconds = (z == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
            }
        }
        if (pos != text.size())
            return false;
    }

    std::int64_t const seconds =
        toUNIXTimestamp(year, month, day, hour, minute, second, -1, utc) - offsetSeconds;
    out = KerritTime(validateSeconds(seconds), millis);
    return true;
}

} // namespace Hmi
