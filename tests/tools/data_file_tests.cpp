// Data files and changes files: typed values, NULL versus empty text, and
// the file, line and field of every kind of error.
#include "data_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/values.h"

namespace {

// Checks the CSV reader through string streams, so no file is opened and "t.csv" is just the name
// that errors carry. load expects its text to be accepted and hands back the table; loadError
// expects a refusal and hands back the error. Both return a value, where gtest allows no ASSERT,
// so after a failed expectation the caller still receives a result and has to check sizes before
// it indexes. The changes tests load a table first, because loadChanges reads its lines against
// one.
qf::DataTable load(std::string const& text) {
    std::istringstream in(text);
    qf::DataTable table;
    qf::DataError error;
    EXPECT_TRUE(qf::loadDataTable(in, "t.csv", table, error)) << error.text();
    return table;
}

// The input itself is the failure message here, since a text that was wrongly accepted leaves no
// error to print.
qf::DataError loadError(std::string const& text) {
    std::istringstream in(text);
    qf::DataTable table;
    qf::DataError error;
    EXPECT_FALSE(qf::loadDataTable(in, "t.csv", table, error)) << text;
    return error;
}

TEST(QfDataFile, EveryColumnTypeReadsIntoItsHostKind) {
    // The two rows spell the same eight types differently: UUID with and without braces, REF with
    // and without angle brackets, BOOL as a word and as a digit. 18446744073709551615 is 2^64 - 1,
    // so a ULINT read through a signed 64-bit number would not survive.
    auto table = load("k:LINT,b:BOOL,u:ULINT,f:LREAL,t:DATETIME,s:STRING,g:UUID,r:REF\n"
                      "-5,TRUE,18446744073709551615,2.5,2020-01-01T10:00:00Z,x y,"
                      "{0123ABCD-0000-4000-8000-00000000000F},<1.2.3>\n"
                      "6,0,0,-1e3,2020-01-01T10:00:00.250Z,\"a,\"\"b\","
                      "0123abcd-0000-4000-8000-00000000000f,4\n");
    ASSERT_EQ(table.columns.size(), 8u);
    EXPECT_EQ(table.columns[4].name, "t");
    EXPECT_EQ(table.columns[4].type, qf::ColumnType::Datetime);
    ASSERT_EQ(table.rows.size(), 2u);
    // In the order of the header's columns; the loop below pairs tags[i] with cells[i] in both
    // rows.
    Hmi::VariableType const tags[] = {
        Hmi::VT_LONG, Hmi::VT_BIT,  Hmi::VT_ULONG, Hmi::VT_FLOAT,
        Hmi::VT_TIME, Hmi::VT_TEXT, Hmi::VT_UUID,  Hmi::VT_OSMAR_IDENTIFIER};
    for (auto const& row : table.rows)
        for (std::size_t i = 0; i < 8; ++i) {
            // A NULL cell is a null pointer, so this has to stop the test before the next line
            // calls through it.
            ASSERT_NE(row.cells[i], nullptr) << i;
            EXPECT_EQ(row.cells[i]->type(), tags[i]) << i;
        }
    auto const& a = table.rows[0].cells;
    EXPECT_EQ(a[0]->as<Hmi::LongVar>()->value(), -5);
    EXPECT_TRUE(a[1]->as<Hmi::BitVar>()->value());
    EXPECT_EQ(a[2]->as<Hmi::ULongVar>()->value(), 18446744073709551615ull);
    EXPECT_EQ(a[3]->as<Hmi::FloatVar>()->value(), 2.5);
    // 2020-01-01T00:00:00Z is 1577836800 seconds after 1970; ten hours add 36000.
    EXPECT_EQ(a[4]->as<Hmi::TimeVar>()->seconds(), 1577872800);
    EXPECT_EQ(a[5]->toString(), "x y");
    EXPECT_EQ(*a[6], *table.rows[1].cells[6]); // braces and letter case do not matter
    // Parts count from zero, so part(2) of <1.2.3> is the 3.
    EXPECT_EQ(a[7]->as<Hmi::OsmarIdentifierVar>()->value().part(2), 3u);
    auto const& b = table.rows[1].cells;
    EXPECT_EQ(b[4]->as<Hmi::TimeVar>()->milliseconds(), 250u);
    // Inside quotes the comma is text and a doubled quote stands for one, so the eight fields of
    // the row stay eight.
    EXPECT_EQ(b[5]->toString(), "a,\"b");
}

// The common spellings are read straight from the field's bytes; each text
// must read exactly as the host's own conversion reads it (accepted with the
// same value, or refused), whichever way it goes. A holder of the type from
// the row before is reused, so each text is converted into a fresh cell and
// into one that holds another value.
TEST(QfDataFile, FieldsReadAsTheHostReadsThem) {
    struct Case {
        qf::ColumnType type;
        std::vector<char const*> texts;
    };
    // The lists sit on the edges of each type. An 18-digit number fits 64 bits, while
    // 9223372036854775807 is the last LINT and the text ending in 808 is one too many without a
    // minus. Among the dates, 2000 is a leap year and 2100 is not, so only the first has a 29
    // February. The expected outcome is not written here; the host's conversion supplies it for
    // each text.
    Case const cases[] = {
        {qf::ColumnType::Lint,
         {"0", "-0", "42", "-42", "007", "999999999999999999", "-999999999999999999",
          "9223372036854775807", "-9223372036854775808", "9223372036854775808", "+5", " 5", "5 ",
          "-", "", "1e3", "12a", "--1"}},
        {qf::ColumnType::Ulint,
         {"0", "18", "999999999999999999", "18446744073709551615", "18446744073709551616", "+1",
          " 1", "1.0"}},
        {qf::ColumnType::Lreal,
         {"0", "2.5", "-2.5", "1e3", "1E-3", "-0.0", "1.", "0.1", "123456789012345678901234567890",
          "1e400", "1e-400", ".5", "+1", "inf", "0x1p3", "1-2", "1e", " 1", "4.9e-324"}},
        {qf::ColumnType::Bool, {"0", "1", "true", "false", "TRUE", "False", " 1", "2", "yes", ""}},
        {qf::ColumnType::Datetime, {"2025-12-01T00:00:00Z",      "1970-01-01T00:00:00Z",
                                    "1900-01-01T00:00:00Z",      "1899-12-31T23:59:59Z",
                                    "2000-02-29T12:34:56Z",      "2100-02-29T00:00:00Z",
                                    "2024-03-01T08:15:30Z",      "2023-07-15T19:05:01Z",
                                    "2024-12-31T23:59:59Z",      "2024-10-31T00:00:01Z",
                                    "2025-02-31T00:00:00Z",      "2025-04-31T23:59:59Z",
                                    "2025-13-01T00:00:00Z",      "2025-00-10T00:00:00Z",
                                    "2025-01-00T00:00:00Z",      "2025-01-01T24:00:00Z",
                                    "2025-01-01T00:60:00Z",      "2025-01-01T00:00:60Z",
                                    "9999-12-31T23:59:59Z",      "2025-01-01t00:00:00z",
                                    "2025-01-01T00:00:00",       "2025-01-01T00:00:00.5Z",
                                    "2025-01-01T00:00:00+01:00", "2025/01/01",
                                    "2025-1-01T00:00:00Z",       "2025-01-01"}},
    };
    for (auto const& c : cases) {
        Hmi::VariableType const tag = qf::variableTypeOf(c.type);
        for (char const* text : c.texts) {
            SCOPED_TRACE(std::string(qf::typeName(c.type)) + " '" + text + "'");
            Hmi::AnyTypeVar expected;
            // A text counts as accepted when the host's conversion succeeds and really yields the
            // wanted type. A ULINT text with a minus sign counts as refused whatever the host
            // makes of it.
            bool const accepted = !Hmi::failed(Hmi::TextVar(text).convert(tag, expected)) &&
                                  expected.heldType() == tag &&
                                  !(c.type == qf::ColumnType::Ulint &&
                                    std::string(text).find('-') != std::string::npos);
            std::unique_ptr<Hmi::Variable> fresh;
            std::unique_ptr<Hmi::Variable> reused;
            std::string why;
            // Fills the holder that the second conversion below will reuse. The first text of each
            // list must therefore be a valid one: for LINT, "0" goes in before "42" is converted
            // over it.
            ASSERT_TRUE(qf::convertField(c.type, c.texts.front(), reused, why));
            ASSERT_EQ(qf::convertField(c.type, text, fresh, why), accepted) << why;
            ASSERT_EQ(qf::convertField(c.type, text, reused, why), accepted) << why;
            if (!accepted) {
                // The refusal quotes the text unchanged, spaces included, and names the column
                // type; loadDataTable's errors contain the same wording, as in "'x' is not a
                // LINT".
                EXPECT_EQ(why, std::string("'") + text + "' is not a " + qf::typeName(c.type));
                continue;
            }
            EXPECT_EQ(fresh->type(), tag);
            EXPECT_TRUE(*fresh == *expected.get()) << fresh->toString().toStdString();
            EXPECT_TRUE(*reused == *expected.get()) << reused->toString().toStdString();
        }
    }
}

TEST(QfDataFile, EmptyFieldIsNullAndQuotedEmptyIsEmptyText) {
    // Row one leaves both fields after the key empty, row two quotes the first of them. The escape
    // \xBF ends at the k because k is no hex digit; a column name starting with a to f would be
    // swallowed into it.
    auto table = load("\xEF\xBB\xBFk:LINT,s:STRING,n:LINT\n1,,\n2,\"\",7\n");
    EXPECT_EQ(table.columns[0].name, "k"); // a byte order mark is not part of the name
    ASSERT_EQ(table.rows.size(), 2u);
    // An unquoted empty field is NULL for a STRING column just as for the LINT column next to it.
    EXPECT_EQ(table.rows[0].cells[1], nullptr);
    EXPECT_EQ(table.rows[0].cells[2], nullptr);
    ASSERT_NE(table.rows[1].cells[1], nullptr);
    EXPECT_EQ(table.rows[1].cells[1]->type(), Hmi::VT_TEXT);
    EXPECT_EQ(table.rows[1].cells[1]->toString(), "");
}

TEST(QfDataFile, ErrorsNameLineAndField) {
    // line and field count from 1, and field 0 means that the error belongs to no field. says is a
    // part of the message, not all of it.
    struct Case {
        char const* text;
        std::size_t line;
        std::size_t field;
        char const* says;
    };
    Case const cases[] = {
        {"", 1, 0, "no header"},
        {"k:LINT,b\n", 1, 2, "name:TYPE"},
        {"k:LINT,b:INT\n", 1, 2, "unknown type 'INT'"},
        {"k:LINT,K:STRING\n", 1, 2, "repeats field 1"},
        // A wrong field count points at the first missing or extra field.
        {"k:LINT,s:STRING\n1,a\n2\n", 3, 2, "1 fields, the header has 2"},
        {"k:LINT,s:STRING\n1,a,b\n", 2, 3, "3 fields, the header has 2"},
        {"k:LINT,n:LINT\n1,2\n2,x\n", 3, 2, "'x' is not a LINT"},
        {"k:LINT,n:ULINT\n1,-1\n", 2, 2, "'-1' is not a ULINT"},
        {"k:LINT,b:BOOL\n1,yes\n", 2, 2, "is not a BOOL"},
        {"k:LINT,t:DATETIME\n1,tomorrow\n", 2, 2, "is not a DATETIME"},
        {"k:LINT,g:UUID\n1,0123\n", 2, 2, "is not a UUID"},
        {"k:LINT,r:REF\n1,1.2.3.4.5.6.7\n", 2, 2, "is not a REF"},
        {"k:STRING,n:LINT\n,1\n", 2, 1, "key must not be empty"},
        {"k:LINT\n1\n2\n1\n", 4, 1, "repeats the row of line 2"},
        {"k:LINT,s:STRING\n1,\"open\n", 2, 2, "not closed"},
    };
    for (auto const& c : cases) {
        auto error = loadError(c.text);
        EXPECT_EQ(error.file, "t.csv");
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.field, c.field) << c.text;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.text();
    }
    // The loop looks for parts of a message; this fixes the whole text once, with file, line,
    // field and the column name taken from the header.
    EXPECT_EQ(loadError("k:LINT,n:LINT\n1,x\n").text(),
              "t.csv:2: field 2: column 'n': 'x' is not a LINT");
}

TEST(QfDataFile, ChangesFormUpdatesEndedByCommit) {
    // The table gives loadChanges the columns, and so the types, for fields that have no header of
    // their own.
    auto table = load("k:LINT,s:STRING\n1,a\n");
    // A removal gives the key alone or the whole row.
    std::istringstream in("+,2,b\n-,1\ncommit\n+,3,\ncommit\n-,2,b\n");
    std::vector<qf::ChangeBatch> batches;
    qf::DataError error;
    ASSERT_TRUE(qf::loadChanges(in, "c.csv", table, batches, error)) << error.text();
    ASSERT_EQ(batches.size(), 3u); // the last line forms a last update
    // The first commit closes an update of two changes, kept in the order of their lines: the
    // upsert of key 2, then the removal of key 1.
    ASSERT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[0][0].kind, qf::Change::Kind::Upsert);
    EXPECT_EQ(batches[0][0].row.cells[1]->toString(), "b");
    EXPECT_EQ(batches[0][1].kind, qf::Change::Kind::Remove);
    ASSERT_EQ(batches[0][1].row.cells.size(), 1u);
    EXPECT_EQ(batches[0][1].row.cells[0]->as<Hmi::LongVar>()->value(), 1);
    EXPECT_EQ(batches[1][0].row.cells[1], nullptr);
    EXPECT_EQ(batches[2][0].kind, qf::Change::Kind::Remove);
    // This removal was written as the whole row "-,2,b", yet only the key cell is kept, the same
    // as for "-,1" above.
    ASSERT_EQ(batches[2][0].row.cells.size(), 1u);
    EXPECT_EQ(batches[2][0].row.cells[0]->as<Hmi::LongVar>()->value(), 2);
    EXPECT_EQ(batches[2][0].row.line, 6u);
}

TEST(QfDataFile, ChangesErrorsNameLineAndField) {
    auto table = load("k:LINT,s:STRING\n1,a\n");
    struct Case {
        char const* text;
        std::size_t line;
        std::size_t field;
        char const* says;
    };
    // The operation is field 1, so the key is field 2 and the table's columns are shifted by one.
    // "+,2" lacks its second column, which would be field 3; "-,1,a,b" has three fields after the
    // operation and its first extra one is field 4.
    Case const cases[] = {
        {"+,2,b\n*,1\n", 2, 1, "unknown operation '*'"},
        {"+,2\n", 1, 3, "needs 2 fields"},
        {"-,1,a,b\n", 1, 4, "'-' needs the key alone or all 2 fields after it, found 3"},
        {"-,\n", 1, 2, "key must not be empty"},
        {"commit\n+,x,b\n", 2, 2, "'x' is not a LINT"},
        {"commit,1\n", 1, 2, "stands alone"},
    };
    for (auto const& c : cases) {
        std::istringstream in(c.text);
        std::vector<qf::ChangeBatch> batches;
        qf::DataError error;
        EXPECT_FALSE(qf::loadChanges(in, "c.csv", table, batches, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.field, c.field) << c.text;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.text();
    }
}

} // namespace
