// The demo's plant: its sample and its batches are valid data for the CSV
// data source, and the same seed always gives the same plant.
#include "demo_plant.h"

#include <gtest/gtest.h>

#include <sstream>

#include "data_file.h"

namespace {

TEST(QfDemoPlant, SampleAndBatchesAreValidAndDeterministic) {
    qf::DemoPlant plant(300), twin(300);
    EXPECT_EQ(plant.sampleCsv(), twin.sampleCsv());
    std::istringstream sample(plant.sampleCsv());
    qf::DataTable table;
    qf::DataError error;
    ASSERT_TRUE(qf::loadDataTable(sample, "sample", table, error)) << error.text();
    EXPECT_EQ(table.rows.size(), 300u);
    EXPECT_EQ(table.columns.size(), 7u);
    std::size_t removes = 0, upserts = 0;
    for (int i = 0; i < 50; ++i) {
        std::string const batch = plant.nextBatch();
        EXPECT_EQ(batch, twin.nextBatch());
        std::istringstream in(batch);
        std::vector<qf::ChangeBatch> batches;
        ASSERT_TRUE(qf::loadChanges(in, "plant", table, batches, error)) << error.text();
        ASSERT_EQ(batches.size(), 1u) << batch; // one update per batch
        for (auto const& c : batches[0])
            ++(c.kind == qf::Change::Kind::Remove ? removes : upserts);
    }
    EXPECT_GT(upserts, 50u); // every batch raises at least one alarm
    EXPECT_GT(removes, 0u);
}

} // namespace
