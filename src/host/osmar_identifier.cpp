// OsmarIdentifier: reading and writing the dotted text form.
#include "host/osmar_identifier.h"

#include <cstdio>

namespace Hmi {

// Parses into a local array and assigns m_parts only after the whole text was accepted, which
// keeps this unchanged on failure.
bool OsmarIdentifier::fromString(std::string_view text, bool markUnset) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return false;

    std::uint32_t const missing = markUnset ? kUnset : 0;
    std::array<std::uint32_t, kParts> parts;
    // Prefilled so that parts not given need no further step: "1.2" becomes 1.2.0.0.0.0, or
    // 1.2.*.*.*.* with markUnset.
    parts.fill(missing);
    std::size_t count = 0, pos = 0;
    while (true) {
        if (count == kParts)
            return false; // a seventh part
        std::size_t end = text.find('.', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view const part = text.substr(pos, end - pos);
        if (part == "*") {
            parts[count] = missing;
        } else {
            // Catches "1..2" and also a trailing dot: after "1." pos equals the text size and the
            // next part is empty.
            if (part.empty())
                return false;
            std::uint64_t v = 0;
            for (char c : part) {
                if (c < '0' || c > '9')
                    return false;
                v = v * 10 + std::uint64_t(c - '0');
                // Checked after each digit, so v stays far below the 64-bit limit however long the
                // part is. 4294967295 passes and equals kUnset, so toString writes it as "*".
                if (v > 0xFFFFFFFFull)
                    return false;
            }
            parts[count] = std::uint32_t(v);
        }
        ++count;
        if (end == text.size())
            break;
        pos = end + 1;
    }
    m_parts = parts;
    return true;
}

CharString OsmarIdentifier::toString() const {
    CharString out;
    char buf[16];
    for (std::size_t i = 0; i < kParts; ++i) {
        if (i)
            out.append('.');
        if (m_parts[i] == kUnset) {
            out.append('*');
        } else {
            int const n = std::snprintf(buf, sizeof buf, "%u", unsigned(m_parts[i]));
            out.append(std::string_view(buf, std::size_t(n)));
        }
    }
    return out;
}

// Hashes the raw bytes of the array; it has no padding, so equal identifiers give equal bytes.
std::size_t OsmarIdentifier::hash() const noexcept {
    return CharString::hashBytes(
        std::string_view(reinterpret_cast<char const*>(m_parts.data()), sizeof m_parts));
}

} // namespace Hmi
