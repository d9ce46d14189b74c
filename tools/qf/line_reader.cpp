// A line is read in chunks with istream::getline, which stops at the line
// break or when its buffer is full; full chunks are appended until the break,
// the end of the input or the limit.
#include "line_reader.h"

namespace qf {

LineRead readLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    bool any = false;
    char chunk[1 << 16];
    for (;;) {
        in.getline(chunk, sizeof chunk, '\n');
        auto const n = static_cast<std::size_t>(in.gcount());
        if (in.bad())
            return LineRead::ReadError;
        if (in.eof()) { // a last line without '\n', or nothing
            line.append(chunk, n);
            any = any || n > 0;
            return line.size() > limit ? LineRead::TooLong : any ? LineRead::Line : LineRead::End;
        }
        bool const full = in.fail(); // the chunk filled up before the '\n'
        line.append(chunk, full ? n : n - 1);
        any = true;
        if (line.size() > limit)
            return LineRead::TooLong;
        if (!full)
            return LineRead::Line;
        in.clear();
    }
}

char const* lineReadProblem(LineRead status) {
    switch (status) {
    case LineRead::TooLong:
        return "the line is longer than 64 MiB";
    case LineRead::ReadError:
        return "the file cannot be read";
    default:
        return "";
    }
}

} // namespace qf
