// Result code texts: every code the system returns has a text of its own;
// other codes are written in hexadecimal.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/error_text.h"

namespace {

using Hmi::ErrorText;

// Checks the lookup from result code to text from two sides: a table of codes that must each have
// a text of their own, and a few codes outside it that must come back as hexadecimal digits. The
// first test gathers the texts in a set, so a text used twice shows up as a failed insert.
// findText is the strict form, which gives null for an unlisted code, while getText and
// getDescription fall back to the digits.
TEST(ErrorTextTest, EveryCodeOfTheSystemHasItsOwnDistinctText) {
    Hmi::Result const codes[] = {
        0x00000000, 0x001C906F, 0x001C9070, 0x80000000, 0x80000006, 0x80000009, 0x8000E004,
        0x8000E006, 0x8000E009, 0x8000E00A, 0x8000E00F, 0x8000E010, 0x8000E011, 0x8000E02D,
        0x8000E02E, 0x8000E071, 0x8000E072, 0x8000E073, 0x8000E074, 0x8000E075, 0x8000E076,
        0x800C9065, 0x800C9066, 0x800C9067, 0x801C9065, 0x801C9066, 0x8020800F, 0x80208010,
        0x80208011, 0x80208012, 0x80208013, 0x80209001, 0x80209002, 0x802C9065, 0x802C9066,
        0x802C9067, 0x802C9068, 0x802C9069, 0x802C906A, 0x802C906B, 0x802C906C, 0x803C9065,
        0x803C9066,
    };
    std::set<std::string> seen;
    for (Hmi::Result code : codes) {
        std::string const text = ErrorText::getText(code, nullptr, nullptr);
        EXPECT_NE(ErrorText::findText(code), nullptr) << ErrorText::hexText(code);
        // A search that may start only at position 0 returns 0 exactly when the text begins with
        // 0x, the mark of the fallback.
        EXPECT_NE(text.rfind("0x", 0), 0u) << "no text of its own for " << text;
        EXPECT_EQ(ErrorText::getDescription(code, false), text);
        EXPECT_TRUE(seen.insert(text).second) << "two codes share the text " << text;
    }
}

TEST(ErrorTextTest, KnownTextsAndTheHexadecimalFallback) {
    EXPECT_EQ(ErrorText::getText(0x80000009), "The interface is not supported");
    EXPECT_EQ(ErrorText::getText(0x802C906B), "Division by zero");
    EXPECT_EQ(ErrorText::getDescription(0x80000009, true),
              "The interface is not supported (0x80000009)");

    struct Case {
        Hmi::Result code;
        char const* text;
    };
    // 0x802C906D is one past 0x802C906C, the end of a listed run, so a lookup by range instead of
    // by exact code would fail here.
    Case const unknown[] = {
        {0x00000001, "0x00000001"},
        {0x8000E0FF, "0x8000E0FF"},
        {0xFFFFFFFF, "0xFFFFFFFF"},
        {0x802C906D, "0x802C906D"},
    };
    for (Case const& c : unknown) {
        EXPECT_EQ(ErrorText::findText(c.code), nullptr);
        EXPECT_EQ(ErrorText::getText(c.code, nullptr, nullptr), c.text);
        EXPECT_EQ(ErrorText::getDescription(c.code, false), c.text);
        // Asking for the code in brackets changes nothing for a fallback text, which already is
        // the code.
        EXPECT_EQ(ErrorText::getDescription(c.code, true), c.text);
    }
}

} // namespace
