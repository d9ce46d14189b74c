// Opens the plug-in with dlopen and resolves its entry points with dlsym.
#include "plugin_loader.h"

#include <dlfcn.h>

namespace qf_test {

PluginLoader::PluginLoader() {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded later.
    m_handle = dlopen(path(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        char const* reason = dlerror();
        m_error = reason != nullptr ? reason : "dlopen failed";
        return;
    }
    m_create =
        reinterpret_cast<Hmi::PluginCreateFunction>(dlsym(m_handle, Hmi::PLUGIN_CREATE_SYMBOL));
    m_canUnload = reinterpret_cast<Hmi::PluginCanUnloadFunction>(
        dlsym(m_handle, Hmi::PLUGIN_CAN_UNLOAD_SYMBOL));
    // The handle stays open on this path; the destructor gives it back through close().
    if (!loaded()) {
        m_error = "entry points not found";
    }
}

PluginLoader::~PluginLoader() {
    close();
}

// Can be called twice: the null handle makes the second call do nothing.
void PluginLoader::close() {
    m_create = nullptr;
    m_canUnload = nullptr;
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

} // namespace qf_test
