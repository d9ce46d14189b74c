// LangText: a multilingual text, one text per language id.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/char_string.h"

namespace Hmi {

class LangText {
public:
    using Entry = std::pair<std::uint32_t, CharString>;

    LangText() = default;

    // Sets (or replaces) the text of one language.
    void setText(std::uint32_t languageId, CharString text);
    // That language's text, or an empty text when it has none.
    CharString const& getTextByGlobalId(std::uint32_t languageId) const noexcept;
    bool hasText(std::uint32_t languageId) const noexcept;
    void removeText(std::uint32_t languageId);
    void clear() noexcept { m_entries.clear(); }

    std::size_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    // Entries in ascending language id.
    std::vector<Entry> const& entries() const noexcept { return m_entries; }

    // Every entry as "id:text", separated by "; ", in ascending id.
    CharString toString() const;
    std::size_t hash() const noexcept;

    friend bool operator==(LangText const& a, LangText const& b) noexcept {
        return a.m_entries == b.m_entries;
    }
    // Entry-wise: language id, then text.
    friend bool operator<(LangText const& a, LangText const& b) noexcept {
        return a.m_entries < b.m_entries;
    }

private:
    std::vector<Entry> m_entries;
};

} // namespace Hmi
