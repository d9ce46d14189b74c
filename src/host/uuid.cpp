// Uuid: text reading and writing.
#include "host/uuid.h"

namespace Hmi {

namespace {

// Converts a 16-byte identifier to and from hexadecimal text and offers a null test and a hash
// over the same bytes. Reading takes the digits in pairs, left to right, and writing puts them out
// in the same order, so the two are inverse apart from braces and letter case.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool Uuid::isNull() const noexcept {
    for (auto b : m_bytes)
        if (b != 0)
            return false;
    return true;
}

bool Uuid::fromString(std::string_view text) noexcept {
    // Braces count only as a pair; with just one, the text fails the length check below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return false;
    // Decoded into a local array, so bad text found halfway leaves the old value intact.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t b = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        // Every group has an even number of digits, so a pair never straddles a dash and the last
        // one reads positions 34 and 35. "a7" gives 10 * 16 + 7 = 167.
        int const hi = hexValue(text[i]);
        int const lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[b++] = std::uint8_t(hi * 16 + lo);
        i += 2;
    }
    m_bytes = bytes;
    return true;
}

CharString Uuid::toString() const {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[36];
    std::size_t p = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            buf[p++] = '-';
        buf[p++] = kHex[m_bytes[i] >> 4];
        buf[p++] = kHex[m_bytes[i] & 0xF];
    }
    // 32 digits and 4 dashes fill the buffer exactly, with no terminator, so the length is passed
    // along.
    return CharString(buf, sizeof buf);
}

std::size_t Uuid::hash() const noexcept {
    return CharString::hashBytes(
        std::string_view(reinterpret_cast<char const*>(m_bytes.data()), m_bytes.size()));
}

} // namespace Hmi
