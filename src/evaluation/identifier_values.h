// Comparison and text form of object identifiers as the evaluator sees
// them: an unset part (0xFFFFFFFF) is a wildcard that matches any part.
#pragma once

#include "host/values.h"

namespace Hmi::QF {

// -1, 0 or 1. a is the identifier side; b an identifier or a text read as
// one (parts the text does not give are unset). NULL on either side gives 0.
int compareIdentifiers(Hmi::Variable const* a, Hmi::Variable const* b) noexcept;

// The text of an identifier with unset parts written as 0 and trailing unset
// parts cut off: 1.2.*.*.*.* gives "1.2".
Hmi::CharString identifierToText(Hmi::OsmarIdentifier value);

} // namespace Hmi::QF
