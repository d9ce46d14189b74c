// Variable: the parts of the value base that are common to every kind: order
// across kinds, default trace form and truth, and the factory of default
// values by type tag.
#include "host/variable.h"

#include "host/values.h"

namespace Hmi {

void Variable::traceParameterOut(std::string& out) const {
    out.append(toString().view());
}

bool Variable::isTrue() const {
    return false;
}

// Values of different kinds are ordered by tag alone, with no conversion: a LongVar of 5 sorts
// before a ULongVar of 3 because 0x50000 is below 0x90000.
int Variable::compare(Variable const& other) const {
    if (m_type != other.m_type)
        return m_type < other.m_type ? -1 : 1;
    // Reached only with equal tags, which compareSameType relies on: TimeVar, for one, casts its
    // argument unchecked.
    return compareSameType(other);
}

namespace {

template <class T> Variable* place(void* buffer, std::size_t size) {
    // The alignment test compares T with the promised kValueAlignment, not with the buffer's real
    // address, so the caller must supply a buffer aligned that way. A value built here must be
    // destroyed in place, never deleted.
    if (buffer && sizeof(T) <= size && alignof(T) <= kValueAlignment)
        return ::new (buffer) T();
    return new T();
}

} // namespace

Variable* Variable::createInto(VariableType type, void* buffer, std::size_t size) {
    switch (type) {
    case VT_BIT:
        return place<BitVar>(buffer, size);
    case VT_LONG:
        return place<LongVar>(buffer, size);
    case VT_USHORT:
        return place<UShortVar>(buffer, size);
    case VT_UINTEGER:
        return place<UIntegerVar>(buffer, size);
    case VT_ULONG:
        return place<ULongVar>(buffer, size);
    case VT_REAL:
        return place<RealVar>(buffer, size);
    case VT_FLOAT:
        return place<FloatVar>(buffer, size);
    case VT_TIME:
        return place<TimeVar>(buffer, size);
    case VT_TEXT:
        return place<TextVar>(buffer, size);
    case VT_CHAR:
        return place<CharVar>(buffer, size);
    case VT_LANG_TEXT:
        return place<LangTextVar>(buffer, size);
    case VT_UUID:
        return place<UuidVar>(buffer, size);
    case VT_OSMAR_IDENTIFIER:
        return place<OsmarIdentifierVar>(buffer, size);
    case VT_REC:
        return place<RecVar>(buffer, size);
    case VT_ANY_TYPE:
        return place<AnyTypeVar>(buffer, size);
    case VT_DYN:
        return place<DynVar>(buffer, size);
    case VT_MAPPING:
        return place<MappingVar>(buffer, size);
    // An unknown tag constructs nothing and leaves buffer untouched.
    default:
        return nullptr;
    }
}

Variable* Variable::create(VariableType type) {
    // The null buffer makes place take its heap branch, so the caller owns the result and deletes
    // it.
    return createInto(type, nullptr, 0);
}

} // namespace Hmi
