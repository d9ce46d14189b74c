// libedit asks for matches one by one (state 0 starts a new word); the
// words of the current completion are computed once per word.
#include "shell_completion.h"

#include <editline/readline.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qf {
namespace {

// Answers the Tab key by matching the typed word against fixed word tables and the stored column
// names. installCompletion stores the columns and registers complete; on Tab libedit calls
// complete, which passes nextMatch to rl_completion_matches, and nextMatch hands out what
// completionsOf found, one word per call. The columns and matches are globals because these
// callbacks carry no user data, so one column list, the last installed, serves the whole process.
char const* const kKeywords[] = {"SELECT", "DISTINCT", "FROM", "WHERE",   "GROUP", "BY",
                                 "HAVING", "ORDER",    "ASC",  "DESC",    "AND",   "OR",
                                 "XOR",    "NOT",      "LIKE", "BETWEEN", "IN",    "IS",
                                 "NULL",   "AS",       "CAST", "TRUE",    "FALSE", "INTEGER",
                                 "DOUBLE", "TEXT",     "DATE", "GUID",    "CREF"};

char const* const kFunctions[] = {
    "COUNT",     "SUM",      "AVG",      "MIN",       "MAX",        "COALESCE", "ISNULL",
    "IFNULL",    "NULLIF",   "IIF",      "CHOOSE",    "POWER",      "MAXVAL",   "MINVAL",
    "SUBSTRING", "MID",      "DATEADD",  "DATEPART",  "GETUTCDATE", "TYPE_OF",  "TO_BOOL",
    "TO_LINT",   "TO_ULINT", "TO_LREAL", "TO_STRING", "TO_DATETIME"};

char const* const kCommands[] = {"\\watch", "\\columns", "\\timer", "\\help", "\\quit"};

bool startsWithIgnoringCase(std::string const& word, std::string const& prefix) {
    // Besides ruling out a match, this keeps word[i] in range below.
    if (prefix.size() > word.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::vector<std::string> g_columns;
std::vector<std::string> g_matches;

char* nextMatch(char const* text, int state) {
    static std::size_t next = 0;
    if (state == 0) {
        g_matches = completionsOf(text, g_columns);
        next = 0;
    }
    // libedit releases each match with free, so the word must be a malloc copy; null ends the
    // list.
    return next < g_matches.size() ? strdup(g_matches[next++].c_str()) : nullptr;
}

char** complete(char const* text, int, int) {
    rl_attempted_completion_over = 1; // no file names
    return rl_completion_matches(text, nextMatch);
}

} // namespace

std::vector<std::string> completionsOf(std::string const& text,
                                       std::vector<std::string> const& columns) {
    std::vector<std::string> out;
    if (!text.empty() && text.front() == '\\') {
        for (char const* c : kCommands)
            if (std::string(c).rfind(text, 0) == 0)
                out.push_back(c);
        return out;
    }
    // The first letter alone decides: "sE" gives "select", "Se" gives "SELECT". An empty text
    // matches every word and leaves the capitals.
    bool const small = !text.empty() && std::islower(static_cast<unsigned char>(text.front()));
    auto addWords = [&](auto const& words) {
        for (char const* w : words) {
            std::string word = w;
            if (!startsWithIgnoringCase(word, text))
                continue;
            if (small)
                for (auto& c : word)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.push_back(word);
        }
    };
    addWords(kKeywords);
    addWords(kFunctions);
    // Columns keep their own spelling whatever case was typed.
    for (auto const& c : columns)
        if (startsWithIgnoringCase(c, text))
            out.push_back(c);
    return out;
}

void installCompletion(std::vector<std::string> columns) {
    g_columns = std::move(columns);
    // A backslash starts a command word instead of breaking it.
    rl_basic_word_break_characters = " \t\n\"'(),;=<>+-*/%";
    rl_attempted_completion_function = complete;
}

} // namespace qf
