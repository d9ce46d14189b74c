// KerritTime: calendar fields to seconds and back in UTC and in a local zone
// with daylight-saving time, carrying of out-of-range fields, clamping, time
// arithmetic, and reading of date texts.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "host/values.h"

using namespace Hmi;

namespace {

// Central European time with its daylight-saving rule, given as a POSIX zone
// so that no zone database is needed.
class ValuesLocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        char const* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (old)
            m_oldTz = old;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

} // namespace

TEST(ValuesTime, UtcFieldsToSecondsCarryOutOfRangeFields) {
    struct Case {
        std::int64_t y, mo, d, h, mi, s;
        std::int64_t expected;
    };
    Case const cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {1969, 12, 31, 23, 59, 59, -1},
        {2020, 1, 1, 0, 0, 0, 1577836800},
        {2020, 13, 1, 0, 0, 0, 1609459200},  // month 13: January of the next year
        {2020, 0, 1, 0, 0, 0, 1575158400},   // month 0: December before
        {2020, -11, 1, 0, 0, 0, 1546300800}, // 2019-01-01
        {2020, 2, 30, 0, 0, 0, 1583020800},  // 2020-03-01 (leap year)
        {2020, 3, 0, 0, 0, 0, 1582934400},   // day 0: 2020-02-29
        {2020, 1, 1, 0, 0, 90, 1577836890},  // second 90
        {2020, 1, 1, 25, -61, 0, 1577923140},
        {1900, 3, 1, 0, 0, 0, -2203891200}, // 1900 is no leap year
        {2000, 3, 1, 0, 0, 0, 951868800},   // 2000 is one
    };
    for (Case const& c : cases) {
        EXPECT_EQ(KerritTime::toUNIXTimestamp(c.y, c.mo, c.d, c.h, c.mi, c.s, -1, true), c.expected)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
}

TEST(ValuesTime, BrokenDownFieldsInBothScales) {
    KerritTime const t(951868800 + 3 * 3600 + 4 * 60 + 5, 678); // 2000-03-01T03:04:05.678Z
    std::tm const c = t.toTm(true);
    EXPECT_EQ(c.tm_year, 100);
    EXPECT_EQ(c.tm_mon, 2);
    EXPECT_EQ(c.tm_mday, 1);
    EXPECT_EQ(c.tm_yday, 60);
    EXPECT_EQ(c.tm_wday, 3); // a Wednesday
    EXPECT_EQ(c.tm_hour, 3);
    EXPECT_EQ(c.tm_min, 4);
    EXPECT_EQ(c.tm_sec, 5);

    BrokenDownTime const b = t.toBrokenDownTime(true);
    EXPECT_EQ(b.tm_year, 2000);
    EXPECT_EQ(b.tm_mon, 3);
    EXPECT_EQ(b.tm_mday, 1);
    EXPECT_EQ(b.tm_yday, 61);
    EXPECT_EQ(b.millis, 678);

    // Before 1970: floor division, not truncation.
    std::tm const before = KerritTime(-1, 0).toTm(true);
    EXPECT_EQ(before.tm_year, 69);
    EXPECT_EQ(before.tm_mon, 11);
    EXPECT_EQ(before.tm_mday, 31);
    EXPECT_EQ(before.tm_hour, 23);
    EXPECT_EQ(before.tm_wday, 3);
}

TEST_F(ValuesLocalTime, LocalFieldsFollowTheZoneAndItsDaylightSavingTime) {
    // Summer: UTC+2; winter: UTC+1.
    EXPECT_EQ(KerritTime::toUNIXTimestamp(2020, 7, 1, 12, 0, 0, -1, false), 1593597600);
    EXPECT_EQ(KerritTime::toUNIXTimestamp(2020, 1, 1, 12, 0, 0, -1, false), 1577876400);
    // Out-of-range local fields are carried as well: 2020-06-31 is July 1.
    EXPECT_EQ(KerritTime::toUNIXTimestamp(2020, 6, 31, 12, 0, 0, -1, false), 1593597600);
    // A forced daylight-saving flag overrides the zone's rule, as tm_isdst
    // does for mktime: summer noon read as standard time, winter noon as
    // daylight-saving time.
    EXPECT_EQ(KerritTime::toUNIXTimestamp(2020, 7, 1, 12, 0, 0, 0, false), 1593601200);
    EXPECT_EQ(KerritTime::toUNIXTimestamp(2020, 1, 1, 12, 0, 0, 1, false), 1577872800);
    EXPECT_EQ(KerritTime::toUNIXTimestamp(2020, 7, 1, 12, 0, 0, 1, false), 1593597600);

    KerritTime const summer(1593597600, 0);
    std::tm const local = summer.toTm(false);
    EXPECT_EQ(local.tm_hour, 12);
    EXPECT_EQ(local.tm_isdst, 1);
    EXPECT_EQ(local.tm_mon, 6);
    EXPECT_EQ(local.tm_yday, 182);
    EXPECT_EQ(summer.toTm(true).tm_hour, 10);

    BrokenDownTime const b = summer.toBrokenDownTime(false);
    EXPECT_EQ(b.tm_year, 2020);
    EXPECT_EQ(b.tm_mon, 7);
    EXPECT_EQ(b.tm_yday, 183);

    // A local midnight on New Year's Eve is still the old year in UTC.
    KerritTime const ny(KerritTime::toUNIXTimestamp(2021, 1, 1, 0, 30, 0, -1, false), 0);
    EXPECT_EQ(ny.toBrokenDownTime(false).tm_year, 2021);
    EXPECT_EQ(ny.toBrokenDownTime(true).tm_year, 2020);
}

TEST_F(ValuesLocalTime, DateTextsAsTheQueryLanguageWritesThem) {
    struct Case {
        char const* text;
        bool ok;
        std::int64_t seconds;
        std::uint32_t millis;
    };
    Case const cases[] = {
        {"2020-07-01", true, 1593561600, 0},           // a date alone is UTC
        {"2020.07/01", true, 1593561600, 0},           // any of - . / between
        {"2020-07-01 12:00:00", true, 1593597600, 0},  // local
        {"2020-07-01 24:00:00", true, 1593640800, 0},  // the date form's time is not checked
        {"2020-07-01T12:00:00", true, 1593597600, 0},  // local
        {"2020-07-01t12:00:00z", true, 1593604800, 0}, // UTC
        {"2020-07-01T12:00:00.5Z", true, 1593604800, 500},
        {"2020-07-01T12:00:00,05Z", true, 1593604800, 50},
        {"2020-07-01T12:00:00.123456Z", true, 1593604800, 123},
        {"2020-07-01T12:00:00.25", true, 1593597600, 250}, // local with fraction
        {"2020-07-01T12:00:00-02:00", true, 1593612000, 0},
        {"2020-07-01T12:00:00+05", true, 1593586800, 0},
        {"  2020-07-01T12:00:00Z ", true, 1593604800, 0},
        {"2020-02-30", true, 1583020800, 0}, // the date form is not range-checked
        {"2020-07-01T24:00:00", false, 0, 0},
        {"2020-07-01T12:60:00", false, 0, 0},
        {"2020-07-32T12:00:00", false, 0, 0},
        {"2020-07-01T12:00", false, 0, 0},
        {"2020-07-01 12:00", false, 0, 0},
        {"2020-7-1", false, 0, 0},
        {"2020-07-01T12:00:00+", false, 0, 0},
        {"2020-07-01T12:00:00+24:00", false, 0, 0},
        {"2020-07-01T12:00:00.Z", false, 0, 0},
        {"2020-07-01T12:00:00Zjunk", false, 0, 0},
        {"2020/07/01T12:00:00", false, 0, 0},
        {"2020-07-01T12:00:00.1234567890123456Z", false, 0, 0}, // longer than any literal
        {"", false, 0, 0},
    };
    for (Case const& c : cases) {
        KerritTime t(7, 7);
        EXPECT_EQ(KerritTime::fromString(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.seconds(), c.seconds) << c.text;
            EXPECT_EQ(t.milliseconds(), c.millis) << c.text;
        } else {
            EXPECT_EQ(t, KerritTime(7, 7)) << c.text;
        }
    }
}

TEST(ValuesTime, ArithmeticCarriesMilliseconds) {
    EXPECT_EQ(KerritTime(10, 700) + KerritTime(0, 500), KerritTime(11, 200));
    EXPECT_EQ(KerritTime(10, 200) - KerritTime(0, 500), KerritTime(9, 700));
    EXPECT_EQ(KerritTime(0, 0) - KerritTime(0, 1), KerritTime(-1, 999));
    KerritTime const carried(5, 2500);
    EXPECT_EQ(carried.seconds(), 7);
    EXPECT_EQ(carried.milliseconds(), 500u);
    KerritTime const borrowed(5, -1);
    EXPECT_EQ(borrowed.seconds(), 4);
    EXPECT_EQ(borrowed.milliseconds(), 999u);
    EXPECT_LT(KerritTime(4, 999), KerritTime(5, 0));
}

TEST(ValuesTime, ExtremeSecondsAreClampedNotBroken) {
    std::int64_t const big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(KerritTime::validateSeconds(big), KerritTime::maxSeconds());
    EXPECT_EQ(KerritTime::validateSeconds(-big), KerritTime::minSeconds());
    EXPECT_EQ(KerritTime::validateSeconds(1577836800), 1577836800);

    // The clamped range still fits struct tm, also after a zone offset.
    for (bool utc : {true, false}) {
        std::tm const hi = KerritTime(big, 0).toTm(utc);
        std::tm const lo = KerritTime(-big, 0).toTm(utc);
        EXPECT_GT(hi.tm_year, 2000000000);
        EXPECT_LT(lo.tm_year, -2000000000);
    }
    // Huge fields neither overflow nor stop the process.
    std::int64_t const far = KerritTime::toUNIXTimestamp(big, big, big, big, big, big, -1, true);
    EXPECT_EQ(KerritTime::validateSeconds(far), KerritTime::maxSeconds());
    EXPECT_FALSE(KerritTime(big, 0).toString().empty());
}

TEST(ValuesTime, DefaultIsNowAndTextFormIsIsoUtc) {
    // Read on the clock the value reads: std::time may take a coarser clock,
    // which can still show the last second when the precise one has moved on.
    auto const secondsNow = [] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    };
    std::int64_t const before = secondsNow();
    TimeVar const now;
    std::int64_t const after = secondsNow();
    EXPECT_GE(now.seconds(), before);
    EXPECT_LE(now.seconds(), after);
    EXPECT_EQ(TimeVar(1577836800, 5).toString().view(), "2020-01-01T00:00:00.005Z");

    // The text form reads back to the same instant.
    for (std::int64_t s : {std::int64_t(0), std::int64_t(-86401), std::int64_t(4102444799)}) {
        KerritTime t(s, 123), back(0, 0);
        ASSERT_TRUE(KerritTime::fromString(t.toString().view(), back)) << s;
        EXPECT_EQ(back, t);
    }
}
