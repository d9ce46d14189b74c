// The component runtime: an ordered table of class factories (the host's own
// and the Create of each loaded plug-in). Create walks a snapshot of the
// table without holding its lock, because a component's OnCreate may itself
// create components (a data cache creates its data source).
#include "host/runtime.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/registry.h"
#include "host/values.h"

namespace Hmi {

namespace {

// A loaded library; closed when the last entry or running Create that uses
// it lets go.
struct Plugin {
    // Stays null when dlopen fails, so the destructor then has nothing to close. The two function
    // pointers below point into this library and are valid only while it is open.
    void* library = nullptr;
    PluginCreateFunction create = nullptr;
    PluginCanUnloadFunction canUnload = nullptr;
    std::string path;
    ~Plugin() {
        if (library != nullptr) {
            dlclose(library);
        }
    }
};

// Not changed any more once addEntry has put it in the table, so Create can read it without the
// lock. Its shared plugin pointer keeps the library open as long as a table or a snapshot holds
// the entry.
struct Entry {
    FactoryId id = 0;
    std::optional<UuidVar> classId; // set: asked for this class id only
    ComponentFactory factory;
    std::shared_ptr<Plugin> plugin; // set for a plug-in's Create
};

// The mutex guards entries, nextId and registry. It is not recursive, so code running under it
// must not call back into ComponentRuntime.
struct RuntimeState {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry const>> entries;
    FactoryId nextId = 1;
    CHmiQIPtr<IHmiRegistry> registry;
};

// Never destroyed: plug-ins stay loaded until the host unloads them, also
// while the process exits.
RuntimeState& state() {
    static RuntimeState* const s = new RuntimeState;
    return *s;
}

FactoryId addEntry(std::shared_ptr<Entry> entry) {
    RuntimeState& st = state();
    std::lock_guard lock(st.mutex);
    // The id is set before the entry becomes visible in the table. Counting starts at 1, which
    // keeps 0 free for "no entry", and removing an entry does not make its id available again.
    entry->id = st.nextId++;
    FactoryId const id = entry->id;
    st.entries.push_back(std::move(entry));
    return id;
}

// A plug-in without the optional export may be unloaded at once. Both callers hold the runtime's
// mutex, so the plug-in's function must not call the runtime.
bool mayUnload(Plugin const& plugin) {
    return plugin.canUnload == nullptr || plugin.canUnload() != 0;
}

} // namespace

Result ComponentRuntime::Create(UuidVar const& classId, TextVar const& instanceName,
                                TextVar const& creatorName, IHmiUnknown** out) {
    if (out == nullptr) {
        return RESULT_NULL_POINTER;
    }
    // The copied pointers keep the entries and their libraries alive during the calls below. A
    // factory removed meanwhile by another thread is therefore still asked in this run.
    std::vector<std::shared_ptr<Entry const>> entries;
    CHmiQIPtr<IHmiRegistry> registry;
    try {
        RuntimeState& st = state();
        std::lock_guard lock(st.mutex);
        entries = st.entries;
        registry = st.registry;
    } catch (...) {
        return RESULT_FAIL;
    }
    for (auto const& entry : entries) {
        if (entry->classId && !(*entry->classId == classId)) {
            continue;
        }
        Result r = RESULT_CLASS_NOT_SERVED;
        try {
            r = entry->factory(classId.value(), instanceName.value(), creatorName.value(),
                               registry.get(), out);
        } catch (...) {
            // An exception counts as this factory's answer: RESULT_FAIL differs from
            // RESULT_CLASS_NOT_SERVED, so the search ends here.
            r = RESULT_FAIL;
        }
        // A failure code also decides. If the first factory answers RESULT_FAIL, a second one that
        // could serve the class is not asked.
        if (r != RESULT_CLASS_NOT_SERVED) {
            return r;
        }
    }
    return RESULT_CLASS_NOT_SERVED;
}

FactoryId ComponentRuntime::RegisterFactory(ComponentFactory factory) {
    // Calling an empty std::function would throw in Create, so it is refused here with the id that
    // stands for no entry.
    if (!factory) {
        return 0;
    }
    auto entry = std::make_shared<Entry>();
    entry->factory = std::move(factory);
    return addEntry(std::move(entry));
}

FactoryId ComponentRuntime::RegisterClass(UuidVar const& classId, ComponentFactory factory) {
    if (!factory) {
        return 0;
    }
    auto entry = std::make_shared<Entry>();
    entry->classId = classId;
    entry->factory = std::move(factory);
    return addEntry(std::move(entry));
}

Result ComponentRuntime::Unregister(FactoryId id) {
    std::shared_ptr<Entry const> removed; // released after the lock
    RuntimeState& st = state();
    std::lock_guard lock(st.mutex);
    for (auto it = st.entries.begin(); it != st.entries.end(); ++it) {
        // A plug-in's id is not accepted here; it has to go through UnloadPlugin, which asks the
        // plug-in first.
        if ((*it)->id == id && !(*it)->plugin) {
            // This copy keeps erase from dropping the table's last reference under the lock.
            // Locals are destroyed in reverse order, so the mutex is free before the factory and
            // whatever it captured are destroyed.
            removed = *it;
            st.entries.erase(it);
            return RESULT_OK;
        }
    }
    return RESULT_UNKNOWN_FACTORY;
}

Result ComponentRuntime::LoadPlugin(std::string const& path, FactoryId* id, std::string* error) {
    auto fail = [error](Result code, std::string const& why) {
        if (error != nullptr) {
            *error = why;
        }
        return code;
    };
    if (id != nullptr) {
        *id = 0;
    }
    auto plugin = std::make_shared<Plugin>();
    plugin->path = path;
    // RTLD_NOW makes an unresolved symbol fail here instead of during a later call. RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded later, which matters as
    // each plug-in exports the same names.
    plugin->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->library == nullptr) {
        char const* why = dlerror();
        return fail(RESULT_PLUGIN_LOAD_FAILED, why != nullptr ? why : "cannot load " + path);
    }
    plugin->create =
        reinterpret_cast<PluginCreateFunction>(dlsym(plugin->library, PLUGIN_CREATE_SYMBOL));
    if (plugin->create == nullptr) {
        // On this return the local plugin is the only owner, so its destructor closes the library
        // again.
        return fail(RESULT_PLUGIN_NO_CREATE, path + " exports no " + PLUGIN_CREATE_SYMBOL);
    }
    plugin->canUnload =
        reinterpret_cast<PluginCanUnloadFunction>(dlsym(plugin->library, PLUGIN_CAN_UNLOAD_SYMBOL));

    auto entry = std::make_shared<Entry>();
    PluginCreateFunction const create = plugin->create;
    // Captures just the function pointer, which does not keep the library open; entry->plugin does
    // that.
    entry->factory = [create](Uuid const& classId, CharString const& instanceName,
                              CharString const& creatorName, IHmiRegistry* registry,
                              IHmiUnknown** out) {
        return create(classId, instanceName, creatorName, registry, out);
    };
    entry->plugin = std::move(plugin);
    FactoryId const made = addEntry(std::move(entry));
    if (id != nullptr) {
        *id = made;
    }
    return RESULT_OK;
}

Result ComponentRuntime::UnloadPlugin(FactoryId id, bool force) {
    std::shared_ptr<Entry const> removed; // the library closes after the lock
    RuntimeState& st = state();
    std::lock_guard lock(st.mutex);
    for (auto it = st.entries.begin(); it != st.entries.end(); ++it) {
        if ((*it)->id == id && (*it)->plugin) {
            if (!force && !mayUnload(*(*it)->plugin)) {
                return RESULT_PLUGIN_IN_USE;
            }
            removed = *it;
            // If a Create still holds this entry in its snapshot, the library closes when that
            // call lets go, not here.
            st.entries.erase(it);
            return RESULT_OK;
        }
    }
    return RESULT_UNKNOWN_FACTORY;
}

std::uint32_t ComponentRuntime::UnloadAll(bool force) {
    std::vector<std::shared_ptr<Entry const>> removed;
    RuntimeState& st = state();
    std::lock_guard lock(st.mutex);
    std::vector<std::shared_ptr<Entry const>> kept;
    for (auto& entry : st.entries) {
        // Entries without a plug-in fail the first test and are removed whatever force says.
        if (entry->plugin && !force && !mayUnload(*entry->plugin)) {
            kept.push_back(entry);
        } else {
            // Copied rather than moved, so replacing st.entries below destroys no entry under the
            // lock; removed was declared before the guard and is released after it.
            removed.push_back(entry);
        }
    }
    st.entries = std::move(kept);
    // Only plug-ins can be in kept, so the table size is the number left loaded.
    return static_cast<std::uint32_t>(st.entries.size());
}

void ComponentRuntime::SetRegistry(IHmiRegistry* registry) {
    CHmiQIPtr<IHmiRegistry> next(registry);
    RuntimeState& st = state();
    std::lock_guard lock(st.mutex);
    // Swap leaves the previous registry in next, which is declared before the guard, so its
    // release runs after the mutex is free.
    st.registry.Swap(next);
}

CHmiQIPtr<IHmiRegistry> ComponentRuntime::GetRegistry() {
    RuntimeState& st = state();
    std::lock_guard lock(st.mutex);
    // The returned holder is made before the guard unlocks, so a concurrent SetRegistry cannot
    // release the registry first.
    return st.registry;
}

} // namespace Hmi
