// The plug-in's two exported entry points; nothing else leaves the library.
#include "assembly/class_factory.h"
#include "assembly/export.h"

QF_EXPORT Hmi::Result Create(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                             Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                             Hmi::IHmiUnknown** out) {
    return Hmi::QF::ClassFactory::Create(classId, instanceName, creatorName, registry, out);
}

QF_EXPORT std::int32_t CanUnloadAssembly() {
    return Hmi::QF::ClassFactory::CanUnload();
}
