// IValueProvider: the callback through which a client of a compiled query
// supplies what the query cannot find itself: values of names that neither
// the row nor the value set resolves, custom functions, and value tuples for
// selections from the provider. No interface id is checked for it.
#pragma once

#include "host/component.h"
#include "host/result.h"

namespace Hmi {
class Variable;
class TextVar;
class AnyTypeVar;
class DynVar;
class MappingVar;
class BitVar;
} // namespace Hmi

namespace Hmi::QF {

class IValueProvider : public Hmi::IHmiUnknown {
public:
    // The value of name (alias is empty when the reference has none); leaving
    // value empty means the provider does not know the name.
    virtual Hmi::Result GetValue(Hmi::TextVar const& name, Hmi::TextVar const& alias,
                                 Hmi::AnyTypeVar& value) = 0;
    // Evaluates a function the language does not know; arguments is a copy.
    virtual Hmi::Result CallFunction(Hmi::TextVar const& functionName, Hmi::DynVar const& arguments,
                                     Hmi::AnyTypeVar& result) = 0;
    // Fills the preset keys of values with the next tuple; more tells whether
    // another tuple follows. request is passed through unchanged.
    virtual Hmi::Result GetNextValues(Hmi::Variable const* request, Hmi::MappingVar& values,
                                      Hmi::BitVar& more) = 0;
};

} // namespace Hmi::QF
