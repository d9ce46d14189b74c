// Texts of result codes: a short English text for every code that the host
// and the query-filter system return, "0x%08X" for any other code.
#pragma once

#include <string>

#include "host/result.h"

namespace Hmi {

class ErrorText {
public:
    ErrorText() = delete;

    // The short text of code. module and language are reserved; pass null.
    static std::string getText(Result code, void const* module = nullptr,
                               void const* language = nullptr);
    // The text of code; with withCode set, followed by " (0x%08X)".
    static std::string getDescription(Result code, bool withCode = false);
    // The text of a known code, or null when the code has no text of its own.
    static char const* findText(Result code) noexcept;
    // "0x%08X" of code.
    static std::string hexText(Result code);
};

} // namespace Hmi
