// A result code as the tests print and compare it: "0x8000E004". Comparing
// these texts makes a failed expectation show both codes in hexadecimal.
#pragma once

#include <cstdio>
#include <string>

#include "host/result.h"

namespace qftest {

inline std::string hex(Hmi::Result r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", r);
    return buf;
}

} // namespace qftest
