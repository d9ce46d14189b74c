// Texts of result codes, from one table sorted by code. Codes without a text
// of their own are written as "0x%08X".
#include "host/error_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "host/runtime.h"
#include "host/trace.h"

namespace Hmi {

namespace {

// Turns result codes into readable text by binary search in a constant table that is checked for
// order at compile time. The lookup reports a code without an entry as null, and the two
// string-building methods then fall back to the hexadecimal form. They therefore return a
// non-empty text for every code, known or not. Nothing here changes after compilation, so calls
// need no particular order.
struct CodeText {
    Result code;
    char const* text;
};

// Sorted by code (checked once, see findText).
constexpr CodeText kTexts[] = {
    {0x00000000u, "Success"},
    {0x001C906Fu, "Success; the requested clause is absent"},
    {0x001C9070u, "Success; a referenced name has no value in the name map"},
    {0x80000000u, "General failure"},
    {0x80000006u, "A required pointer is null"},
    {0x80000009u, "The interface is not supported"},
    {0x8000E004u, "The value's type does not match the column's type"},
    {0x8000E006u, "A required pointer argument is null"},
    {0x8000E009u, "The consumer is not linked to the data cache"},
    {0x8000E00Au, "The column header does not exist yet, or the component is not activated"},
    {0x8000E00Fu, "No row exists under this key"},
    {0x8000E010u, "No data source is configured for the data cache"},
    {0x8000E011u, "The column header exists already"},
    {0x8000E02Du, "The column index is out of range"},
    {0x8000E02Eu, "The consumer is already linked to the data cache"},
    {0x8000E071u, "The column is already defined"},
    {0x8000E072u, "EndUpdate was called while no update is open"},
    {0x8000E073u, "An update of the data cache is open already"},
    {0x8000E074u, "The update was started on another thread"},
    {0x8000E075u, "No registry was given to the data cache"},
    {0x8000E076u, "The data source does not offer IHmiComponent"},
    {0x800C9065u, "Unknown error during parsing or evaluation"},
    {0x800C9066u, "A required value tuple is not valid"},
    {0x800C9067u, "The size of the value tuple is not right"},
    {0x801C9065u, "The query text could not be parsed"},
    {0x801C9066u, "A column name could not be bound"},
    {0x8020800Fu, "The class is not served here"},
    {0x80208010u, "The plug-in library could not be loaded"},
    {0x80208011u, "The plug-in library exports no Create function"},
    {0x80208012u, "The plug-in library is still in use"},
    {0x80208013u, "No such factory or plug-in is registered"},
    {0x80209001u, "A trace argument is not valid"},
    {0x80209002u, "The trace channel does not exist"},
    {0x802C9065u, "The query is not valid (not parsed)"},
    {0x802C9066u, "An expression is not well defined"},
    {0x802C9067u, "Type mismatch found during expression evaluation"},
    {0x802C9068u, "Required value not found"},
    {0x802C9069u, "The function is unknown and no value provider is set"},
    {0x802C906Au, "An operand of a mathematical or logical operation is NULL"},
    {0x802C906Bu, "Division by zero"},
    {0x802C906Cu, "The value for the requested cast or conversion is not valid"},
    {0x803C9065u, "The query is not valid (not parsed) for row evaluation"},
    {0x803C9066u, "The condition is false"},
};

// The binary search in findText relies on this order, so an entry put in the wrong place stops the
// build. Two equal codes side by side would still pass, and the search would then find only the
// first of them.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](CodeText const& a, CodeText const& b) { return a.code < b.code; }),
              "the code table must stay sorted by code");

} // namespace

char const* ErrorText::findText(Result code) noexcept {
    // Finds the first entry whose code is not less than the one asked for, which may be a
    // different code or the end of the table.
    auto const it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                                     [](CodeText const& e, Result c) { return e.code < c; });
    // The end test must come first, because a code above the last entry leaves nothing to read.
    // The comparison then rejects near misses: 0x80000007 lands on the entry for 0x80000009 and so
    // gives null.
    if (it != std::end(kTexts) && it->code == code) {
        // Points to a string literal, so the caller may keep it and must not free it.
        return it->text;
    }
    return nullptr;
}

std::string ErrorText::hexText(Result code) {
    char buffer[16];
    // Needs 11 bytes with the terminating zero, so the buffer has room to spare. Short codes are
    // padded with zeros: 0x1C906F becomes "0x001C906F".
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
    return buffer;
}

std::string ErrorText::getText(Result code, void const* /*module*/, void const* /*language*/) {
    // Code 0 has an entry of its own, so success gives "Success" and not the hexadecimal form.
    if (char const* text = findText(code)) {
        return text;
    }
    return hexText(code);
}

std::string ErrorText::getDescription(Result code, bool withCode) {
    char const* text = findText(code);
    if (text == nullptr) {
        // Returns before withCode is looked at, so an unknown code is written once and not
        // repeated in brackets.
        return hexText(code);
    }
    std::string out = text;
    if (withCode) {
        // With the code 0x80000006 the result is "A required pointer is null (0x80000006)".
        out += " (" + hexText(code) + ")";
    }
    return out;
}

} // namespace Hmi
