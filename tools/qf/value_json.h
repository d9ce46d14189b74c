// Host values and result codes as qf writes them: typed JSON values
// {"type": T, "value": V}, result codes as "0x%08x", and the plain text of a
// value for the tables of the human output.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "host/result.h"
#include "host/values.h"

namespace qf {

// "0x%08x".
std::string codeText(Hmi::Result code);
// The data type name of a value's kind ("LINT", "STRING", ...; "NONE" for a
// kind without one). An AnyTypeVar is looked through; null is "NULL".
std::string typeNameOf(Hmi::Variable const* value);
// {"type": T, "value": V}; null or an empty AnyTypeVar is
// {"type": "NULL", "value": null}.
nlohmann::ordered_json typedValue(Hmi::Variable const* value);
// The value's text for people: NULL for no value, texts as they are.
std::string plainText(Hmi::Variable const* value);

} // namespace qf
