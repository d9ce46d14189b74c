// AnyTypeVar: ownership of the held value, inside the holder or on the heap.
#include "host/value_any.h"

namespace Hmi {

AnyTypeVar::AnyTypeVar(AnyTypeVar const& other) : VariableOf(other) {
    if (other.m_value)
        m_value = other.m_value->cloneInto(m_buffer, kInlineSize);
}

AnyTypeVar::AnyTypeVar(AnyTypeVar&& other) noexcept : VariableOf(other) {
    if (!other.m_value)
        return;
    if (other.isInline()) {
        m_value = other.m_value->moveInto(m_buffer);
        other.reset();
    } else {
        m_value = other.m_value;
        other.m_value = nullptr;
    }
}

AnyTypeVar& AnyTypeVar::operator=(AnyTypeVar const& other) {
    if (this != &other) {
        if (other.m_value)
            assign(*other.m_value);
        else
            reset();
    }
    return *this;
}

AnyTypeVar& AnyTypeVar::operator=(AnyTypeVar&& other) noexcept {
    if (this == &other)
        return *this;
    reset();
    if (!other.m_value)
        return *this;
    if (other.isInline()) {
        m_value = other.m_value->moveInto(m_buffer);
        other.reset();
    } else {
        m_value = other.m_value;
        other.m_value = nullptr;
    }
    return *this;
}

void AnyTypeVar::destroyHeld() noexcept {
    if (isInline())
        m_value->~Variable();
    else
        delete m_value;
    m_value = nullptr;
}

void AnyTypeVar::reset(Variable* value) noexcept {
    if (value == m_value)
        return;
    reset();
    m_value = value;
}

void AnyTypeVar::assign(Variable const& value) {
    if (&value == m_value)
        return;
    // value may live inside the held value (a holder held by this one): copy
    // it out before the held value goes.
    if (m_value && isInline()) {
        AnyTypeVar copy(value);
        *this = std::move(copy);
        return;
    }
    // The buffer is free (the held value is on the heap or there is none):
    // copy into it first, so that a copy that throws leaves the holder as
    // it was and loses nothing.
    Variable* const old = m_value;
    m_value = value.cloneInto(m_buffer, kInlineSize);
    delete old;
}

bool AnyTypeVar::emplaceDefault(VariableType type) {
    reset();
    m_value = Variable::createInto(type, m_buffer, kInlineSize);
    return m_value != nullptr;
}

Variable* AnyTypeVar::release() {
    if (!m_value)
        return nullptr;
    if (!isInline()) {
        Variable* v = m_value;
        m_value = nullptr;
        return v;
    }
    Variable* v = m_value->clone();
    reset();
    return v;
}

CharString AnyTypeVar::toString() const {
    return m_value ? m_value->toString() : CharString("NULL");
}

void AnyTypeVar::traceParameterOut(std::string& out) const {
    if (m_value)
        m_value->traceParameterOut(out);
    else
        out.append("NULL");
}

bool AnyTypeVar::equalsSameType(Variable const& o) const {
    Variable const* b = other(o).m_value;
    if (!m_value || !b)
        return !m_value && !b;
    return *m_value == *b;
}

int AnyTypeVar::compareSameType(Variable const& o) const {
    Variable const* b = other(o).m_value;
    if (!m_value || !b)
        return m_value ? 1 : (b ? -1 : 0);
    return m_value->compare(*b);
}

} // namespace Hmi
