// The CSV reader: record start lines, NULL versus empty text, quoting, and
// the line and field of malformed input.
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Fields = std::vector<std::optional<std::string>>;

std::vector<qf::CsvRecord> read(std::string const& text) {
    std::istringstream in(text);
    std::vector<qf::CsvRecord> records;
    qf::CsvError error;
    EXPECT_TRUE(qf::readCsv(in, records, error)) << error.message;
    return records;
}

TEST(QfCsvReader, EmptyUnquotedFieldIsNullAndQuotedEmptyIsText) {
    auto records = read("a,,\"\",\" x \", y\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields, (Fields{"a", std::nullopt, std::string(), " x ", " y"}));
}

TEST(QfCsvReader, QuotedFieldsKeepCommasQuotesAndNewlines) {
    auto records = read("k,\"a,b\"\n"
                        "2,\"it\"\"s\"\n"
                        "3,\"two\nlines\"\n"
                        "4,last");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].fields, (Fields{"k", "a,b"}));
    EXPECT_EQ(records[1].fields, (Fields{"2", "it\"s"}));
    EXPECT_EQ(records[2].fields, (Fields{"3", "two\nlines"}));
    EXPECT_EQ(records[3].fields, (Fields{"4", "last"}));
    // A record after a two-line field starts one line further on.
    EXPECT_EQ(records[2].line, 3u);
    EXPECT_EQ(records[3].line, 5u);
}

TEST(QfCsvReader, CrLfAndBlankLinesKeepLineNumbers) {
    auto records = read("a,b\r\n\r\n\nc,\r\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fields, (Fields{"a", "b"}));
    EXPECT_EQ(records[1].fields, (Fields{"c", std::nullopt}));
    EXPECT_EQ(records[0].line, 1u);
    EXPECT_EQ(records[1].line, 4u);
}

TEST(QfCsvReader, MalformedInputNamesLineAndField) {
    struct Case {
        char const* text;
        std::size_t line;
        std::size_t field;
    };
    Case const cases[] = {
        {"a,b\nc,d\"e\n", 2, 2},       // quote inside an unquoted field
        {"a,b\n1,2,\"x\"y,4\n", 2, 3}, // text after a closing quote
        {"a\n\"open,\nmore\n", 2, 1},  // quoted field never closed
    };
    for (auto const& c : cases) {
        std::istringstream in(c.text);
        std::vector<qf::CsvRecord> records;
        qf::CsvError error;
        EXPECT_FALSE(qf::readCsv(in, records, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.field, c.field) << c.text;
        EXPECT_FALSE(error.message.empty());
    }
}

} // namespace
