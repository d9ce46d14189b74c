// TraceParameterStream: the text of a call's or an object's dump, items
// separated by ", " and objects in braces. (The items that know the value
// model are in trace_values.cpp.)
#include "host/trace.h"

#include <cstdio>
#include <cstdlib>

#include "host/component.h"

namespace Hmi {

namespace {
// Deeper nesting is cut off, so a dump that refers back to itself ends.
constexpr std::size_t kMaxObjectDepth = 16;
} // namespace

// m_itemCounts is a stack with one item count per open object. Its bottom entry, for the outermost
// level, must always be there because BeginItem uses back().
TraceParameterStream::TraceParameterStream(std::uint32_t verbosity)
    : m_verbosity(verbosity), m_itemCounts{0} {}

TraceParameterStream::~TraceParameterStream() = default;

TraceParameterStream& TraceParameterStream::BeginItem() {
    // The separator is written ahead of every item but the first on its level, so no trailing one
    // ever has to be removed.
    if (m_itemCounts.back() > 0) {
        m_text += ", ";
    }
    ++m_itemCounts.back();
    return *this;
}

TraceParameterStream& TraceParameterStream::BeginItem(char const* name) {
    BeginItem();
    *this << name;
    return NameValueSeparator();
}

TraceParameterStream& TraceParameterStream::NameValueSeparator() {
    m_text += " = ";
    return *this;
}

// Writes nothing, because the next BeginItem supplies the separator.
TraceParameterStream& TraceParameterStream::EndItem() {
    return *this;
}

void TraceParameterStream::clear() {
    m_text.clear();
    // Back to a single level with no items, so the next item starts without a comma. The verbosity
    // stays.
    m_itemCounts.assign(1, 0);
}

TraceParameterStream& TraceParameterStream::operator<<(char const* text) {
    // A null text adds nothing, whereas a null object is written as NULL.
    if (text != nullptr) {
        m_text += text;
    }
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::string const& text) {
    m_text += text;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::string_view text) {
    m_text += text;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(char c) {
    m_text += c;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(bool value) {
    m_text += value ? "true" : "false";
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(int value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(long long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(unsigned value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(unsigned long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(unsigned long long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(double value) {
    // The shortest form that reads back to the same double.
    char buffer[40];
    // Tries rising precision until the text reads back equal: 0.25 fails at one digit and stops at
    // two. Seventeen digits suffice for any finite double. NaN never compares equal, so it runs
    // through all rounds and keeps the last text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    m_text += buffer;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(void const* pointer) {
    char buffer[32];
    // Widened to unsigned long long to match %llx on every platform; a null pointer gives "0x0".
    std::snprintf(buffer, sizeof buffer, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    m_text += buffer;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(ITraceable* object) {
    if (object == nullptr) {
        m_text += "NULL";
        return *this;
    }
    // The stack holds the outermost level plus one entry per open object. At 16 open objects its
    // size is 17, so the seventeenth nested object becomes "{...}".
    if (m_itemCounts.size() > kMaxObjectDepth) {
        m_text += "{...}";
        return *this;
    }
    m_text += '{';
    // The object counts its own items, so its first gets no comma and the outer count resumes
    // after the pop: "a = {x = 1, y = 2}, b = 3".
    m_itemCounts.push_back(0);
    object->TraceOut(*this);
    m_itemCounts.pop_back();
    m_text += '}';
    return *this;
}

// Dumps an object's content if it offers ITraceable and otherwise only its address.
TraceParameterStream& TraceParameterStream::writeObject(IHmiUnknown* object) {
    if (object == nullptr) {
        m_text += "NULL";
        return *this;
    }
    ITraceable* traceable = nullptr;
    if (!failed(queryInterface(object, IID_ITraceable, &traceable)) && traceable != nullptr) {
        *this << traceable;
        // Gives back the reference that the successful query obtained, once the dump is done.
        traceable->Release();
        return *this;
    }
    return *this << static_cast<void const*>(object);
}

} // namespace Hmi
