// Typed JSON values. Numbers stay JSON numbers; what JSON cannot hold (NaN
// and the infinities) and the kinds without a JSON form (times, UUIDs,
// identifiers) are written as the host's text form.
#include "value_json.h"

#include <cmath>
#include <cstdio>

namespace qf {
namespace {

// Loops because a wrapper may hold another wrapper. The result is null for null or an empty
// wrapper, and otherwise points to a value that the caller does not own.
Hmi::Variable const* unwrap(Hmi::Variable const* value) {
    while (value != nullptr && value->type() == Hmi::VT_ANY_TYPE)
        value = static_cast<Hmi::AnyTypeVar const*>(value)->get();
    return value;
}

// The JSON library would write a non-finite number as null, which would look like a missing value,
// so these become strings.
nlohmann::ordered_json floatJson(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    return d;
}

} // namespace

std::string codeText(Hmi::Result code) {
    // Ten characters and the terminator fit. The unsigned cast shows a negative code as its bit
    // pattern: -1 gives 0xffffffff.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(code));
    return buffer;
}

std::string typeNameOf(Hmi::Variable const* value) {
    value = unwrap(value);
    if (value == nullptr)
        return "NULL";
    auto name = Hmi::DataTypes::name(Hmi::DataTypes::fromVariableType(value->type()));
    return name.empty() ? "NONE" : std::string(name);
}

nlohmann::ordered_json typedValue(Hmi::Variable const* value) {
    value = unwrap(value);
    nlohmann::ordered_json out;
    // Set before the value because ordered_json keeps insertion order. The name comes from the
    // unwrapped value, so it describes the same object as the switch below.
    out["type"] = typeNameOf(value);
    if (value == nullptr) {
        out["value"] = nullptr;
        return out;
    }
    // Each case must pair the tag with its own class, since as relies on that match. A kind
    // without a case still gets its type name, with its value as a string.
    switch (value->type()) {
    case Hmi::VT_BIT:
        out["value"] = value->as<Hmi::BitVar>()->value();
        break;
    case Hmi::VT_LONG:
        out["value"] = value->as<Hmi::LongVar>()->value();
        break;
    case Hmi::VT_ULONG:
        out["value"] = value->as<Hmi::ULongVar>()->value();
        break;
    case Hmi::VT_UINTEGER:
        out["value"] = value->as<Hmi::UIntegerVar>()->value();
        break;
    case Hmi::VT_USHORT:
        out["value"] = value->as<Hmi::UShortVar>()->value();
        break;
    case Hmi::VT_FLOAT:
        out["value"] = floatJson(value->as<Hmi::FloatVar>()->value());
        break;
    case Hmi::VT_REAL:
        out["value"] = floatJson(value->as<Hmi::RealVar>()->value());
        break;
    default:
        out["value"] = value->toString().toStdString();
        break;
    }
    return out;
}

// No value and a text reading NULL come out alike here; typedValue tells them apart by type.
std::string plainText(Hmi::Variable const* value) {
    value = unwrap(value);
    return value == nullptr ? "NULL" : value->toString().toStdString();
}

} // namespace qf
