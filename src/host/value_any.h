// AnyTypeVar: a holder that owns at most one value; an empty holder is NULL.
// Small values are kept inside the holder itself, so holding a number or a
// short text needs no heap. Copy and move keep the value.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "host/variable.h"

namespace Hmi {

class AnyTypeVar final : public VariableOf<AnyTypeVar, VT_ANY_TYPE> {
public:
    // Values up to this size live inside the holder.
    static constexpr std::size_t kInlineSize = 48;

    AnyTypeVar() noexcept = default;
    // Takes ownership of a heap value (null gives an empty holder).
    explicit AnyTypeVar(Variable* value) noexcept : m_value(value) {}
    // Holds a copy of value.
    explicit AnyTypeVar(Variable const& value) { m_value = value.cloneInto(m_buffer, kInlineSize); }
    AnyTypeVar(AnyTypeVar const& other);
    AnyTypeVar(AnyTypeVar&& other) noexcept;
    ~AnyTypeVar() override { reset(); }
    AnyTypeVar& operator=(AnyTypeVar const& other);
    AnyTypeVar& operator=(AnyTypeVar&& other) noexcept;

    bool isEmpty() const noexcept { return m_value == nullptr; }
    bool isNull() const noexcept { return m_value == nullptr; }
    explicit operator bool() const noexcept { return m_value != nullptr; }
    // The held value, or null.
    Variable* get() noexcept { return m_value; }
    Variable const* get() const noexcept { return m_value; }
    Variable* operator->() noexcept { return m_value; }
    Variable const* operator->() const noexcept { return m_value; }
    Variable& operator*() noexcept { return *m_value; }
    Variable const& operator*() const noexcept { return *m_value; }
    // The held value when its tag is T's, else null.
    template <class T> T* getAs() noexcept { return m_value ? m_value->as<T>() : nullptr; }
    template <class T> T const* getAs() const noexcept {
        return m_value ? m_value->as<T>() : nullptr;
    }
    // The tag of the held value, 0 when empty.
    VariableType heldType() const noexcept { return m_value ? m_value->type() : 0; }

    // Empties the holder. Inline for the empty holder, the common case of
    // temporaries on evaluation paths.
    void reset() noexcept {
        if (m_value)
            destroyHeld();
    }
    // Takes ownership of a heap value (null empties).
    void reset(Variable* value) noexcept;
    // Holds a copy of value (value may be the held value itself).
    void assign(Variable const& value);
    // Holds a new T made in place from args.
    template <class T, class... Args> T& emplace(Args&&... args) {
        reset();
        T* made;
        if constexpr (sizeof(T) <= kInlineSize && alignof(T) <= kValueAlignment)
            made = ::new (static_cast<void*>(m_buffer)) T(std::forward<Args>(args)...);
        else
            made = new T(std::forward<Args>(args)...);
        m_value = made;
        return *made;
    }
    // Holds a new default value of a kind; false (empty) for an unknown tag.
    bool emplaceDefault(VariableType type);
    // Gives up the value as a heap object owned by the caller (null when
    // empty); the holder is empty afterwards.
    Variable* release();

    // The held value's text, "NULL" when empty.
    CharString toString() const override;
    void traceParameterOut(std::string& out) const override;
    // The held value's truth; false when empty.
    bool isTrue() const override { return m_value != nullptr && m_value->isTrue(); }
    std::size_t hash() const noexcept override {
        return m_value ? m_value->hash() * 31u + VT_ANY_TYPE : VT_ANY_TYPE;
    }

private:
    // Destroys the held value and empties the holder; m_value is not null.
    void destroyHeld() noexcept;

protected:
    // Empty holders are equal and sort before full ones; full ones compare
    // their values.
    bool equalsSameType(Variable const& o) const override;
    int compareSameType(Variable const& o) const override;

private:
    bool isInline() const noexcept {
        return static_cast<void const*>(m_value) == static_cast<void const*>(m_buffer);
    }

    Variable* m_value = nullptr;
    alignas(kValueAlignment) unsigned char m_buffer[kInlineSize];
};

// The value inside any number of nested holders: value itself when it is no
// holder, null for null or an empty holder.
inline Variable const* unwrapAny(Variable const* value) noexcept {
    while (value != nullptr && value->is<AnyTypeVar>()) {
        value = static_cast<AnyTypeVar const*>(value)->get();
    }
    return value;
}

} // namespace Hmi
