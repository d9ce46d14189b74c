// Splits the shell's input into statements as sqlite3's shell does: a
// statement ends at a ';' that stands outside a text ('...'), a quoted name
// ("...") and a comment (from -- to the end of the line), and may span
// lines. The ';' itself is not part of the statement (the query language
// has none).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qf {

class StatementSplitter {
public:
    // Adds one input line; gives the statements it completed, in order.
    std::vector<std::string> feed(std::string const& line);
    // True while a statement has begun and not ended.
    bool pending() const;
    // The unfinished statement at the end of the input, if it holds more
    // than blanks and comments; the splitter is emptied.
    std::optional<std::string> finish();
    // Drops the unfinished statement.
    void clear();

private:
    std::string m_text;
    bool m_meaningful = false; // m_text holds more than blanks and comments
    char m_quote = 0;          // the open quote, 0 outside quotes
};

} // namespace qf
