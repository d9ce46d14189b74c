// Shared scaffolding of the reliability tests and the fuzz targets: a real
// DataCache fed directly through its data source interface, query processors
// whose sinks rebuild the rows a client sees from the answers and updates they
// get, and a fresh read to compare them with. No test framework is used here,
// so that the fuzz targets can include it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data_cache/data_cache.h"
#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/data_set.h"
#include "interfaces/ids.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_result_sink.h"
#include "processor/query_processor.h"

namespace reltest {

using Hmi::CHmiQIPtr;
using Hmi::Result;

// One row as a client sees it: the value of each column (integers or none).
using Cells = std::vector<std::optional<std::int64_t>>;
using Rows = std::map<std::int64_t, Cells>;

inline std::int64_t keyOf(Hmi::QF::IDataRow* row) {
    auto const* key = row->GetKey()->as<Hmi::LongVar>();
    return key != nullptr ? key->value() : -1;
}

inline Cells cellsOf(Hmi::QF::IDataRow* row, std::uint32_t columns) {
    Cells out(columns);
    for (std::uint32_t c = 0; c < columns; ++c) {
        if (Hmi::Variable const* v = row->GetColumnValue(c)) {
            if (auto const* n = v->as<Hmi::LongVar>()) {
                out[c] = n->value();
            }
        }
    }
    return out;
}

// Only the given columns of every row.
inline Rows project(Rows const& rows, std::vector<std::uint32_t> const& columns) {
    Rows out;
    for (auto const& [key, cells] : rows) {
        Cells picked;
        for (std::uint32_t c : columns) {
            picked.push_back(c < cells.size() ? cells[c] : std::nullopt);
        }
        out.emplace(key, std::move(picked));
    }
    return out;
}

// A sink that applies what it gets as a client does: an answer replaces every
// row, Add and Modify store the row, Remove drops it. It may keep every set it
// gets (as a sink that stores results) or drop them at once.
class ModelSink final : public Hmi::QF::IQueryResultSink {
public:
    ModelSink(std::uint32_t columns, bool keepSets) : m_columns(columns), m_keep(keepSets) {}

    std::uint32_t AddRef() override { return ++m_count; }
    std::uint32_t Release() override {
        std::uint32_t const left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        if (out == nullptr) {
            return Hmi::RESULT_NULL_POINTER;
        }
        *out = nullptr;
        if (id == Hmi::IID_IHmiUnknown || id == Hmi::QF::IID_IQueryResultSink) {
            *out = static_cast<Hmi::QF::IQueryResultSink*>(this);
            AddRef();
            return Hmi::RESULT_OK;
        }
        return Hmi::RESULT_NO_INTERFACE;
    }

    Result OnReadResult(Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) override {
        apply(rows, true);
        return 0;
    }
    Result OnSubscribeResult(Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) override {
        apply(rows, true);
        return 0;
    }
    Result OnSubscribeUpdate(Result, Hmi::QF::IDataSet* rows) override {
        apply(rows, false);
        return 0;
    }

    Rows rows() const {
        std::lock_guard lock(m_lock);
        return m_rows;
    }
    std::uint64_t answers() const { return m_answers; }
    std::uint64_t updates() const { return m_updates; }
    // Deliveries that break the rules: a missing set or an empty update.
    std::uint64_t anomalies() const { return m_empty; }
    // Changes for rows the client does not have: a Modify or Remove of an
    // absent row. They happen when an update that was held back during a
    // request is delivered after the answer whose snapshot already holds its
    // changes; applying them as upsert and delete keeps the rows right.
    std::uint64_t replays() const { return m_modifyUnknown + m_removeUnknown; }
    std::string anomalyText() const {
        return "modify of an absent row " + std::to_string(m_modifyUnknown) +
               ", remove of an absent row " + std::to_string(m_removeUnknown) +
               ", empty or missing set " + std::to_string(m_empty);
    }
    std::size_t keptSets() const {
        std::lock_guard lock(m_lock);
        return m_kept.size();
    }

private:
    void apply(Hmi::QF::IDataSet* rows, bool answer) {
        std::lock_guard lock(m_lock);
        if (rows == nullptr) {
            ++m_empty;
            return;
        }
        if (answer) {
            ++m_answers;
            m_rows.clear();
        } else {
            ++m_updates;
            if (rows->GetCount() == 0) {
                ++m_empty;
            }
        }
        auto it = rows->Begin();
        auto const end = rows->End();
        while (!it.IsEqual(end)) {
            Hmi::QF::IDataRow* row = it.Current()->first.get();
            std::int64_t const key = keyOf(row);
            bool const known = m_rows.count(key) != 0;
            switch (it.Current()->second) {
            case Hmi::QF::RowChangeReason::Add:
                // An Add can also bring back a row that left by a Modify
                // and Remove pair earlier in the same set.
                m_rows[key] = cellsOf(row, m_columns);
                break;
            case Hmi::QF::RowChangeReason::Modify:
                if (!known) {
                    ++m_modifyUnknown;
                }
                m_rows[key] = cellsOf(row, m_columns);
                break;
            case Hmi::QF::RowChangeReason::Remove:
                if (!known) {
                    ++m_removeUnknown;
                }
                m_rows.erase(key);
                break;
            }
            it.Next();
        }
        if (m_keep) {
            m_kept.emplace_back(rows);
        }
    }

    std::atomic<std::uint32_t> m_count{0};
    std::uint32_t const m_columns;
    bool const m_keep;
    mutable std::mutex m_lock;
    Rows m_rows;
    std::vector<CHmiQIPtr<Hmi::QF::IDataSet>> m_kept;
    std::atomic<std::uint64_t> m_answers{0};
    std::atomic<std::uint64_t> m_updates{0};
    std::atomic<std::uint64_t> m_modifyUnknown{0};
    std::atomic<std::uint64_t> m_removeUnknown{0};
    std::atomic<std::uint64_t> m_empty{0};
};

// A data cache with integer columns and integer keys, fed directly.
class Cache {
public:
    explicit Cache(std::vector<std::string> const& columns) : m_columns(columns) {
        auto* cache = new Hmi::QF::DataCache(Hmi::TextVar("cache"));
        unknown.QueryFrom(static_cast<Hmi::IHmiComponent*>(cache), Hmi::IID_IHmiUnknown);
        feed.QueryFrom(unknown.get(), Hmi::QF::IID_IDataCacheCallback);
        access.QueryFrom(unknown.get(), Hmi::QF::IID_IDataCacheAccess);
        CHmiQIPtr<Hmi::QF::IDataColumns> header;
        feed->CreateDataSetHeader(static_cast<std::uint32_t>(columns.size()), &header);
        for (std::uint32_t i = 0; i < columns.size(); ++i) {
            header->SetColumnValue(i, Hmi::TextVar(columns[i].c_str()), i + 1, 0);
        }
    }

    std::uint32_t columnCount() const { return static_cast<std::uint32_t>(m_columns.size()); }

    // Adds or replaces the row under key; returns the first failure code.
    Result put(std::int64_t key, Cells const& cells) {
        Hmi::LongVar const k(key);
        CHmiQIPtr<Hmi::QF::IDataRow> row;
        Result r =
            feed->HasRow(k) ? feed->GetDataRowClone(k, &row) : feed->GetEmptyDataRow(k, &row);
        if (Hmi::failed(r) || row == nullptr) {
            return Hmi::failed(r) ? r : Hmi::RESULT_FAIL;
        }
        for (std::uint32_t i = 0; i < cells.size() && i < columnCount(); ++i) {
            row->ClearColumnValue(i);
            if (cells[i]) {
                r = row->SetColumnValue(i, Hmi::LongVar(*cells[i]));
                if (Hmi::failed(r)) {
                    return r;
                }
            }
        }
        return feed->AddRow(row.get());
    }
    Result remove(std::int64_t key) { return feed->RemoveRow(Hmi::LongVar(key)); }

    CHmiQIPtr<Hmi::IHmiUnknown> unknown;
    CHmiQIPtr<Hmi::QF::IDataCacheCallback> feed;
    CHmiQIPtr<Hmi::QF::IDataCacheAccess> access;

private:
    std::vector<std::string> m_columns;
};

// A query processor activated by a ModelSink.
class Client {
public:
    Client(std::uint32_t columns, bool keepSets) {
        auto* impl = new Hmi::QF::QueryProcessor(Hmi::TextVar("processor"));
        component.QueryFrom(static_cast<Hmi::IHmiComponent*>(impl), Hmi::IID_IHmiComponent);
        processor.QueryFrom(component.get(), Hmi::QF::IID_IQueryProcessor);
        sink = CHmiQIPtr<ModelSink>(new ModelSink(columns, keepSets));
        component->Activate(static_cast<Hmi::QF::IQueryResultSink*>(sink.get()));
    }
    ~Client() { component->Deactivate(); }
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    Result subscribe(Cache& cache, std::string const& query) {
        return processor->Subscribe(Hmi::TextVar(query), cache.unknown.get(), 0);
    }
    Result read(Cache& cache, std::string const& query) {
        return processor->Read(Hmi::TextVar(query), cache.unknown.get(), 0);
    }
    // The selected column indexes of the query in use.
    std::vector<std::uint32_t> columns() {
        Hmi::DynVar* list = nullptr;
        std::vector<std::uint32_t> out;
        if (processor->GetColumns(&list) == 0 && list != nullptr) {
            for (Hmi::Variable const& v : *list) {
                if (auto const* n = v.as<Hmi::UIntegerVar>()) {
                    out.push_back(n->value());
                }
            }
        }
        return out;
    }

    CHmiQIPtr<Hmi::IHmiComponent> component;
    CHmiQIPtr<Hmi::QF::IQueryProcessor> processor;
    CHmiQIPtr<ModelSink> sink;
};

// The selected columns of query's result in the cache now, read by a new processor.
inline Rows freshRead(Cache& cache, std::string const& query, Result* result = nullptr) {
    Client reader(cache.columnCount(), false);
    Result const r = reader.read(cache, query);
    if (result != nullptr) {
        *result = r;
    }
    return project(reader.sink->rows(), reader.columns());
}

} // namespace reltest
