// The fixture of the data cache tests: a registry naming the test data source
// for the cache's instance, a created and activated cache, and the source the
// cache made.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "data_cache/data_cache.h"
#include "data_rows/data_row.h"
#include "host/registry.h"
#include "interfaces/data_columns.h"
#include "interfaces/ids.h"
#include "qftest/cache_doubles.h"

namespace cachetest {

// The data cache tests use the plug-in's names and the support's doubles unqualified.
using namespace Hmi::QF;
using namespace qftest;

inline const Hmi::TextVar CACHE_NAME{"Cache1"};

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestDataSource::RegisterClasses();
        registry = Hmi::MakeHmiRegistry();
        registry->AddReference(CACHE_NAME, CLSID_TestDataSource, IID_IDataSource,
                               Hmi::TextVar("Source1"));
        cache = new DataCache(CACHE_NAME);
        ASSERT_EQ(cache->OnCreate(Hmi::TextVar("Creator"), registry.get()), 0u);
        ASSERT_EQ(cache->Activate(nullptr), 0u);
        source = TestDataSource::LastMade(CLSID_TestDataSource);
        ASSERT_NE(source, nullptr);
    }
    void TearDown() override {
        if (cache != nullptr) {
            cache->Deactivate();
        }
    }

    // The data source creates the header with count columns.
    void createHeader(std::uint32_t count) {
        Result const r = source->Run([count](IDataCacheCallback& cb) {
            Hmi::CHmiQIPtr<IDataColumns> header;
            return cb.CreateDataSetHeader(count, &header);
        });
        ASSERT_EQ(r, 0u);
    }
    // One update bracket on the data source's thread around changes.
    void update(std::function<void(IDataCacheCallback&)> changes) {
        Result const r = source->Run([&changes](IDataCacheCallback& cb) {
            Result const started = cb.StartUpdate();
            if (Hmi::failed(started)) {
                return started;
            }
            changes(cb);
            return cb.EndUpdate();
        });
        ASSERT_EQ(r, 0u);
    }
    // Stores a row of LongVar values (-1: no value) under key, outside an update.
    void put(std::int64_t key, std::vector<std::int64_t> const& values) {
        std::vector<Hmi::LongVar> longs;
        std::vector<Hmi::Variable const*> pointers;
        longs.reserve(values.size());
        for (std::int64_t v : values) {
            longs.emplace_back(v);
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            pointers.push_back(values[i] < 0 ? nullptr : &longs[i]);
        }
        Hmi::CHmiQIPtr<IDataRow> row = makeRow(*cache, key, pointers);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(cache->AddRow(row.get()), 0u);
    }
    // A consumer linked to the cache that unlinks itself when asked to detach.
    Hmi::CHmiQIPtr<RecordingConsumer> linkConsumer(std::uint32_t firstContext = 100) {
        Hmi::CHmiQIPtr<RecordingConsumer> consumer(new RecordingConsumer(firstContext));
        consumer->SetDetachFrom(cache.get());
        EXPECT_EQ(cache->Link(consumer.get()), 0u);
        return consumer;
    }

    Hmi::CHmiQIPtr<Hmi::HmiRegistry> registry;
    Hmi::CHmiQIPtr<DataCache> cache;
    Hmi::CHmiQIPtr<TestDataSource> source;
};

} // namespace cachetest
