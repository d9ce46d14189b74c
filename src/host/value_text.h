// The text host values: TextVar (a CharString), CharVar (one character) and
// LangTextVar (a multilingual text).
#pragma once

#include <cstdint>
#include <string_view>

#include "host/char_string.h"
#include "host/lang_text.h"
#include "host/variable.h"

namespace Hmi {

class TextVar final : public VariableOf<TextVar, VT_TEXT> {
public:
    // Memory of heap texts (long payloads and TextVar objects on the heap).
    using Allocator = TextAllocator;

    TextVar() noexcept = default;
    TextVar(char const* text) : m_value(text) {}
    TextVar(std::string_view text) : m_value(text) {}
    TextVar(CharString const& text) : m_value(text) {}
    TextVar(CharString&& text) noexcept : m_value(std::move(text)) {}
    TextVar(TextVar const&) = default;
    TextVar(TextVar&&) noexcept = default;
    TextVar& operator=(TextVar const&) = default;
    TextVar& operator=(TextVar&&) noexcept = default;

    CharString const& value() const noexcept { return m_value; }
    CharString& value() noexcept { return m_value; }
    void setValue(CharString value) noexcept { m_value = std::move(value); }
    char const* c_str() const noexcept { return m_value.c_str(); }
    std::string_view view() const noexcept { return m_value.view(); }

    // 1 iff this text matches pattern, else 0. "*" and "%" match any run of
    // characters (also none), "?" and "_" exactly one character, a backslash
    // makes the next character literal. Case-sensitive; a character is a
    // UTF-8 sequence or a byte that is not valid UTF-8.
    int wildCompare(std::string_view pattern) const noexcept;
    static int wildCompare(std::string_view text, std::string_view pattern) noexcept;

    CharString toString() const override { return m_value; }
    void traceParameterOut(std::string& out) const override;
    bool isTrue() const override;
    std::size_t hash() const noexcept override;

    static void* operator new(std::size_t size) { return Allocator::allocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept {
        Allocator::deallocate(p, size);
    }
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

protected:
    bool equalsSameType(Variable const& o) const override { return m_value == other(o).m_value; }
    int compareSameType(Variable const& o) const override;

private:
    CharString m_value;
};

// One character, held as its Unicode code point (or, for a byte that is not
// valid UTF-8, as 0xDC00 + byte). 0 stands for no character: its text is empty.
class CharVar final : public VariableOf<CharVar, VT_CHAR> {
public:
    explicit CharVar(char32_t value = 0) noexcept : m_value(value) {}

    char32_t value() const noexcept { return m_value; }
    void setValue(char32_t value) noexcept { m_value = value; }

    // The character in UTF-8; empty for 0.
    CharString toString() const override;
    bool isTrue() const override;
    std::size_t hash() const noexcept override { return std::size_t(m_value) ^ VT_CHAR; }

protected:
    bool equalsSameType(Variable const& o) const override { return m_value == other(o).m_value; }
    int compareSameType(Variable const& o) const override {
        return threeWay(m_value, other(o).m_value);
    }

private:
    char32_t m_value;
};

class LangTextVar final : public VariableOf<LangTextVar, VT_LANG_TEXT> {
public:
    LangTextVar() = default;
    explicit LangTextVar(LangText value) : m_value(std::move(value)) {}
    LangTextVar(LangTextVar const&) = default;
    LangTextVar(LangTextVar&&) noexcept = default;
    LangTextVar& operator=(LangTextVar const&) = default;
    LangTextVar& operator=(LangTextVar&&) noexcept = default;

    LangText const& value() const noexcept { return m_value; }
    LangText& value() noexcept { return m_value; }
    void setValue(LangText value) noexcept { m_value = std::move(value); }
    CharString const& getTextByGlobalId(std::uint32_t languageId) const noexcept {
        return m_value.getTextByGlobalId(languageId);
    }

    CharString toString() const override { return m_value.toString(); }
    std::size_t hash() const noexcept override { return m_value.hash() ^ VT_LANG_TEXT; }

protected:
    bool equalsSameType(Variable const& o) const override { return m_value == other(o).m_value; }
    int compareSameType(Variable const& o) const override {
        return threeWay(m_value, other(o).m_value);
    }

private:
    LangText m_value;
};

} // namespace Hmi
