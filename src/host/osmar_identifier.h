// OsmarIdentifier: an object identifier of six unsigned 32-bit parts. A part
// of 0xFFFFFFFF is unset; its text form is "*".
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

#include "host/char_string.h"

namespace Hmi {

class OsmarIdentifier {
public:
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    static constexpr std::size_t kParts = 6;

    constexpr OsmarIdentifier() noexcept = default;
    constexpr OsmarIdentifier(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
                              std::uint32_t p4, std::uint32_t p5, std::uint32_t p6) noexcept
        : m_parts{p1, p2, p3, p4, p5, p6} {}

    // Parts are numbered from 0 (first) to 5 (sixth).
    std::uint32_t part(std::size_t i) const noexcept { return m_parts[i]; }
    void setPart(std::size_t i, std::uint32_t value) noexcept { m_parts[i] = value; }
    std::array<std::uint32_t, kParts> const& parts() const noexcept { return m_parts; }

    // Reads one to six dotted parts, each "*" or a decimal number that fits
    // 32 bits (blanks around the text are ignored). Every part is set: a
    // part given as "*" or not given at all becomes 0xFFFFFFFF when
    // markUnset, else 0. False (this unchanged) when the text is no
    // identifier.
    bool fromString(std::string_view text, bool markUnset = false) noexcept;
    // All six parts, dotted, an unset part as "*": 1.2.3.*.*.*
    CharString toString() const;
    std::size_t hash() const noexcept;

    friend bool operator==(OsmarIdentifier const& a, OsmarIdentifier const& b) noexcept = default;
    friend std::strong_ordering operator<=>(OsmarIdentifier const& a,
                                            OsmarIdentifier const& b) noexcept = default;

private:
    std::array<std::uint32_t, kParts> m_parts{};
};

} // namespace Hmi
