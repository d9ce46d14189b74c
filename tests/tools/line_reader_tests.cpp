// Bounded line reading: the lines and end-of-file state of std::getline, and
// an error instead of an unbounded read for a line over the limit.
#include <gtest/gtest.h>

#include <sstream>

#include "line_reader.h"

namespace {

using qf::LineRead;
using qf::readLine;

// Every line of text as "line" or "!TooLong", then whether eof() was set
// after the last line.
std::vector<std::string> lines(std::string const& text, std::size_t limit,
                               bool* eofAfterLast = nullptr) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string line;
    for (LineRead r; (r = readLine(in, line, limit)) != LineRead::End;) {
        if (r != LineRead::Line) {
            out.push_back("!TooLong");
            break;
        }
        out.push_back(line);
        if (eofAfterLast != nullptr)
            *eofAfterLast = in.eof();
    }
    return out;
}

TEST(LineReader, LinesAsGetlineGivesThem) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V lines;
        bool eofAfterLast;
    };
    std::string const wide(200000, 'x'); // several chunks, under the limit
    Case const cases[] = {
        {"a\nbc\n", V{"a", "bc"}, false},          {"a\nbc", V{"a", "bc"}, true},
        {"\n\nz", V{"", "", "z"}, true},           {"", V{}, false},
        {wide + "\n" + wide, V{wide, wide}, true},
    };
    for (auto const& c : cases) {
        bool eof = false;
        EXPECT_EQ(lines(c.text, 1 << 20, &eof), c.lines) << c.text.substr(0, 10);
        if (!c.lines.empty()) {
            EXPECT_EQ(eof, c.eofAfterLast) << c.text.substr(0, 10);
        }
    }
}

TEST(LineReader, ALineOverTheLimitIsAnErrorWithinBoundedReading) {
    EXPECT_EQ(lines("12345678\n123456789\nnext\n", 8),
              (std::vector<std::string>{"12345678", "!TooLong"}));
    EXPECT_EQ(lines("123456789", 8), (std::vector<std::string>{"!TooLong"}));
    // No line break at all, over several chunks: the read stops near the limit.
    std::istringstream endless(std::string(1 << 20, '\0'));
    std::string line;
    EXPECT_EQ(readLine(endless, line, 100000), LineRead::TooLong);
    EXPECT_LT(line.size(), 100000u + (1u << 16) + 1);
}

} // namespace
