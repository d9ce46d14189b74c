// Display widths as a terminal shows text, and cutting a line to a width:
// never inside a character or an escape sequence, colour closed after a cut.
#include <gtest/gtest.h>

#include "terminal.h"

namespace {

TEST(Terminal, WidthsCountColumnsNotBytes) {
    struct Case {
        char const* text;
        std::size_t columns;
    };
    Case const cases[] = {
        {"pump", 4},
        {"\xC3\xA9t\xC3\xA9", 3},        // accented letters: one column each
        {"e\xCC\x81", 1},                // a combining accent takes none
        {"\xE6\xBC\xA2\xE5\xAD\x97", 4}, // East Asian wide: two each
        {"\xF0\x9F\x94\xA5!", 3},        // an emoji is wide
        {"\033[1;36mhead\033[0m", 4},    // colour takes no column
        {"\xFF", 1},                     // not UTF-8: one column per byte
    };
    for (auto const& c : cases)
        EXPECT_EQ(qf::displayWidth(c.text), c.columns) << c.text;
}

TEST(Terminal, FitWidthCutsWholeCharactersAndClosesColour) {
    struct Case {
        char const* text;
        std::size_t columns;
        char const* fitted;
    };
    Case const cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 4, "abc"},
        {"\xE6\xBC\xA2\xE5\xAD\x97", 3, "\xE6\xBC\xA2"}, // the second would stick out
        {"\033[1mtitle\033[0m", 3, "\033[1mtit\033[0m"},
        {"\033[1mab\033[0mcd", 10, "\033[1mab\033[0mcd"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qf::fitWidth(c.text, c.columns), c.fitted) << c.text;
}

TEST(Terminal, PrintableExpandsTabsAndHidesControls) {
    EXPECT_EQ(qf::printable("a\tb"), "a       b");
    EXPECT_EQ(qf::printable("abcdefgh\tb"), "abcdefgh        b");
    EXPECT_EQ(qf::printable("\xE6\xBC\xA2\tb"), "\xE6\xBC\xA2      b"); // the stop counts columns
    EXPECT_EQ(qf::printable("one\ntwo\r"), "one?two?");
    EXPECT_EQ(qf::printable("x\033[2Jy"), "x?y");
}

} // namespace
