// The parts of tracing that know the value model: text parameters from host
// strings and values written into a parameter stream.
#include "host/trace.h"

#include "host/values.h"

namespace Hmi {

TraceArg::TraceArg(CharString const& text) noexcept
    : m_kind(TRACE_PARAM_TEXT), m_text(text.c_str()) {}

TraceArg::TraceArg(TextVar const& text) noexcept : m_kind(TRACE_PARAM_TEXT), m_text(text.c_str()) {}

TraceParameterStream& TraceParameterStream::operator<<(CharString const& text) {
    m_text.append(text.c_str(), text.size());
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(Variable const& value) {
    value.traceParameterOut(m_text);
    return *this;
}

} // namespace Hmi
