// TimeVar: a point in time (host time class KerritTime), stored as its two
// fields so that the value stays compact.
#pragma once

#include <cstdint>

#include "host/kerrit_time.h"
#include "host/variable.h"

namespace Hmi {

class TimeVar final : public VariableOf<TimeVar, VT_TIME> {
public:
    // The current time.
    TimeVar();
    explicit TimeVar(KerritTime const& value) noexcept
        : m_millis(value.milliseconds()), m_seconds(value.seconds()) {}
    // Milliseconds outside 0 to 999 are carried into the seconds.
    TimeVar(std::int64_t seconds, std::int64_t millis) noexcept
        : TimeVar(KerritTime(seconds, millis)) {}

    KerritTime value() const noexcept { return KerritTime(m_seconds, m_millis); }
    void setValue(KerritTime const& value) noexcept {
        m_seconds = value.seconds();
        m_millis = value.milliseconds();
    }
    std::int64_t seconds() const noexcept { return m_seconds; }
    std::uint32_t milliseconds() const noexcept { return m_millis; }

    // ISO 8601 in UTC with milliseconds.
    CharString toString() const override { return value().toString(); }
    bool isTrue() const override { return false; }
    std::size_t hash() const noexcept override {
        return std::size_t(m_seconds) * 1000u + m_millis + VT_TIME;
    }

protected:
    bool equalsSameType(Variable const& o) const override {
        return m_seconds == other(o).m_seconds && m_millis == other(o).m_millis;
    }
    int compareSameType(Variable const& o) const override {
        int const c = threeWay(m_seconds, other(o).m_seconds);
        return c != 0 ? c : threeWay(m_millis, other(o).m_millis);
    }

private:
    std::uint32_t m_millis;
    std::int64_t m_seconds;
};

} // namespace Hmi
