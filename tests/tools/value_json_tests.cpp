// Typed JSON values and result code texts as qf writes them.
#include "value_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::ordered_json;

// Each case compares the compact dump as a whole string, so the order of members counts too:
// ordered_json keeps "type" before "value", where a plain json object would sort its keys.
TEST(QfValueJson, EveryKindHasItsTypeNameAndJsonValue) {
    struct Case {
        std::unique_ptr<Hmi::Variable> value;
        char const* json;
    };
    // 18446744073709551615 is 2^64-1 and fits no signed 64-bit number, so that case fails if ULINT
    // ever passes through a signed type. JSON has no NaN or infinity, hence the three texts.
    // 1577836800 seconds are the start of 2020 in UTC, and the 5 shows up as .005, so the second
    // argument is milliseconds.
    Case cases[] = {
        {std::make_unique<Hmi::BitVar>(true), R"({"type":"BOOL","value":true})"},
        {std::make_unique<Hmi::LongVar>(-7), R"({"type":"LINT","value":-7})"},
        {std::make_unique<Hmi::ULongVar>(18446744073709551615ull),
         R"({"type":"ULINT","value":18446744073709551615})"},
        {std::make_unique<Hmi::FloatVar>(2.5), R"({"type":"LREAL","value":2.5})"},
        {std::make_unique<Hmi::FloatVar>(std::numeric_limits<double>::quiet_NaN()),
         R"({"type":"LREAL","value":"NaN"})"},
        {std::make_unique<Hmi::FloatVar>(std::numeric_limits<double>::infinity()),
         R"({"type":"LREAL","value":"Infinity"})"},
        {std::make_unique<Hmi::FloatVar>(-std::numeric_limits<double>::infinity()),
         R"({"type":"LREAL","value":"-Infinity"})"},
        {std::make_unique<Hmi::TimeVar>(1577836800, 5),
         R"({"type":"DATETIME","value":"2020-01-01T00:00:00.005Z"})"},
        {std::make_unique<Hmi::TextVar>("it's"), R"({"type":"STRING","value":"it's"})"},
        {std::make_unique<Hmi::UuidVar>("{0123ABCD-0000-4000-8000-00000000000F}"),
         R"({"type":"UUID","value":"0123abcd-0000-4000-8000-00000000000f"})"},
        {std::make_unique<Hmi::OsmarIdentifierVar>(Hmi::OsmarIdentifier(1, 2, 3, 0, 0, 0)),
         R"({"type":"REF","value":"1.2.3.0.0.0"})"},
        // A wrapped value is looked through; an empty wrapper is NULL.
        {std::make_unique<Hmi::AnyTypeVar>(Hmi::LongVar(4)), R"({"type":"LINT","value":4})"},
        {std::make_unique<Hmi::AnyTypeVar>(), R"({"type":"NULL","value":null})"},
        {nullptr, R"({"type":"NULL","value":null})"},
    };
    // By reference, since a Case owns its value through a unique_ptr and cannot be copied.
    for (auto const& c : cases)
        EXPECT_EQ(qf::typedValue(c.value.get()).dump(), c.json);
}

// Small codes are padded to the full width, and a null pointer is a valid argument of plainText.
TEST(QfValueJson, CodesAreEightLowerCaseHexDigits) {
    EXPECT_EQ(qf::codeText(0), "0x00000000");
    EXPECT_EQ(qf::codeText(0x803C9066u), "0x803c9066");
    EXPECT_EQ(qf::plainText(nullptr), "NULL");
}

} // namespace
