// The test host's view of the plug-in: the library opened with dlopen and
// its two entry points, resolved by name and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "host/runtime.h"

namespace qf_test {

class PluginLoader {
public:
    // Opens the plug-in built by this tree.
    PluginLoader();
    ~PluginLoader();
    PluginLoader(PluginLoader const&) = delete;
    PluginLoader& operator=(PluginLoader const&) = delete;

    bool loaded() const { return m_create != nullptr && m_canUnload != nullptr; }
    // Why loading failed, empty when it did not.
    std::string const& error() const { return m_error; }

    Hmi::Result create(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                       Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                       Hmi::IHmiUnknown** out) const {
        return m_create(classId, instanceName, creatorName, registry, out);
    }
    std::int32_t canUnload() const { return m_canUnload(); }

    // Closes the library; the entry points are gone afterwards.
    void close();

    static char const* path() { return QF_PLUGIN_PATH; }

private:
    void* m_handle = nullptr;
    Hmi::PluginCreateFunction m_create = nullptr;
    Hmi::PluginCanUnloadFunction m_canUnload = nullptr;
    std::string m_error;
};

} // namespace qf_test
