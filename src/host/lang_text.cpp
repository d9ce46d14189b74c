// LangText: the per-language texts, kept sorted by language id.
#include "host/lang_text.h"

#include <algorithm>
#include <cstdio>

namespace Hmi {

namespace {

// Lives as long as the program, so getTextByGlobalId can return a reference to it when a language
// has no entry.
CharString const kEmptyText;

auto byId = [](LangText::Entry const& e, std::uint32_t id) { return e.first < id; };

} // namespace

void LangText::setText(std::uint32_t languageId, CharString text) {
    // lower_bound finds the match or the first larger id, which is where an insert keeps the
    // order: with 1031 and 1036 stored, 1033 goes before 1036.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), languageId, byId);
    if (it != m_entries.end() && it->first == languageId)
        it->second = std::move(text);
    else
        m_entries.insert(it, Entry(languageId, std::move(text)));
}

// A found text is a reference into m_entries, so a later setText, removeText or clear can
// invalidate it.
CharString const& LangText::getTextByGlobalId(std::uint32_t languageId) const noexcept {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), languageId, byId);
    return it != m_entries.end() && it->first == languageId ? it->second : kEmptyText;
}

bool LangText::hasText(std::uint32_t languageId) const noexcept {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), languageId, byId);
    return it != m_entries.end() && it->first == languageId;
}

void LangText::removeText(std::uint32_t languageId) {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), languageId, byId);
    if (it != m_entries.end() && it->first == languageId)
        m_entries.erase(it);
}

CharString LangText::toString() const {
    CharString out;
    // The longest prefix is "4294967295:", 11 characters plus the terminator, so snprintf does not
    // truncate.
    char buf[16];
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (i)
            out.append("; ");
        int const n = std::snprintf(buf, sizeof buf, "%u:", unsigned(m_entries[i].first));
        out.append(std::string_view(buf, std::size_t(n)));
        out.append(m_entries[i].second.view());
    }
    return out;
}

// The fold depends on the order of entries; because they are sorted by id, the order of the
// setText calls does not matter.
std::size_t LangText::hash() const noexcept {
    std::size_t h = m_entries.size();
    for (auto const& e : m_entries)
        h = h * 1000003u ^ (e.first + e.second.hash());
    return h;
}

} // namespace Hmi
