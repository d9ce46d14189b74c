// CharString: the host's text type, a byte string (UTF-8 passes through
// unchanged) with a small-buffer optimisation, so that short texts need no
// heap. Comparisons are byte-wise on unsigned bytes; icmp and toLower fold
// ASCII letters only. toStdWString/setWCharStr convert UTF-8 to UTF-16 and
// back, and a byte that is not valid UTF-8 survives the round trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Hmi {

// Memory of heap texts: the buffers of long CharStrings and TextVar objects
// made on the heap.
class TextAllocator {
public:
    static void* allocate(std::size_t bytes);
    static void deallocate(void* p, std::size_t bytes) noexcept;
};

class CharString {
public:
    // Texts of up to this many bytes are held inside the object.
    static constexpr std::uint32_t kInlineCapacity = 23;

    CharString() noexcept { m_inline[0] = '\0'; }
    CharString(char const* text); // null gives an empty text
    CharString(char const* text, std::size_t length);
    CharString(std::string_view text);
    CharString(CharString const& other);
    CharString(CharString&& other) noexcept;
    ~CharString();

    CharString& operator=(CharString const& other);
    CharString& operator=(CharString&& other) noexcept;
    CharString& operator=(std::string_view text);
    CharString& operator=(char const* text);

    // Payload access; the text is always followed by a NUL byte.
    char const* c_str() const noexcept { return m_capacity == 0 ? m_inline : m_heap; }
    char const* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return m_size; }
    std::size_t length() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::string_view view() const noexcept { return {c_str(), m_size}; }
    operator std::string_view() const noexcept { return view(); }
    std::string toStdString() const { return std::string(view()); }
    char operator[](std::size_t i) const noexcept { return c_str()[i]; }

    void setCharStr(char const* text);
    void setCharStr(char const* text, std::size_t length);
    void clear() noexcept;
    void reserve(std::size_t capacity);

    CharString& append(std::string_view text);
    CharString& append(char c);
    CharString& operator+=(std::string_view text) { return append(text); }
    CharString& operator+=(char c) { return append(c); }

    // Byte-wise order on unsigned bytes: <0, 0 or >0.
    int compare(std::string_view other) const noexcept;
    // 0 iff equal ignoring the case of ASCII letters; else the sign of the
    // first difference after folding.
    int icmp(std::string_view other) const noexcept;
    // Lowers / raises ASCII letters in place.
    CharString& toLower() noexcept;
    CharString& toUpper() noexcept;

    // UTF-8 to UTF-16; a byte that is not part of a valid UTF-8 sequence
    // becomes the unit 0xDC00 + byte, which setWCharStr turns back into it.
    std::u16string toStdWString() const;
    void setWCharStr(std::u16string_view text);
    void setWCharStr(char16_t const* text, std::size_t length) {
        setWCharStr(std::u16string_view(text, length));
    }
    // Number of characters as toStdWString counts them (code points and
    // invalid bytes).
    std::size_t characterCount() const noexcept;
    // Bytes of the character at text[pos]: the length of a valid UTF-8
    // sequence, else 1. 0 at the end.
    static std::size_t characterLength(std::string_view text, std::size_t pos) noexcept;

    std::size_t hash() const noexcept { return hashBytes(view()); }
    static std::size_t hashBytes(std::string_view bytes) noexcept;

    friend bool operator==(CharString const& a, CharString const& b) noexcept {
        return a.m_size == b.m_size && a.view() == b.view();
    }
    friend bool operator==(CharString const& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(CharString const& a, char const* b) noexcept {
        return a.view() == std::string_view(b ? b : "");
    }
    friend bool operator<(CharString const& a, CharString const& b) noexcept {
        return a.compare(b.view()) < 0;
    }
    friend bool operator>(CharString const& a, CharString const& b) noexcept {
        return a.compare(b.view()) > 0;
    }
    friend bool operator<=(CharString const& a, CharString const& b) noexcept {
        return a.compare(b.view()) <= 0;
    }
    friend bool operator>=(CharString const& a, CharString const& b) noexcept {
        return a.compare(b.view()) >= 0;
    }
    friend CharString operator+(CharString const& a, std::string_view b) {
        CharString r(a);
        r.append(b);
        return r;
    }

private:
    char* mutableData() noexcept { return m_capacity == 0 ? m_inline : m_heap; }
    void assign(char const* text, std::size_t length);
    void grow(std::size_t capacity);
    void release() noexcept;

    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0; // 0: inline buffer in use
    union {
        char* m_heap;
        char m_inline[kInlineCapacity + 1];
    };
};

} // namespace Hmi

template <> struct std::hash<Hmi::CharString> {
    std::size_t operator()(Hmi::CharString const& s) const noexcept { return s.hash(); }
};
