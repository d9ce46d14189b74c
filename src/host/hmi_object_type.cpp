// HmiObjectType: names of object type numbers.
#include "host/hmi_object_type.h"

#include "host/data_types.h"
#include "host/value_numbers.h"

namespace Hmi {

CharString HmiObjectType::toString(std::uint32_t objectType) {
    std::string_view const name = DataTypes::name(objectType);
    if (!name.empty())
        return CharString(name);
    return formatUnsigned(objectType);
}

} // namespace Hmi
