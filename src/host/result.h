// Result codes of the host's component model: an unsigned 32-bit value where
// 0 is success, a set top bit is failure and a few positive values mean
// success with a remark.
#pragma once

#include <cstdint>

namespace Hmi {

using Result = std::uint32_t;

constexpr Result RESULT_OK = 0;
constexpr Result RESULT_FAIL = 0x80000000u;         // general failure
constexpr Result RESULT_NO_INTERFACE = 0x80000009u; // QueryInterface: id not served
constexpr Result RESULT_NULL_POINTER = 0x80000006u; // a required out-pointer is null
constexpr Result RESULT_CLASS_NOT_SERVED = 0x8020800fu;

constexpr bool failed(Result r) {
    return (r & 0x80000000u) != 0;
}
constexpr bool succeeded(Result r) {
    return !failed(r);
}

} // namespace Hmi
