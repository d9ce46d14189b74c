// The live aggregate of the host tool: a grouped statement kept current by
// qf's result model from one subscription's deliveries, on the large table
// and on the small one. Each update replaces a few records and applies the
// delivery to the model; its cost must not grow with the table. The model's
// groups are checked against the records before the case counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "bench_state.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/ids.h"
#include "interfaces/query_processor.h"
#include "query_plan.h"
#include "result_model.h"
#include "result_sink.h"

namespace bench {
namespace {

char const kQuery[] = "SELECT area, COUNT(priority) AS n, MAX(priority), SUM(priority) FROM "
                      "alarms GROUP BY area";

void require(Hmi::Result r, char const* what) {
    if (Hmi::failed(r))
        throw std::runtime_error(std::string(what) + " failed");
}

// One subscription whose deliveries feed a result model.
struct LiveAggregate {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> component;
    Hmi::CHmiQIPtr<Hmi::QF::IQueryProcessor> processor;
    Hmi::CHmiQIPtr<qf::ResultSink> sink = qf::ResultSink::make();
    qf::ResultModel model;

    LiveAggregate(BenchHost& host, AlarmCache& cache, std::string const& name) {
        qf::SelectMaker const make = [&host, name] {
            return Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect>(
                host.create(Hmi::QF::CLSID_QuerySelectComponent, name + ".select").get(),
                Hmi::QF::IID_IQuerySelect);
        };
        Hmi::CHmiQIPtr<Hmi::QF::IDataCacheAccess> access(cache.component(),
                                                         Hmi::QF::IID_IDataCacheAccess);
        Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
        require(access->GetDataSetHeader(&header), "GetDataSetHeader");
        qf::QueryPlan plan;
        std::string error;
        require(qf::buildQueryPlan(make, kQuery, header, plan, error), "the plan");
        component = host.create(Hmi::QF::CLSID_QueryProcessor, name);
        Hmi::CHmiQIPtr<Hmi::IHmiComponent>(component.get(), Hmi::IID_IHmiComponent)
            ->Activate(sink.get());
        processor.QueryFrom(component, Hmi::QF::IID_IQueryProcessor);
        require(processor->Subscribe(Hmi::TextVar(plan.processorQuery), cache.component(), 0),
                "Subscribe");
        require(model.open(std::move(plan), qf::selectedColumns(processor), make, error),
                "the model");
        apply();
    }
    ~LiveAggregate() {
        Hmi::CHmiQIPtr<Hmi::IHmiComponent>(component.get(), Hmi::IID_IHmiComponent)->Deactivate();
    }
    std::size_t apply() {
        std::size_t changes = 0;
        for (auto const& d : sink->take())
            changes += model.apply(d.rows, d.kind != qf::DeliveryKind::Update).size();
        return changes;
    }
};

// The model's groups against the records: count and maximum per area.
bool sameAsRecords(qf::ResultModel const& model, std::vector<Alarm> const& alarms) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected;
    for (Alarm const& a : alarms) {
        auto& [count, max] = expected[areaNames()[std::size_t(a.area)]];
        max = count == 0 ? a.priority : std::max(max, a.priority);
        ++count;
    }
    auto const rows = model.rows();
    if (rows.size() != expected.size())
        return false;
    for (auto const& r : rows) {
        auto it = expected.find(r.values[0]->toString().toStdString());
        auto const* count = r.values[1].getAs<Hmi::LongVar>();
        auto const* max = r.values[2].getAs<Hmi::LongVar>();
        if (it == expected.end() || count == nullptr || max == nullptr ||
            count->value() != it->second.first || max->value() != it->second.second)
            return false;
    }
    return true;
}

// One update: the records replaced in the cache, the delivery applied to
// the model. Kept out of line so that an instruction count (callgrind's
// --toggle-collect) can take exactly this step.
[[gnu::noinline]] std::size_t liveAggregateUpdate(AlarmCache& cache, LiveAggregate& live,
                                                  std::vector<Alarm const*> const& changed) {
    cache.replace(changed);
    return live.apply();
}

void liveAggregate(benchmark::State& st, AlarmCache& cache, std::vector<Alarm>& alarms,
                   std::string const& name) {
    try {
        BenchState& s = benchState();
        LiveAggregate live(s.host, cache, name);
        std::uint64_t rng = kSeed + 7;
        std::size_t changes = 0;
        for (auto _ : st) {
            auto const changed = nextChanges(alarms, rng);
            auto const t0 = std::chrono::steady_clock::now();
            changes += liveAggregateUpdate(cache, live, changed);
            auto const t1 = std::chrono::steady_clock::now();
            st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        }
        st.counters["group changes"] = double(changes);
        if (!sameAsRecords(live.model, alarms))
            st.SkipWithError("the live groups differ from the records");
    } catch (std::exception const& e) {
        st.SkipWithError(e.what());
    }
}

void LiveAggregateLibrary(benchmark::State& st) {
    BenchState& s = benchState();
    liveAggregate(st, *s.cache, s.alarms, "live aggregate");
}

void LiveAggregateSmallLibrary(benchmark::State& st) {
    BenchState& s = benchState();
    liveAggregate(st, *s.smallCache, s.smallAlarms, "small live aggregate");
}

} // namespace

void registerLiveAggregateCases() {
    benchmark::RegisterBenchmark("aggregate:library", LiveAggregateLibrary)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(2000)
        ->Repetitions(kRuns);
    benchmark::RegisterBenchmark("aggregate-small:library", LiveAggregateSmallLibrary)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(2000)
        ->Repetitions(kRuns);
}

} // namespace bench
