// The splitter's scan keeps its quote state across lines; a comment ends at
// the end of its line, so it needs no state of its own.
#include "statement_splitter.h"

namespace qf {

std::vector<std::string> StatementSplitter::feed(std::string const& line) {
    std::vector<std::string> done;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char const c = line[i];
        if (m_quote != 0) {
            // A doubled quote closes and at once reopens.
            m_quote = c == m_quote ? 0 : m_quote;
            m_text += c;
            continue;
        }
        if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
            m_text += line.substr(i); // the rest of the line is a comment
            break;
        }
        if (c == ';') {
            if (m_meaningful)
                done.push_back(m_text);
            m_text.clear();
            m_meaningful = false;
            continue;
        }
        if (c == '\'' || c == '"')
            m_quote = c;
        if (c != ' ' && c != '\t' && c != '\r')
            m_meaningful = true;
        m_text += c;
    }
    if (!m_text.empty() || m_quote != 0)
        m_text += '\n';
    if (!m_meaningful && m_quote == 0)
        m_text.clear(); // blanks and comments between statements
    return done;
}

bool StatementSplitter::pending() const {
    return m_meaningful || m_quote != 0;
}

std::optional<std::string> StatementSplitter::finish() {
    std::optional<std::string> rest;
    if (pending())
        rest = m_text;
    clear();
    return rest;
}

void StatementSplitter::clear() {
    m_text.clear();
    m_meaningful = false;
    m_quote = 0;
}

} // namespace qf
