// The CSV reader: record start lines, NULL versus empty text, quoting, and
// the line and field of malformed input; and the chunked reading, which must
// give what the record-at-a-time reading gives.
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "line_reader.h"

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

// A text read in chunks of about chunkBytes: the records, and the error.
struct ChunkedRead {
    std::vector<qf::CsvRecord> records;
    qf::CsvError error;
};

ChunkedRead readInChunks(std::string const& text, std::size_t chunkBytes) {
    std::istringstream in(text);
    ChunkedRead out;
    qf::readCsvInChunks(in, chunkBytes, out.records, out.error);
    return out;
}

TEST(QfCsvChunks, ReadAsTheRecordReaderReadsThem) {
    std::string lines;
    for (int i = 1; i <= 40; ++i)
        lines += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    char const* const texts[] = {
        "a,b\r\nc,d\r\n",                         // CRLF
        "a,,b\n,\n,,\n",                          // empty fields
        "a,b,\nc,\n",                             // a trailing comma
        "a,b\nc,d",                               // a last line without a line end
        "a,b\r",                                  // ... ending in a CR
        "\"a\nb\"",                               // ... inside a quoted field
        "\n\r\n\na,b\n\n\r\nc\n",                 // blank lines
        "a,b\rc,d\n",                             // a CR inside a line ends a record
        "k,\"x\"\r\nl,\"\"\n",                    // quoted fields before CRLF, empty text
        "a,\"x\ny\",z\nb,\"p,\"\"q\"\"\r\nr\"\n", // quoted line ends, commas and quotes
        "  , \t\n",                               // spaces belong to the field
        "a,b\nc,d\"e\n",                          // a quote in mid-field
        "a,b\n1,2,\"x\"y,4\n",                    // text after a closing quote
        "a\n\"open,\nmore\n",                     // a quoted field that never closes
        "a,\"b\nc,d\n",                           // ... from mid-record
        "",
    };
    std::vector<std::string> cases(std::begin(texts), std::end(texts));
    cases.push_back(lines + "k,\"late\nquote\",x\n" + lines); // the first quote comes late
    cases.push_back(lines + "k,stray\"quote\n" + lines);      // ... and is a fault
    cases.push_back(lines + "k,\"never closed\n" + lines);
    for (auto const& text : cases) {
        std::istringstream in(text);
        std::vector<qf::CsvRecord> expected;
        qf::CsvError expectedError;
        qf::readCsv(in, expected, expectedError);
        for (std::size_t const chunkBytes : {1u, 7u, 64u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "chunks of " << chunkBytes << ": " << text);
            ChunkedRead const got = readInChunks(text, chunkBytes);
            EXPECT_EQ(got.error.message, expectedError.message);
            EXPECT_EQ(got.error.line, expectedError.line);
            EXPECT_EQ(got.error.field, expectedError.field);
            if (!expectedError.message.empty())
                continue; // the records before a fault are not compared: none is used
            ASSERT_EQ(got.records.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(got.records[i].line, expected[i].line) << "record " << i;
                EXPECT_EQ(got.records[i].fields, expected[i].fields) << "record " << i;
            }
        }
    }
}

// A line longer than the limit ends the reading at that line, after the
// lines before it; a stray quote in a long file does not make the reader
// hold the rest of the file; many quotes do not make it slow.
TEST(QfCsvChunks, BoundedLinesAndStrayQuotes) {
    std::string text = "1,a\n2,b\n";
    text += std::string(qf::kMaxLineBytes + 1, 'x');
    ChunkedRead const got = readInChunks(text, 1 << 16);
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(got.error.line, 3u);
    EXPECT_EQ(got.error.message, "the line is longer than 64 MiB");

    std::string stray = "1,x\"y\n";
    for (int i = 0; i < 200000; ++i)
        stray += "2,plain line without quotes\n";
    std::istringstream in(stray);
    qf::CsvChunker chunker(in, 1, 1 << 12);
    qf::CsvChunk chunk;
    qf::CsvError error;
    std::size_t largest = 0;
    while (chunker.next(chunk, error))
        largest = std::max(largest, chunk.text.size());
    EXPECT_LT(largest, stray.size() / 4);
    EXPECT_EQ(readInChunks(stray, 1 << 12).error.line, 1u);

    // A field of a million escaped quotes is read in one pass, not one per quote.
    std::string escaped;
    for (int i = 0; i < 1000000; ++i)
        escaped += "\"\"";
    ChunkedRead const quotes = readInChunks("1,\"" + escaped + "\"\n2,b\n", 1 << 16);
    ASSERT_EQ(quotes.records.size(), 2u) << quotes.error.message;
    EXPECT_EQ(quotes.records[0].fields[1], std::string(1000000, '"'));
    EXPECT_EQ(quotes.records[1].line, 2u);
}

} // namespace
