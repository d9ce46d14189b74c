// Variable: the base of every host value. A value carries its 32-bit type
// tag in the object (read without a virtual call), copies itself, writes its
// text form, converts to and from other kinds, has a truth value and takes
// part in one strict weak order over all values: by type tag first, payload
// second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "host/char_string.h"
#include "host/result.h"

namespace Hmi {

using VariableType = std::uint32_t;

// Type tags. Each is a multiple of 0x10000; for the scalar kinds the upper
// half is the kind's data type number (see DataTypes).
constexpr VariableType VT_BIT = 0x10000u;               // BitVar
constexpr VariableType VT_LONG = 0x50000u;              // LongVar, signed 64-bit
constexpr VariableType VT_USHORT = 0x70000u;            // UShortVar, unsigned 16-bit
constexpr VariableType VT_UINTEGER = 0x80000u;          // UIntegerVar, unsigned 32-bit
constexpr VariableType VT_ULONG = 0x90000u;             // ULongVar, unsigned 64-bit
constexpr VariableType VT_REAL = 0xA0000u;              // RealVar, single-precision float
constexpr VariableType VT_FLOAT = 0xB0000u;             // FloatVar, double
constexpr VariableType VT_TIME = 0xD0000u;              // TimeVar
constexpr VariableType VT_TEXT = 0xE0000u;              // TextVar
constexpr VariableType VT_CHAR = 0xF0000u;              // CharVar, one character
constexpr VariableType VT_LANG_TEXT = 0x100000u;        // LangTextVar, multilingual text
constexpr VariableType VT_UUID = 0x160000u;             // UuidVar
constexpr VariableType VT_OSMAR_IDENTIFIER = 0x1A0000u; // OsmarIdentifierVar
constexpr VariableType VT_REC = 0x1E0000u;              // RecVar
constexpr VariableType VT_ANY_TYPE = 0x810000u;         // AnyTypeVar
constexpr VariableType VT_DYN = 0x820000u;              // DynVar
constexpr VariableType VT_MAPPING = 0x830000u;          // MappingVar

// Result of a conversion that the value model refuses.
constexpr Result RESULT_CONVERSION_REFUSED = RESULT_FAIL;

class AnyTypeVar;

// Alignment of the buffers in which values are placed (AnyTypeVar).
constexpr std::size_t kValueAlignment = alignof(void*);

class Variable {
public:
    virtual ~Variable() = default;

    VariableType type() const noexcept { return m_type; }
    template <class T> bool is() const noexcept { return m_type == T::kType; }
    // The value as T when its tag is T's, else null.
    template <class T> T* as() noexcept { return is<T>() ? static_cast<T*>(this) : nullptr; }
    template <class T> T const* as() const noexcept {
        return is<T>() ? static_cast<T const*>(this) : nullptr;
    }

    // A new heap copy owned by the caller.
    virtual Variable* clone() const = 0;
    // A copy placed in buffer when it fits (size bytes, aligned to
    // kValueAlignment), else on the heap; the caller tells the two apart by
    // address.
    virtual Variable* cloneInto(void* buffer, std::size_t size) const = 0;
    // Moves this value into buffer, which must be able to hold it (only used
    // for values that already live in such a buffer).
    virtual Variable* moveInto(void* buffer) noexcept = 0;
    virtual std::size_t objectSize() const noexcept = 0;

    // Readable text for traces, messages and text conversion.
    virtual CharString toString() const = 0;
    // Appends the value's trace form to out.
    virtual void traceParameterOut(std::string& out) const;
    // Truth: booleans as they are, numbers when not 0, texts when they read
    // as true or as a number that is not 0; everything else false.
    virtual bool isTrue() const;
    // Consistent with ==.
    virtual std::size_t hash() const noexcept = 0;

    // Sets this value from source converted to this value's kind (an
    // AnyTypeVar source is unwrapped). On refusal this value is unchanged.
    Result convertFrom(Variable const& source);
    // A new value of kind target made from this one, stored in out.
    Result convert(VariableType target, AnyTypeVar& out) const;
    // True iff convert to target would succeed for this value.
    bool isConvertPossible(VariableType target) const;

    // Strict weak order over all values: -1, 0 or 1.
    int compare(Variable const& other) const;
    bool operator==(Variable const& other) const {
        return m_type == other.m_type && equalsSameType(other);
    }
    bool operator!=(Variable const& other) const { return !(*this == other); }
    bool operator<(Variable const& other) const { return compare(other) < 0; }
    bool operator>(Variable const& other) const { return compare(other) > 0; }
    bool operator<=(Variable const& other) const { return compare(other) <= 0; }
    bool operator>=(Variable const& other) const { return compare(other) >= 0; }

    // A new default value of a kind (0, false, empty text, the current time
    // for TimeVar, ...); null for a tag that names no kind.
    static Variable* create(VariableType type);
    // The same, placed in buffer when it fits (see cloneInto).
    static Variable* createInto(VariableType type, void* buffer, std::size_t size);

protected:
    explicit Variable(VariableType type) noexcept : m_type(type) {}
    Variable(Variable const&) = default;
    Variable& operator=(Variable const&) = default;

    // other has this value's tag.
    virtual bool equalsSameType(Variable const& other) const = 0;
    virtual int compareSameType(Variable const& other) const = 0;

private:
    VariableType m_type;
};

// Base of every concrete kind: fixes the tag and supplies the copy
// operations.
template <class Derived, VariableType Tag> class VariableOf : public Variable {
public:
    static constexpr VariableType kType = Tag;

    Variable* clone() const override { return new Derived(self()); }
    Variable* cloneInto(void* buffer, std::size_t size) const override {
        if (sizeof(Derived) <= size && alignof(Derived) <= kValueAlignment)
            return ::new (buffer) Derived(self());
        return new Derived(self());
    }
    Variable* moveInto(void* buffer) noexcept override {
        static_assert(std::is_nothrow_move_constructible_v<Derived>);
        return ::new (buffer) Derived(std::move(static_cast<Derived&>(*this)));
    }
    std::size_t objectSize() const noexcept override { return sizeof(Derived); }

protected:
    VariableOf() noexcept : Variable(Tag) {}
    VariableOf(VariableOf const&) = default;
    VariableOf& operator=(VariableOf const&) = default;

    static Derived const& other(Variable const& v) noexcept {
        return static_cast<Derived const&>(v);
    }

private:
    Derived const& self() const noexcept { return static_cast<Derived const&>(*this); }
};

// Three-way helper for payload comparisons.
template <class T> constexpr int threeWay(T const& a, T const& b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace Hmi
