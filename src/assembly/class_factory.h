// The class factory of the plug-in: one row per component class, asked in
// the fixed order DataCache, QueryProcessor, QuerySelectComponent,
// QueryEngineComponent. A row serves its own class id only and answers
// 0x8020800f for any other.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/registry.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class ClassFactory {
public:
    ClassFactory() = delete;

    // Asks the rows in order; the first whose answer is not 0x8020800f
    // decides. 0x80000006 for a null out (out untouched), 0x8020800f when no
    // row serves the class id (out untouched).
    static Hmi::Result Create(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                              Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                              Hmi::IHmiUnknown** out) noexcept;

    // 1 while no component has been created successfully since load, else 0.
    static std::int32_t CanUnload() noexcept;
};

} // namespace Hmi::QF
