// Out of memory at every allocation in turn while the tool reads a data file
// and a changes file (libcsv's buffer included, through its allocation hooks):
// each failure is reported as running out of memory, never as a fault of the
// file, leaves nothing half read and leaks nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "data_file.h"
#include "qftest/failing_new.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A quoted field longer than libcsv's first buffer, so that it must grow it.
std::string const kLong(400, 'x');
// The first row gives each column type a value. The second covers the harder CSV forms: a quoted
// field with a comma, a doubled quote and a line break, an empty UUID field, and a reference
// written as a bare number.
std::string const kTable = "k:LINT,b:BOOL,f:LREAL,t:DATETIME,s:STRING,g:UUID,r:REF\n"
                           "1,TRUE,2.5,2020-01-01T10:00:00Z,\"" +
                           kLong +
                           "\",{0123ABCD-0000-4000-8000-00000000000F},<1.2.3>\n"
                           "2,0,-1e3,2020-01-01T10:00:00.250Z,\"a,\"\"b\nc\",,4\n";
// A + line carries one field for each of the seven columns of kTable, while the - line gives the
// key alone. The last change stands after the commit, so the end of the file is reached with a
// batch still open.
std::string const kChanges = "+,3,1,1,,\"" + kLong + "\",,\n-,1\ncommit\n+,2,0,,,,,\n";

// The typed rows as text, to compare a load with the one done without failures.
std::string rowText(qf::TypedRow const& row) {
    std::string text;
    for (auto const& cell : row.cells) {
        // The bar after each cell keeps neighbours apart: without it the cells 1 and 23 would read
        // the same as 12 and 3, and a misplaced value could pass the comparison.
        text += cell ? cell->toString() : "NULL";
        text += '|';
    }
    return text + '\n';
}
std::string rowsText(std::vector<qf::TypedRow> const& rows) {
    std::string text;
    for (auto const& row : rows) {
        text += rowText(row);
    }
    return text;
}

// Repeats one load under sweepFailures and checks each outcome: either the load succeeds with
// exactly the expected text, or it fails with no rows left. The callbacks share error, got and
// loaded by reference. Load takes the error and the text to fill, and returns whether it
// succeeded. The result is the number of allocation points.
template <class Load> long sweepLoad(char const* name, Load&& load, std::string const& expected) {
    std::string got;
    bool loaded = false;
    qf::DataError error;
    // The first callback clears the error of the round before, the second does the load, and the
    // third judges it, so a message cannot carry over from one failure to the next.
    long const points = qftest::oom::sweepFailures(
        [&] { error = qf::DataError{}; },
        [&] {
            try {
                loaded = load(error, got);
            } catch (...) {
                ADD_FAILURE() << name << ": an exception left the reader";
            }
        },
        [&](long n, bool injected) {
            if (loaded) {
                EXPECT_EQ(got, expected) << name << " failure " << n;
            } else {
                // A load may fail only when an allocation was made to fail; a failure without one
                // means that the input or the reader is at fault.
                EXPECT_TRUE(injected) << name << ": " << error.text();
                EXPECT_TRUE(error.message.find("out of memory") != std::string::npos ||
                            error.message.empty())
                    << name << " failure " << n << " reported as: " << error.text();
                EXPECT_EQ(got, "") << name << " failure " << n << " left rows behind";
            }
        });
    std::printf("oom: %-28s %5ld allocation points failed\n", name, points);
#if defined(__SANITIZE_ADDRESS__)
    // This check returns nonzero when it finds leaks and lets the process go on, so the leak is
    // charged to the load just swept.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << name << " leaks";
#endif
    return points;
}

TEST(QfOutOfMemory, LoadingADataFileAndAChangesFile) {
    qf::DataTable reference;
    qf::DataError error;
    std::istringstream tableIn(kTable);
    // The reference is loaded before any sweep, with no failures injected. ASSERT is needed
    // because both sweeps compare with it and the changes load also takes the table as input.
    ASSERT_TRUE(qf::loadDataTable(tableIn, "t.csv", reference, error)) << error.text();
    std::vector<qf::ChangeBatch> referenceBatches;
    std::istringstream changesIn(kChanges);
    ASSERT_TRUE(qf::loadChanges(changesIn, "c.csv", reference, referenceBatches, error))
        << error.text();
    auto const batchesText = [](std::vector<qf::ChangeBatch> const& batches) {
        std::string text;
        for (auto const& batch : batches) {
            for (auto const& change : batch) {
                text += change.kind == qf::Change::Kind::Remove ? "-" : "+";
                text += rowText(change.row);
            }
            // The closing word marks where each batch ends, so changes that landed in the wrong
            // batch show up as a difference.
            text += "commit\n";
        }
        return text;
    };

    // A count of zero would mean that the sweep never made an allocation fail and so had tested
    // nothing.
    EXPECT_GT(sweepLoad(
                  "CSV data file load",
                  [&](qf::DataError& e, std::string& got) {
                      // The optional lets the stream be built inside the paused block below and
                      // still live on for the load after it.
                      std::optional<std::istringstream> in;
                      qf::DataTable table;
                      {
                          qftest::oom::Pause const pause; // the test's own work
                          in.emplace(kTable);
                      }
                      bool const ok = qf::loadDataTable(*in, "t.csv", table, e);
                      // From here to the return the failures are paused again, so building the
                      // text for the comparison cannot fail. The load itself ran between the two
                      // pauses.
                      qftest::oom::Pause const pause;
                      got = rowsText(table.rows);
                      return ok;
                  },
                  rowsText(reference.rows)),
              0);
    EXPECT_GT(sweepLoad(
                  "CSV changes file load",
                  [&](qf::DataError& e, std::string& got) {
                      std::optional<std::istringstream> in;
                      std::vector<qf::ChangeBatch> batches;
                      {
                          qftest::oom::Pause const pause;
                          in.emplace(kChanges);
                      }
                      // The table passed in is the finished reference, so the failures fall on
                      // reading the changes and not on loading a table again.
                      bool const ok = qf::loadChanges(*in, "c.csv", reference, batches, e);
                      qftest::oom::Pause const pause;
                      got = batchesText(batches);
                      return ok;
                  },
                  batchesText(referenceBatches)),
              0);
}

} // namespace
