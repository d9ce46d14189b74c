// CharString: storage, comparison, case folding and UTF-8/UTF-16 conversion.
#include "host/char_string.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Hmi {

// Stores a byte text in the object itself or in one heap block, and converts it between UTF-8 and
// UTF-16. The inline bytes and the heap pointer share a union; m_capacity tells which is live, 0
// meaning inline, so pointer and capacity must change together. Text enters through assign and
// append, which make room, copy the bytes and then set the size and closing NUL. The conversions
// and character counts step through bytes with utf8Sequence, so they agree on what one character
// is.
void* TextAllocator::allocate(std::size_t bytes) {
    return ::operator new(bytes);
}

// The byte count must equal the one allocated; CharString passes m_capacity + 1, since its
// capacity leaves out the NUL.
void TextAllocator::deallocate(void* p, std::size_t bytes) noexcept {
    ::operator delete(p, bytes);
}

namespace {

// Both this capacity and the block size with its NUL still fit in 32 bits.
constexpr std::size_t kMaxSize = 0xFFFFFFFEu;

char foldAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one (overlong forms, surrogates and values above U+10FFFF are
// not valid).
std::size_t utf8Sequence(unsigned char const* s, std::size_t n, std::size_t i,
                         char32_t& cp) noexcept {
    // Needs i < n, which the callers check; it also keeps n - i below from wrapping.
    unsigned char const b = s[i];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n - i < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char const c = s[i + k];
        if ((c & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. When the result
        // is 0, cp may be unset or half built and must not be used.
        cp = (cp << 6) | (c & 0x3F);
    }
    // min catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Does not check cp: a surrogate gets three bytes here, which setWCharStr uses for lone ones,
// though utf8Sequence refuses those bytes when reading.
void appendUtf8(CharString& out, char32_t cp) {
    char buf[4];
    std::size_t n;
    if (cp < 0x80) {
        buf[0] = char(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = char(0xC0 | (cp >> 6));
        buf[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = char(0xE0 | (cp >> 12));
        buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = char(0xF0 | (cp >> 18));
        buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(std::string_view(buf, n));
}

} // namespace

// Delegating first gives assign a valid empty inline text to start from; a null pointer simply
// leaves it that way.
CharString::CharString(char const* text) : CharString() {
    if (text)
        assign(text, std::strlen(text));
}

CharString::CharString(char const* text, std::size_t length) : CharString() {
    if (text)
        assign(text, length);
}

CharString::CharString(std::string_view text) : CharString() {
    assign(text.data(), text.size());
}

CharString::CharString(CharString const& other) : CharString() {
    assign(other.c_str(), other.m_size);
}

CharString::CharString(CharString&& other) noexcept : m_size(other.m_size) {
    m_capacity = other.m_capacity;
    if (m_capacity == 0) {
        std::memcpy(m_inline, other.m_inline, m_size + 1);
    } else {
        m_heap = other.m_heap;
        // Makes other inline again, so its destructor does not free the block now owned here. The
        // NUL written below overwrites the shared pointer, so the pointer has to be copied first.
        other.m_capacity = 0;
    }
    other.m_size = 0;
    other.m_inline[0] = '\0';
}

CharString::~CharString() {
    release();
}

CharString& CharString::operator=(CharString const& other) {
    if (this != &other)
        assign(other.c_str(), other.m_size);
    return *this;
}

CharString& CharString::operator=(CharString&& other) noexcept {
    if (this != &other) {
        // Frees the old block before its pointer is overwritten; without the self test this would
        // destroy the source as well.
        release();
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        if (m_capacity == 0) {
            std::memcpy(m_inline, other.m_inline, m_size + 1);
        } else {
            m_heap = other.m_heap;
            other.m_capacity = 0;
        }
        other.m_size = 0;
        other.m_inline[0] = '\0';
    }
    return *this;
}

CharString& CharString::operator=(std::string_view text) {
    assign(text.data(), text.size());
    return *this;
}

CharString& CharString::operator=(char const* text) {
    if (text)
        assign(text, std::strlen(text));
    else
        clear();
    return *this;
}

void CharString::release() noexcept {
    if (m_capacity != 0) {
        TextAllocator::deallocate(m_heap, std::size_t(m_capacity) + 1);
        m_capacity = 0;
    }
    m_size = 0;
    // Overwrites part of m_heap through the union, so it must come after the block is freed.
    m_inline[0] = '\0';
}

void CharString::grow(std::size_t capacity) {
    if (capacity > kMaxSize)
        throw std::length_error("CharString too long");
    // Capacity at least doubles when it grows: an inline text (23) that needs 24 bytes gets 46.
    std::size_t const current = m_capacity == 0 ? kInlineCapacity : m_capacity;
    if (capacity <= current)
        return;
    // Grow geometrically so that repeated appends stay linear.
    std::size_t newCap = std::max<std::size_t>(capacity, std::min(kMaxSize, current * 2));
    char* p = static_cast<char*>(TextAllocator::allocate(newCap + 1));
    // Copies before m_heap is set, as storing the pointer destroys inline text. A failed
    // allocation throws earlier, with the text untouched.
    std::memcpy(p, c_str(), m_size + 1);
    if (m_capacity != 0)
        TextAllocator::deallocate(m_heap, std::size_t(m_capacity) + 1);
    m_heap = p;
    m_capacity = std::uint32_t(newCap);
}

void CharString::assign(char const* text, std::size_t length) {
    if (length > kMaxSize)
        throw std::length_error("CharString too long");
    std::size_t const current = m_capacity == 0 ? kInlineCapacity : m_capacity;
    if (length > current) {
        // text may point into this string: copy it out before releasing.
        char* p = static_cast<char*>(TextAllocator::allocate(length + 1));
        std::memcpy(p, text, length);
        p[length] = '\0';
        // Must precede the new pointer and sizes, because release resets all of them.
        release();
        m_heap = p;
        m_capacity = std::uint32_t(length);
        m_size = std::uint32_t(length);
        return;
    }
    // A text that fits reuses the current buffer, so a heap block stays in use even for a short
    // text. The source may overlap it, hence memmove.
    char* d = mutableData();
    if (length != 0) // an empty view may have no data at all, which memmove must not be given
        std::memmove(d, text, length);
    d[length] = '\0';
    m_size = std::uint32_t(length);
}

void CharString::setCharStr(char const* text) {
    *this = text;
}

void CharString::setCharStr(char const* text, std::size_t length) {
    if (text)
        assign(text, length);
    else
        clear();
}

// Keeps a heap block and its capacity for later writes.
void CharString::clear() noexcept {
    m_size = 0;
    mutableData()[0] = '\0';
}

void CharString::reserve(std::size_t capacity) {
    grow(capacity);
}

CharString& CharString::append(std::string_view text) {
    if (text.empty())
        return *this;
    std::size_t const newSize = m_size + text.size();
    if (newSize > (m_capacity == 0 ? kInlineCapacity : m_capacity)) {
        // text may point into this string.
        CharString copy(text);
        // Frees or overwrites the buffer that text may view, which is why the copy is taken first.
        grow(newSize);
        std::memcpy(mutableData() + m_size, copy.c_str(), copy.size());
    } else {
        std::memmove(mutableData() + m_size, text.data(), text.size());
    }
    m_size = std::uint32_t(newSize);
    mutableData()[m_size] = '\0';
    return *this;
}

CharString& CharString::append(char c) {
    return append(std::string_view(&c, 1));
}

int CharString::compare(std::string_view other) const noexcept {
    std::size_t const n = std::min<std::size_t>(m_size, other.size());
    // The n test keeps memcmp away from the null data an empty view may have.
    int const c = n ? std::memcmp(c_str(), other.data(), n) : 0; // memcmp is unsigned
    if (c != 0)
        return c < 0 ? -1 : 1;
    // With a common prefix the shorter text is lower: "ab" comes before "abc".
    return m_size < other.size() ? -1 : (m_size > other.size() ? 1 : 0);
}

int CharString::icmp(std::string_view other) const noexcept {
    char const* a = c_str();
    std::size_t const n = std::min<std::size_t>(m_size, other.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Folding to lower case affects order too: 'Z' counts as 'z' and sorts after '_', while
        // compare puts it before.
        unsigned char const x = static_cast<unsigned char>(foldAscii(a[i]));
        unsigned char const y = static_cast<unsigned char>(foldAscii(other[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return m_size < other.size() ? -1 : (m_size > other.size() ? 1 : 0);
}

CharString& CharString::toLower() noexcept {
    char* d = mutableData();
    // Bytes from 0x80 up are left alone, so UTF-8 sequences stay intact.
    for (std::uint32_t i = 0; i < m_size; ++i)
        d[i] = foldAscii(d[i]);
    return *this;
}

CharString& CharString::toUpper() noexcept {
    char* d = mutableData();
    for (std::uint32_t i = 0; i < m_size; ++i)
        if (d[i] >= 'a' && d[i] <= 'z')
            d[i] = char(d[i] - 'a' + 'A');
    return *this;
}

std::u16string CharString::toStdWString() const {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, four bytes giving
    // two.
    out.reserve(m_size);
    auto const* s = reinterpret_cast<unsigned char const*>(c_str());
    std::size_t i = 0;
    while (i < m_size) {
        char32_t cp;
        std::size_t const len = utf8Sequence(s, m_size, i, cp);
        if (len == 0) {
            // Not valid UTF-8: keep the byte as a lone low surrogate, which
            // valid UTF-8 can never produce.
            out.push_back(char16_t(0xDC00 + s[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give
            // DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

void CharString::setWCharStr(std::u16string_view text) {
    // Built apart from this text, so an exception on the way leaves the old content in place.
    CharString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t const u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // ++i skips the second unit.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            // The range starts at 0xDC80 because a byte below 0x80 is always valid UTF-8 and is
            // never escaped.
            out.append(char(u - 0xDC00)); // an escaped byte
        } else {
            // Other lone surrogates are written in the 3-byte form.
            appendUtf8(out, u);
        }
    }
    *this = std::move(out);
}

std::size_t CharString::characterCount() const noexcept {
    auto const* s = reinterpret_cast<unsigned char const*>(c_str());
    std::size_t count = 0;
    for (std::size_t i = 0; i < m_size; ++count) {
        char32_t cp;
        std::size_t const len = utf8Sequence(s, m_size, i, cp);
        // An invalid byte counts as one character, so 61 FF C3 A9 gives 3. A code point above
        // U+FFFF also counts once, although toStdWString writes two units for it.
        i += len == 0 ? 1 : len;
    }
    return count;
}

std::size_t CharString::characterLength(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size())
        return 0;
    char32_t cp;
    std::size_t const len =
        utf8Sequence(reinterpret_cast<unsigned char const*>(text.data()), text.size(), pos, cp);
    // A pos inside a sequence meets a continuation byte, which starts nothing, and so gives 1; a
    // caller adding the result always moves forward.
    return len == 0 ? 1 : len;
}

std::size_t CharString::hashBytes(std::string_view bytes) noexcept {
    // FNV-1a, 64-bit.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : bytes) {
        // Without the cast, a signed char from 0x80 up would be sign-extended and flip the upper
        // bits of h too.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return std::size_t(h);
}

} // namespace Hmi
