// Uuid: a 128-bit identifier, held as its 16 bytes in the order in which
// its text is written, so that byte order and text order agree.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

#include "host/char_string.h"

namespace Hmi {

class Uuid {
public:
    constexpr Uuid() noexcept = default;
    explicit constexpr Uuid(std::array<std::uint8_t, 16> const& bytes) noexcept : m_bytes(bytes) {}

    bool isNull() const noexcept;
    std::array<std::uint8_t, 16> const& bytes() const noexcept { return m_bytes; }

    // 8-4-4-4-12 hexadecimal digits, braces optional, any case. False (this
    // unchanged) for any other text.
    bool fromString(std::string_view text) noexcept;
    static bool parse(std::string_view text, Uuid& out) noexcept { return out.fromString(text); }
    // Lowercase, without braces.
    CharString toString() const;
    std::size_t hash() const noexcept;

    friend bool operator==(Uuid const& a, Uuid const& b) noexcept = default;
    friend std::strong_ordering operator<=>(Uuid const& a, Uuid const& b) noexcept = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace Hmi
