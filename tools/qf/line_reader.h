// Lines of a data or changes file, read with a bound: a file without line
// breaks (a binary file, /dev/zero) must end in an error after a bounded read
// and bounded memory, not fill the memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace qf {

// The longest line a data or changes file may have.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

enum class LineRead {
    Line,      // line holds the next line, without its '\n'
    End,       // no more lines
    TooLong,   // the line is longer than the limit (line holds its start)
    ReadError, // the stream failed to read
};

// As std::getline, with the same end-of-file state afterwards (eof() is set
// after a last line without '\n'), but never reads more than limit bytes
// into one line.
LineRead readLine(std::istream& in, std::string& line, std::size_t limit = kMaxLineBytes);

// The error text of a line read that is not a line.
char const* lineReadProblem(LineRead status);

} // namespace qf
