// EvalContext: what one evaluation reads besides the tree: either a value
// set (name to value) or a data row with the language of its multilingual
// texts.
#pragma once

#include <cstdint>

namespace Hmi {
class MappingVar;
}

namespace Hmi::QF {

class IDataRow;

struct EvalContext {
    Hmi::MappingVar const* values = nullptr; // used when there is no row
    IDataRow* row = nullptr;                 // column values by bound index
    std::uint32_t languageId = 0;            // language of multilingual texts
};

} // namespace Hmi::QF
