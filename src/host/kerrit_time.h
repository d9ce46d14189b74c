// KerritTime: a point in time as whole seconds since 1970-01-01 UTC (signed
// 64-bit) plus milliseconds (0 to 999), with calendar conversions in UTC or
// in the process's local time zone (TZ).
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "host/char_string.h"

namespace Hmi {

// Calendar fields in calendar scale: full year, month 1 to 12, day 1 to 31,
// day of year 1 to 366, weekday 0 (Sunday) to 6.
struct BrokenDownTime {
    int tm_year = 1970;
    int tm_mon = 1;
    int tm_mday = 1;
    int tm_hour = 0;
    int tm_min = 0;
    int tm_sec = 0;
    int tm_wday = 4;
    int tm_yday = 1;
    int tm_isdst = 0;
    int millis = 0;
};

class KerritTime {
public:
    // The current time.
    KerritTime();
    // Milliseconds outside 0 to 999 are carried into the seconds.
    KerritTime(std::int64_t seconds, std::int64_t millis);

    static KerritTime now();

    std::int64_t seconds() const noexcept { return m_seconds; }
    std::uint32_t milliseconds() const noexcept { return m_millis; }
    void setSeconds(std::int64_t seconds) noexcept { m_seconds = seconds; }
    // Carries into the seconds like the constructor.
    void setMilliseconds(std::int64_t millis) noexcept;
    // Seconds with fraction.
    double toDouble() const noexcept { return double(m_seconds) + m_millis / 1000.0; }

    // Sum and difference of both fields, carrying milliseconds.
    friend KerritTime operator+(KerritTime const& a, KerritTime const& b) noexcept;
    friend KerritTime operator-(KerritTime const& a, KerritTime const& b) noexcept;
    KerritTime& operator+=(KerritTime const& b) noexcept { return *this = *this + b; }
    KerritTime& operator-=(KerritTime const& b) noexcept { return *this = *this - b; }

    friend bool operator==(KerritTime const& a, KerritTime const& b) noexcept = default;
    friend std::strong_ordering operator<=>(KerritTime const& a,
                                            KerritTime const& b) noexcept = default;

    // C scale (year since 1900, month 0 to 11, day of year 0 to 365); local
    // time unless utc. Seconds outside validateSeconds' range are clamped.
    std::tm toTm(bool utc) const;
    // Calendar scale (see BrokenDownTime); local time unless utc.
    BrokenDownTime toBrokenDownTime(bool utc) const;

    // Seconds since 1970 of calendar fields (full year, month 1 to 12, ...);
    // out-of-range fields are carried as mktime/timegm do. dst: <0 let the
    // zone decide, 0 standard time, >0 daylight-saving time (local only).
    static std::int64_t toUNIXTimestamp(std::int64_t year, std::int64_t month, std::int64_t day,
                                        std::int64_t hour, std::int64_t minute, std::int64_t second,
                                        int dst, bool utc);
    // Clamps seconds to the range that struct tm and BrokenDownTime can
    // represent (with a year of margin for zone offsets).
    static std::int64_t validateSeconds(std::int64_t seconds) noexcept;
    static std::int64_t minSeconds() noexcept;
    static std::int64_t maxSeconds() noexcept;

    // ISO 8601 in UTC with milliseconds: 2020-01-01T00:00:00.000Z.
    CharString toString() const;
    // Reads every form of the query language's date literal: YYYY-MM-DDThh:mm:ss
    // with optional fraction and Z or +hh[:mm]/-hh[:mm] (local time without a
    // zone), and YYYY?MM?DD with ? one of - . / (UTC), optionally followed by
    // one space and hh:mm:ss (local time). Blanks around the text are
    // ignored. False (out unchanged) when the text is no such date.
    static bool fromString(std::string_view text, KerritTime& out);

private:
    std::int64_t m_seconds = 0;
    std::uint32_t m_millis = 0;
};

} // namespace Hmi
