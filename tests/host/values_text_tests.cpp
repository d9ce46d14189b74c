// Texts: wildcard matching, byte-wise comparison and ASCII case folding,
// storage across the inline/heap boundary, and UTF-8/UTF-16 conversion in
// which bytes that are not valid UTF-8 survive the round trip.
#include <string>

#include <gtest/gtest.h>

#include "host/values.h"

using namespace Hmi;

TEST(ValuesText, WildcardMatching) {
    struct Case {
        char const* text;
        char const* pattern;
        int expected;
    };
    Case const cases[] = {
        {"abc", "abc", 1},
        {"abc", "ABC", 0}, // case-sensitive
        {"abc", "a*", 1},
        {"abc", "*c", 1},
        {"abc", "a%", 1},
        {"abc", "a*b*c", 1},
        {"ac", "a*c", 1}, // * matches nothing too
        {"abc", "a?c", 1},
        {"abc", "a_c", 1},
        {"ac", "a?c", 0}, // ? needs exactly one character
        {"abcd", "a?c", 0},
        {"", "", 1},
        {"", "*", 1},
        {"", "%%", 1},
        {"", "?", 0},
        {"abc", "", 0},
        {"mississippi", "m*iss*ppi", 1},
        {"mississippi", "m*iss*x", 0},
        {"aXbXc", "*X*X*", 1},
        {"abc", "*?*?*?*", 1},
        {"ab", "*?*?*?*", 0},
        {"a*c", "a\\*c", 1}, // escaped wildcards are literal
        {"abc", "a\\*c", 0},
        {"a_c", "a\\_c", 1},
        {"abc", "a\\_c", 0},
        {"50%", "50\\%", 1},
        {"a\\", "a\\", 1},    // a trailing backslash is itself
        {"\xc3\xa9", "?", 1}, // one UTF-8 character
        {"\xc3\xa9t\xc3\xa9", "?t_", 1},
        {"\xc3\xa9", "??", 0},
        {"\xff\xfe", "??", 1}, // invalid bytes count one each
        {"x\xe2\x82\xac", "*\xe2\x82\xac", 1},
        // Runs only at the ends of a plain literal.
        {"pump", "%pump%", 1},
        {"\xc3\xa9pump\xc3\xa9", "%pump%", 1},
        {"pum", "%pump%", 0},
        {"xpump", "pump%", 0},
        {"pumpx", "%pump", 0},
        {"\xc3\xa9pump", "*pump", 1},
        {"pump", "pump", 1},
        {"pumps", "pump", 0},
        {"\xc3\xa9", "%\xc3%", 0}, // a lone lead byte is not part of a character
    };
    for (Case const& c : cases) {
        EXPECT_EQ(TextVar(c.text).wildCompare(c.pattern), c.expected)
            << "'" << c.text << "' LIKE '" << c.pattern << "'";
    }
}

TEST(ValuesText, ComparisonsAreByteWiseAndFoldOnlyAscii) {
    EXPECT_LT(CharString("a").compare("\x80"), 0); // unsigned bytes
    EXPECT_LT(CharString("ab").compare("abc"), 0);
    EXPECT_GT(CharString("b").compare("abc"), 0);
    EXPECT_TRUE(CharString("Z") < CharString("a"));
    EXPECT_TRUE(CharString("a") <= CharString("a"));
    EXPECT_TRUE(CharString("b") >= CharString("a"));
    EXPECT_TRUE(CharString(std::string_view("a\0b", 3)) != CharString("a")); // embedded NUL

    struct Case {
        char const* a;
        char const* b;
        int sign;
    };
    Case const icmpCases[] = {
        {"Column", "COLUMN", 0},
        {"abc", "abd", -1},
        {"ABD", "abc", 1},
        {"ab", "AB_", -1},
        {"\xc3\x89", "\xc3\xa9", -1}, // É and é differ: no folding outside ASCII
        {"", "", 0},
    };
    for (Case const& c : icmpCases) {
        int const r = CharString(c.a).icmp(c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }

    CharString mixed("MiXeD \xc3\x89 123");
    EXPECT_EQ(mixed.toLower().view(), "mixed \xc3\x89 123");
    EXPECT_EQ(mixed.toUpper().view(), "MIXED \xc3\x89 123");
}

TEST(ValuesText, StorageAcrossTheInlineLimit) {
    std::string const shortText(CharString::kInlineCapacity, 's');
    std::string const longText(CharString::kInlineCapacity + 1, 'l');
    for (std::string const& text : {shortText, longText}) {
        CharString a(text);
        CharString b(a);
        CharString c(std::move(a));
        EXPECT_EQ(b.view(), text);
        EXPECT_EQ(c.view(), text);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(c.c_str()[c.size()], '\0');
        b = c;
        c = std::move(b);
        EXPECT_EQ(c.view(), text);
    }

    // Growing from inline to heap by appends, including appending itself.
    CharString s("abc");
    for (int i = 0; i < 5; ++i)
        s.append(s.view());
    EXPECT_EQ(s.size(), 3u * 32u);
    EXPECT_EQ(s.view().substr(0, 6), "abcabc");
    s.setCharStr(s.c_str() + 90); // a tail of itself
    EXPECT_EQ(s.view(), "abcabc");
    s.setCharStr(nullptr);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.c_str()[0], '\0');
    // An empty view need not point anywhere; the sanitizer build checks that nothing reads it.
    s = std::string_view("text");
    s = std::string_view();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(CharString(std::string_view()).c_str()[0], '\0');
}

TEST(ValuesText, Utf16ConversionKeepsInvalidBytes) {
    struct Case {
        char const* what;
        std::string utf8;
        std::u16string utf16;
    };
    Case const cases[] = {
        {"ascii", "az", u"az"},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         std::u16string{0x00E9, 0x20AC, 0xD83D, 0xDE00}},
        {"stray and truncated bytes",
         "a\xff"
         "b\xc3",
         std::u16string{u'a', 0xDCFF, u'b', 0xDCC3}},
        {"overlong form", "\xc0\xaf", std::u16string{0xDCC0, 0xDCAF}},
        {"encoded surrogate", "\xed\xa0\x80", std::u16string{0xDCED, 0xDCA0, 0xDC80}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::u16string{0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"embedded NUL", std::string("a\0b", 3), std::u16string{u'a', 0, u'b'}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CharString const text(c.utf8);
        EXPECT_EQ(text.toStdWString(), c.utf16);
        CharString back;
        back.setWCharStr(c.utf16);
        EXPECT_EQ(back.view(), c.utf8);
    }

    // Characters as the UTF-16 form counts them, an astral one as one.
    EXPECT_EQ(CharString("a\xf0\x9f\x98\x80\xff").characterCount(), 3u);
    // A lone surrogate from elsewhere is written in its 3-byte form.
    CharString lone;
    lone.setWCharStr(std::u16string{0xD800});
    EXPECT_EQ(lone.view(), "\xed\xa0\x80");
}
