// The host's component runtime: creates components by class id. The host
// registers class factories (its own components) and loads plug-ins, whose
// exported Create becomes one more factory. Create asks the factories in the
// order they were added; the first whose answer is not 0x8020800f ("class not
// served here") decides.
//
// A plug-in exports, with C linkage, the functions named by
// PLUGIN_CREATE_SYMBOL (of type PluginCreateFunction) and, optionally,
// PLUGIN_CAN_UNLOAD_SYMBOL (PluginCanUnloadFunction).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/component.h"
#include "host/result.h"

namespace Hmi {

class Uuid;
class UuidVar;
class CharString;
class TextVar;
class IHmiRegistry;

// The signature of a plug-in's exported Create and of every class factory:
// class id, instance name, creator's instance name, registry, out.
using PluginCreateFunction = Result (*)(Uuid const& classId, CharString const& instanceName,
                                        CharString const& creatorName, IHmiRegistry* registry,
                                        IHmiUnknown** out);
// A plug-in's CanUnloadAssembly: 1 when it may be unloaded, 0 when not.
using PluginCanUnloadFunction = std::int32_t (*)();

inline constexpr char const PLUGIN_CREATE_SYMBOL[] = "Create";
inline constexpr char const PLUGIN_CAN_UNLOAD_SYMBOL[] = "CanUnloadAssembly";

// A class factory; gives 0x8020800f for a class id it does not serve.
using ComponentFactory =
    std::function<Result(Uuid const& classId, CharString const& instanceName,
                         CharString const& creatorName, IHmiRegistry* registry, IHmiUnknown** out)>;

// Identifies a registered factory or a loaded plug-in; 0 is no entry.
using FactoryId = std::uint32_t;

// Codes of the runtime itself.
constexpr Result RESULT_PLUGIN_LOAD_FAILED = 0x80208010u; // the library could not be loaded
constexpr Result RESULT_PLUGIN_NO_CREATE = 0x80208011u;   // the library exports no Create
constexpr Result RESULT_PLUGIN_IN_USE = 0x80208012u;      // CanUnloadAssembly answered 0
constexpr Result RESULT_UNKNOWN_FACTORY = 0x80208013u;    // no such factory or plug-in

class ComponentRuntime {
public:
    ComponentRuntime() = delete;

    // Makes a component: asks each factory in turn with the runtime's
    // registry. 0x80000006 for a null out, 0x8020800f when none serves the
    // class id; otherwise the deciding factory's code (out as it left it).
    static Result Create(UuidVar const& classId, TextVar const& instanceName,
                         TextVar const& creatorName, IHmiUnknown** out);

    // Adds a factory asked for every class id.
    static FactoryId RegisterFactory(ComponentFactory factory);
    // Adds a factory asked only for the given class id.
    static FactoryId RegisterClass(UuidVar const& classId, ComponentFactory factory);
    // Removes a factory added by RegisterFactory or RegisterClass.
    static Result Unregister(FactoryId id);

    // Loads a plug-in and adds its Create as a factory. Gives its id in id
    // and 0, or a failure code with a readable reason in error (if given).
    static Result LoadPlugin(std::string const& path, FactoryId* id, std::string* error = nullptr);
    // Unloads a plug-in. Unless force is set, a plug-in whose
    // CanUnloadAssembly answers 0 stays loaded (0x80208012). The library
    // itself is closed once no Create through it is still running.
    static Result UnloadPlugin(FactoryId id, bool force = false);
    // Removes every factory and unloads every plug-in whose CanUnloadAssembly
    // allows it (all of them when force is set); gives the number left loaded.
    static std::uint32_t UnloadAll(bool force = false);

    // The registry handed to every factory (one reference held); null allowed.
    static void SetRegistry(IHmiRegistry* registry);
    // The current registry with one added reference for the caller, or null.
    static CHmiQIPtr<IHmiRegistry> GetRegistry();
};

} // namespace Hmi
