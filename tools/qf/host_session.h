// One run of qf as a host: loads the plug-in through the host layer's
// component runtime, registers the tool's CSV data source class, fills the
// in-memory registry so that each DataCache finds its data source, sets up
// the trace channels (errors are always collected; what --trace asks for is
// also written to standard error) and creates components by class id.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "csv_data_source.h"
#include "data_file.h"
#include "host/component.h"
#include "host/registry.h"
#include "host/runtime.h"
#include "host/trace.h"

namespace qf {

// The plug-in next to the tool: <dir of qf>/../lib/libqueryfilter.so, or the
// install's library folder when qf runs from an installed tree.
std::string defaultPluginPath();

// Checks --trace settings against the live channels and their flags; false
// with a message that lists them all.
bool checkTraceSettings(std::vector<TraceSetting> const& traces, std::string& error);

class HostSession {
public:
    HostSession() = default;
    ~HostSession();
    HostSession(HostSession const&) = delete;
    HostSession& operator=(HostSession const&) = delete;

    // Loads the plug-in (empty path: the default) and applies the trace
    // settings; false with a reason in error.
    bool start(std::string const& pluginPath, std::vector<TraceSetting> const& traces,
               std::string& error);

    // Makes a component by class id with the given instance name.
    Hmi::Result create(Hmi::UuidVar const& classId, std::string const& instanceName,
                       Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& out);

    // The error messages (level 2) that components wrote since the last call.
    std::vector<std::string> takeErrors();
    // While muted, trace messages are neither collected nor written.
    void setMuted(bool muted) { m_muted = muted; }

    // A DataCache fed by a CSV data source with this table: created through
    // the registry, activated, and waited for until its rows are in.
    struct Cache {
        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> component;
        std::shared_ptr<DataFeed> feed;
    };
    // A streamed table's reading counts its rows and bytes into counters.
    Hmi::Result openCache(std::shared_ptr<DataTable const> table, Cache& cache, std::string& error,
                          LoadCounters* counters = nullptr);
    // openCache for a command that ends on failure: writes "qf: <why>" to
    // standard error and closes what was opened; true when the cache is open.
    bool openCacheOrReport(std::shared_ptr<DataTable const> table, Cache& cache);
    // Deactivates the cache (its consumers detach, its source stops).
    void closeCache(Cache& cache);

private:
    void onTrace(Hmi::TraceMessage const& message);

    Hmi::FactoryId m_plugin = 0;
    Hmi::FactoryId m_sourceClass = 0;
    Hmi::CHmiQIPtr<Hmi::HmiRegistry> m_registry;
    std::vector<TraceSetting> m_userTraces;
    bool m_sinkInstalled = false;
    std::atomic<bool> m_muted{false};
    std::mutex m_mutex; // guards m_errors and m_feeds
    std::vector<std::string> m_errors;
    std::map<std::string, std::shared_ptr<DataFeed>> m_feeds; // by data source instance name
    unsigned m_cacheCount = 0;
};

} // namespace qf
