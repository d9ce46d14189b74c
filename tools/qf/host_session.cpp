// The host side of qf. Trace channels are set to at least level 2 so that
// every error a component reports reaches the command's "trace" list; a
// message is also written to standard error when the user's --trace setting
// for its channel asks for it.
#include "host_session.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "host/values.h"
#include "interfaces/ids.h"

namespace qf {

std::string defaultPluginPath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path dir = ec ? std::filesystem::current_path() : exe.parent_path();
    auto const built = (dir / ".." / "lib" / "libqueryfilter.so").lexically_normal();
#ifdef QF_INSTALL_LIBDIR
    // Installed under a multiarch library folder (lib/x86_64-linux-gnu).
    auto const installed =
        (dir / ".." / QF_INSTALL_LIBDIR / "libqueryfilter.so").lexically_normal();
    if (!std::filesystem::exists(built, ec) && std::filesystem::exists(installed, ec))
        return installed.string();
#endif
    return built.string();
}

bool checkTraceSettings(std::vector<TraceSetting> const& traces, std::string& error) {
    auto const channels = Hmi::TraceControl::channelInfo();
    auto known = [&](TraceSetting const& t, std::string const& flag) {
        for (auto const& c : channels)
            if ((t.channel == "*" || c.name == t.channel) &&
                (flag.empty() || std::find(c.flags.begin(), c.flags.end(), flag) != c.flags.end()))
                return true;
        return false;
    };
    for (auto const& t : traces) {
        if (!known(t, {}) && t.channel != "*")
            error = "unknown trace channel '" + t.channel + "'";
        for (auto const& f : t.flags)
            if (error.empty() && !known(t, f))
                error = "unknown flag '" + f + "' of the trace channel '" + t.channel + "'";
        if (error.empty())
            continue;
        error += "; the channels and their flags are:";
        for (auto const& c : channels) {
            error += " " + c.name + " (";
            for (std::size_t i = 0; i < c.flags.size(); ++i)
                error += (i ? ", " : "") + c.flags[i];
            error += ")";
        }
        return false;
    }
    return true;
}

HostSession::~HostSession() {
    m_registry = nullptr;
    Hmi::ComponentRuntime::SetRegistry(nullptr);
    if (m_sourceClass != 0)
        Hmi::ComponentRuntime::Unregister(m_sourceClass);
    // Every component is released by now. The plug-in stays loaded when its
    // CanUnloadAssembly says so (once it has made a component it does); the
    // process exit then unloads it.
    if (m_plugin != 0)
        Hmi::ComponentRuntime::UnloadPlugin(m_plugin, false);
    if (m_sinkInstalled)
        Hmi::TraceControl::setSink({});
}

bool HostSession::start(std::string const& pluginPath, std::vector<TraceSetting> const& traces,
                        std::string& error) {
    m_userTraces = traces;
    Hmi::TraceControl::configure("*", Hmi::TRACE_LEVEL_ERROR);
    for (auto const& t : traces)
        Hmi::TraceControl::configure(t.channel, std::max(t.level, Hmi::TRACE_LEVEL_ERROR), t.flags);
    Hmi::TraceControl::setSink([this](Hmi::TraceMessage const& m) { onTrace(m); });
    m_sinkInstalled = true;

    m_registry = Hmi::MakeHmiRegistry();
    Hmi::ComponentRuntime::SetRegistry(m_registry.get());

    std::string const path = pluginPath.empty() ? defaultPluginPath() : pluginPath;
    std::string reason;
    Hmi::Result r = Hmi::ComponentRuntime::LoadPlugin(path, &m_plugin, &reason);
    if (Hmi::failed(r)) {
        error = "cannot load the plug-in " + path + (reason.empty() ? "" : ": " + reason);
        m_plugin = 0;
        return false;
    }

    // One factory serves every CSV data source of this run; each instance
    // finds its table by its instance name.
    m_sourceClass = Hmi::ComponentRuntime::RegisterClass(
        CLSID_CsvDataSource,
        [this](Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
               Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
               Hmi::IHmiUnknown** out) -> Hmi::Result {
            std::shared_ptr<DataFeed> feed;
            try {
                std::lock_guard lock(m_mutex);
                auto it = m_feeds.find(instanceName.toStdString());
                if (it == m_feeds.end())
                    return Hmi::RESULT_FAIL;
                feed = it->second;
            } catch (...) {
                return Hmi::RESULT_FAIL;
            }
            return createCsvDataSource(classId, instanceName, creatorName, registry, out, feed);
        });
    return true;
}

Hmi::Result HostSession::create(Hmi::UuidVar const& classId, std::string const& instanceName,
                                Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& out) {
    return Hmi::ComponentRuntime::Create(classId, Hmi::TextVar(instanceName), Hmi::TextVar("qf"),
                                         &out);
}

std::vector<std::string> HostSession::takeErrors() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_errors, {});
}

void HostSession::onTrace(Hmi::TraceMessage const& message) {
    if (m_muted)
        return;
    bool const flagged = (message.levelAndFlags & ~0xFu) != 0;
    if (!flagged && message.level == Hmi::TRACE_LEVEL_ERROR) {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(message.text);
    }
    // As the host configures channels: the channel's own setting before "*",
    // and a later setting before an earlier one.
    TraceSetting const* setting = nullptr;
    for (auto const& t : m_userTraces)
        if (t.channel == message.channel ||
            (t.channel == "*" && (setting == nullptr || setting->channel == "*")))
            setting = &t;
    if (setting != nullptr && (flagged || message.level <= setting->level))
        std::cerr << Hmi::TraceControl::formatLine(message) << '\n';
}

bool HostSession::openCacheOrReport(std::shared_ptr<DataTable const> table, Cache& cache) {
    std::string error;
    if (Hmi::failed(openCache(std::move(table), cache, error))) {
        std::cerr << "qf: " << error << "\n";
        closeCache(cache);
        return false;
    }
    return true;
}

Hmi::Result HostSession::openCache(std::shared_ptr<DataTable const> table, Cache& cache,
                                   std::string& error, LoadCounters* counters) {
    unsigned const n = ++m_cacheCount;
    std::string const cacheName = "qf.cache." + std::to_string(n);
    std::string const sourceName = "qf.csv." + std::to_string(n);
    cache.feed = std::make_shared<DataFeed>(std::move(table));
    cache.feed->prepareAhead = m_userTraces.empty();
    cache.feed->counters = counters;
    {
        std::lock_guard lock(m_mutex);
        m_feeds[sourceName] = cache.feed;
    }
    // The data cache looks up its own instance name's references and
    // creates the one with the IDataSource id.
    m_registry->AddReference(Hmi::TextVar(cacheName), CLSID_CsvDataSource, Hmi::QF::IID_IDataSource,
                             Hmi::TextVar(sourceName));
    Hmi::Result r = create(Hmi::QF::CLSID_DataCache, cacheName, cache.component);
    if (Hmi::failed(r)) {
        error = "cannot create the DataCache";
        return r;
    }
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> component;
    r = component.QueryFrom(cache.component, Hmi::IID_IHmiComponent);
    if (!Hmi::failed(r))
        r = component->Activate(nullptr);
    if (Hmi::failed(r)) {
        error = "cannot activate the DataCache";
        return r;
    }
    r = cache.feed->waitLoaded();
    if (Hmi::failed(r)) {
        // A streamed data file's own error reads as a whole-file load's.
        error = cache.feed->isDataError()
                    ? cache.feed->failureText()
                    : "the DataCache refused the data (" + cache.feed->failureText() + ")";
        return r;
    }
    return Hmi::RESULT_OK;
}

void HostSession::closeCache(Cache& cache) {
    if (cache.component != nullptr) {
        Hmi::CHmiQIPtr<Hmi::IHmiComponent> component;
        if (!Hmi::failed(component.QueryFrom(cache.component, Hmi::IID_IHmiComponent)))
            component->Deactivate();
    }
    cache.component = nullptr;
    cache.feed.reset();
}

} // namespace qf
