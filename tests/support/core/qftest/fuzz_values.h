// Random host values for the fuzz targets: one value of any kind the value
// model has (or none), drawn from the fuzzer's bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "host/values.h"

namespace qftest {

// A few texts that filters compare with, so that comparisons sometimes hold.
inline std::string pickText(FuzzedDataProvider& in) {
    // The last but one entry is not valid UTF-8, so text decoding meets malformed bytes as well as
    // ordinary strings.
    static char const* const known[] = {"",     "a",          "abc", "1",        "-2.5",
                                        "true", "2020-01-01", "x%",  "\xff\xfe", "A_b"};
    if (in.ConsumeBool()) {
        // The range is inclusive at both ends, hence the minus one to stay inside the array.
        return known[in.ConsumeIntegralInRange<std::size_t>(0, std::size(known) - 1)];
    }
    // The string holds arbitrary bytes, at most 64 of them, and is empty once the fuzzer's input
    // has run out.
    return in.ConsumeRandomLengthString(64);
}

inline double pickDouble(FuzzedDataProvider& in) {
    // Draws 4 and 5 both reach the default, so an arbitrary finite double is twice as likely as
    // any single special case. Exhausted input draws 0 and so gives NaN.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return std::numeric_limits<double>::infinity();
    case 2:
        return -std::numeric_limits<double>::infinity();
    case 3:
        return static_cast<double>(in.ConsumeIntegralInRange(-3, 3));
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}

inline std::int64_t pickInt(FuzzedDataProvider& in) {
    // The two extremes get their own cases because random 64-bit draws would hardly ever hit them;
    // small values make equal operands likely.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::numeric_limits<std::int64_t>::min();
    case 1:
        return std::numeric_limits<std::int64_t>::max();
    case 2:
        return in.ConsumeIntegralInRange<std::int64_t>(-3, 3);
    default:
        return in.ConsumeIntegral<std::int64_t>();
    }
}

// A value of a random kind; null stands for "no value" (SQL NULL). Lists,
// mappings and records nest up to depth levels.
inline std::unique_ptr<Hmi::Variable> makeValue(FuzzedDataProvider& in, int depth = 2) {
    // Both bounds are inclusive: 0 to 15 have their own case and 16 is the record in the default.
    // With no input left the draw is 0, so the result is null and nested building soon ends.
    switch (in.ConsumeIntegralInRange(0, 16)) {
    case 0:
        return nullptr;
    case 1:
        return std::make_unique<Hmi::BitVar>(in.ConsumeBool());
    case 2:
        return std::make_unique<Hmi::UShortVar>(in.ConsumeIntegral<std::uint16_t>());
    case 3:
        return std::make_unique<Hmi::UIntegerVar>(in.ConsumeIntegral<std::uint32_t>());
    case 4:
        return std::make_unique<Hmi::LongVar>(pickInt(in));
    case 5:
        return std::make_unique<Hmi::ULongVar>(static_cast<std::uint64_t>(pickInt(in)));
    // The cast wraps negative draws to large values: -1 becomes 2^64-1, and the minimum becomes
    // 2^63.
    case 6:
        return std::make_unique<Hmi::RealVar>(static_cast<float>(pickDouble(in)));
    case 7:
        return std::make_unique<Hmi::FloatVar>(pickDouble(in));
    case 8:
        return std::make_unique<Hmi::TimeVar>(pickInt(in), in.ConsumeIntegralInRange(-1, 1000));
    case 9:
        return std::make_unique<Hmi::TextVar>(pickText(in));
    case 10:
        // Any 32-bit value can come up, including surrogates and numbers above 0x10FFFF.
        return std::make_unique<Hmi::CharVar>(in.ConsumeIntegral<char32_t>());
    case 11: {
        Hmi::LangText text;
        int const count = in.ConsumeIntegralInRange(0, 3);
        // Only four ids are possible, so a later turn may set a text for an id already used.
        for (int i = 0; i < count; ++i) {
            text.setText(in.ConsumeIntegralInRange<std::uint32_t>(0, 3),
                         Hmi::CharString(pickText(in)));
        }
        return std::make_unique<Hmi::LangTextVar>(std::move(text));
    }
    case 12: {
        // The text takes 36 characters plus the terminator, as the last number has 32 bits and is
        // zero-padded to 12 digits.
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-%012llx",
                      in.ConsumeIntegral<std::uint32_t>(),
                      static_cast<unsigned long long>(in.ConsumeIntegral<std::uint32_t>()));
        return std::make_unique<Hmi::UuidVar>(buffer);
    }
    case 13:
        return std::make_unique<Hmi::OsmarIdentifierVar>(Hmi::OsmarIdentifier(
            in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegralInRange<std::uint32_t>(0, 2),
            in.ConsumeIntegral<std::uint32_t>(), 0, 0, in.ConsumeIntegral<std::uint32_t>()));
    case 14: {
        auto list = std::make_unique<Hmi::DynVar>();
        // At depth 0 containers stay empty, which bounds the recursion: from depth 2, a list can
        // hold lists whose own inner lists are empty.
        int const count = depth > 0 ? in.ConsumeIntegralInRange(0, 4) : 0;
        for (int i = 0; i < count; ++i) {
            // A null draw is skipped, so the list can end up shorter than count.
            if (auto item = makeValue(in, depth - 1)) {
                list->append(*item);
            }
        }
        return list;
    }
    case 15: {
        auto map = std::make_unique<Hmi::MappingVar>();
        int const count = depth > 0 ? in.ConsumeIntegralInRange(0, 3) : 0;
        for (int i = 0; i < count; ++i) {
            auto item = makeValue(in, depth - 1);
            // Unlike in lists, a null item is passed on here. The local pointer keeps ownership
            // and frees the value when the turn ends. Keys can repeat.
            map->setAt(Hmi::TextVar(pickText(in)), item.get());
        }
        return map;
    }
    default: {
        auto rec = std::make_unique<Hmi::RecVar>();
        int const count = depth > 0 ? in.ConsumeIntegralInRange(0, 3) : 0;
        for (int i = 0; i < count; ++i) {
            if (auto item = makeValue(in, depth - 1)) {
                rec->appendField(*item);
            }
        }
        return rec;
    }
    }
}

} // namespace qftest
