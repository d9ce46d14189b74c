// A tiny host of the installed QueryFilter package: it loads the plug-in,
// creates a QueryEngineComponent by class id and evaluates one filter on two
// value sets.
#include <cstdio>

#include "host/component.h"
#include "host/runtime.h"
#include "host/values.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"

int main(int argc, char** argv) {
    char const* plugin = argc > 1 ? argv[1] : QF_PLUGIN;
    std::string error;
    Hmi::FactoryId id = 0;
    if (Hmi::failed(Hmi::ComponentRuntime::LoadPlugin(plugin, &id, &error))) {
        std::fprintf(stderr, "cannot load %s: %s\n", plugin, error.c_str());
        return 1;
    }
    int status = 1;
    {
        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> component;
        Hmi::ComponentRuntime::Create(Hmi::QF::CLSID_QueryEngineComponent, Hmi::TextVar("engine"),
                                      Hmi::TextVar("tiny_host"), &component);
        Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> engine(component, Hmi::QF::IID_IQueryEngine);
        if (engine != nullptr) {
            Hmi::MappingVar five, zero;
            five.setAt(Hmi::TextVar("a"), Hmi::LongVar(5));
            zero.setAt(Hmi::TextVar("a"), Hmi::LongVar(0));
            Hmi::Result const yes = engine->EvaluateFilter(Hmi::TextVar("a > 1"), five);
            Hmi::Result const no = engine->EvaluateFilter(Hmi::TextVar("a > 1"), zero);
            std::printf("a > 1: %s for a=5, %s for a=0\n", yes == 0 ? "true" : "not true",
                        no == 0x803C9066u ? "false" : "not false");
            status = yes == 0 && no == 0x803C9066u ? 0 : 1;
        }
    }
    // Stays loaded while CanUnloadAssembly says no; the process exit unloads it.
    Hmi::ComponentRuntime::UnloadPlugin(id, false);
    return status;
}
