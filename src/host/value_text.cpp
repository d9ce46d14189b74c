// TextVar and CharVar: wildcard matching, order, hash and text forms.
#include "host/value_text.h"

namespace Hmi {

namespace {

enum class TokenKind { AnyRun, One, Literal };

struct Token {
    TokenKind kind;
    std::size_t size;         // bytes of the token in the pattern
    std::string_view literal; // the character to match, for Literal
};

Token tokenAt(std::string_view p, std::size_t pos) noexcept {
    char const c = p[pos];
    if (c == '*' || c == '%')
        return {TokenKind::AnyRun, 1, {}};
    if (c == '?' || c == '_')
        return {TokenKind::One, 1, {}};
    if (c == '\\' && pos + 1 < p.size()) {
        std::size_t const n = CharString::characterLength(p, pos + 1);
        return {TokenKind::Literal, 1 + n, p.substr(pos + 1, n)};
    }
    std::size_t const n = CharString::characterLength(p, pos);
    return {TokenKind::Literal, n, p.substr(pos, n)};
}

// Length of the character at pos: one byte for ASCII without the call.
inline std::size_t characterAt(std::string_view text, std::size_t pos) noexcept {
    return static_cast<unsigned char>(text[pos]) < 0x80 ? 1
                                                        : CharString::characterLength(text, pos);
}

bool isPlainAscii(std::string_view literal) noexcept {
    for (char c : literal) {
        unsigned char const b = static_cast<unsigned char>(c);
        if (b >= 0x80 || c == '*' || c == '%' || c == '?' || c == '_' || c == '\\')
            return false;
    }
    return true;
}

// The common patterns "lit", "lit%", "%lit" and "%lit%" with a literal of
// plain ASCII: byte search gives the same answer as the character walk,
// since an ASCII byte never lies inside a multi-byte character. 1 or 0, or
// -1 when the pattern has another form.
int matchSimple(std::string_view text, std::string_view pattern) noexcept {
    std::size_t first = 0;
    while (first < pattern.size() && (pattern[first] == '*' || pattern[first] == '%'))
        ++first;
    if (first == pattern.size())
        return first > 0 || text.empty() ? 1 : 0; // only runs match anything
    std::size_t last = pattern.size();
    while (last > first && (pattern[last - 1] == '*' || pattern[last - 1] == '%'))
        --last;
    std::string_view const literal = pattern.substr(first, last - first);
    if (!isPlainAscii(literal))
        return -1;
    bool const leading = first > 0;
    bool const trailing = last < pattern.size();
    if (leading && trailing)
        return text.find(literal) != std::string_view::npos ? 1 : 0;
    if (leading)
        return text.ends_with(literal) ? 1 : 0;
    if (trailing)
        return text.starts_with(literal) ? 1 : 0;
    return text == literal ? 1 : 0;
}

} // namespace

int TextVar::wildCompare(std::string_view text, std::string_view pattern) noexcept {
    if (int const simple = matchSimple(text, pattern); simple >= 0)
        return simple;
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t ti = 0, pi = 0;
    // Where to resume after the last "*": pattern after it, and the text
    // position it has absorbed up to.
    std::size_t starPattern = npos, starText = 0;
    while (ti < text.size()) {
        if (pi < pattern.size()) {
            Token const t = tokenAt(pattern, pi);
            if (t.kind == TokenKind::AnyRun) {
                pi += t.size;
                starPattern = pi;
                starText = ti;
                continue;
            }
            std::size_t const n = characterAt(text, ti);
            if (t.kind == TokenKind::One || text.substr(ti, n) == t.literal) {
                ti += n;
                pi += t.size;
                continue;
            }
        }
        if (starPattern == npos)
            return 0;
        // Let the last "*" absorb one more character and retry.
        starText += characterAt(text, starText);
        ti = starText;
        pi = starPattern;
    }
    while (pi < pattern.size() && (pattern[pi] == '*' || pattern[pi] == '%'))
        ++pi;
    return pi == pattern.size() ? 1 : 0;
}

int TextVar::wildCompare(std::string_view pattern) const noexcept {
    return wildCompare(m_value.view(), pattern);
}

void TextVar::traceParameterOut(std::string& out) const {
    out.append(m_value.view());
}

std::size_t TextVar::hash() const noexcept {
    return m_value.hash() ^ VT_TEXT;
}

int TextVar::compareSameType(Variable const& o) const {
    return m_value.compare(other(o).m_value);
}

CharString CharVar::toString() const {
    if (m_value == 0)
        return CharString();
    std::u16string w;
    char32_t const cp = m_value > 0x10FFFF ? char32_t(0xFFFD) : m_value; // no such character
    if (cp >= 0x10000) {
        char32_t const v = cp - 0x10000;
        w.push_back(char16_t(0xD800 + (v >> 10)));
        w.push_back(char16_t(0xDC00 + (v & 0x3FF)));
    } else {
        w.push_back(char16_t(cp));
    }
    CharString out;
    out.setWCharStr(w);
    return out;
}

} // namespace Hmi
