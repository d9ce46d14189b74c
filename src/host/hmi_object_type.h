// HmiObjectType: the object type numbers of column headers. They share the
// numbering of the host's data types (see DataTypes).
#pragma once

#include <cstdint>

#include "host/char_string.h"

namespace Hmi {

class HmiObjectType {
public:
    // The type's name ("NONE", "LREAL", ...); a number without a name is
    // written in decimal.
    static CharString toString(std::uint32_t objectType);
};

} // namespace Hmi
