// The numeric host values: BitVar (boolean), the integer kinds UShortVar,
// UIntegerVar, LongVar and ULongVar, and the floating kinds RealVar (single
// precision) and FloatVar (double). Each is the tag plus its payload; the
// payload is read and set inline through value() and setValue().
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "host/variable.h"

namespace Hmi {

// Text forms shared by the numeric kinds: decimal integers, and floats in the
// shortest form that reads back to the same value (2.5, 3, 1e+30, nan, inf).
CharString formatInteger(std::int64_t value);
CharString formatUnsigned(std::uint64_t value);
CharString formatDouble(double value);
CharString formatSingle(float value);

// Order of floats with NaN after every other value and equal to NaN.
template <class F> constexpr int compareFloats(F a, F b) noexcept {
    bool const an = a != a, bn = b != b;
    if (an || bn)
        return an == bn ? 0 : (an ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

template <class Derived, class T, VariableType Tag>
class NumericVar : public VariableOf<Derived, Tag> {
public:
    using ValueType = T;

    T value() const noexcept { return m_value; }
    void setValue(T value) noexcept { m_value = value; }

    CharString toString() const override {
        if constexpr (std::is_same_v<T, double>)
            return formatDouble(m_value);
        else if constexpr (std::is_same_v<T, float>)
            return formatSingle(m_value);
        else if constexpr (std::is_signed_v<T>)
            return formatInteger(m_value);
        else
            return formatUnsigned(m_value);
    }
    bool isTrue() const override { return m_value != 0; }
    std::size_t hash() const noexcept override {
        if constexpr (std::is_floating_point_v<T>)
            return std::hash<T>{}(m_value == 0 ? T(0) : m_value) ^ Tag; // -0 equals 0
        else
            return std::hash<T>{}(m_value) ^ Tag;
    }

protected:
    explicit NumericVar(T value) noexcept : m_value(value) {}

    bool equalsSameType(Variable const& o) const override {
        return m_value == this->other(o).m_value;
    }
    int compareSameType(Variable const& o) const override {
        if constexpr (std::is_floating_point_v<T>)
            return compareFloats(m_value, this->other(o).m_value);
        else
            return threeWay(m_value, this->other(o).m_value);
    }

    T m_value;
};

class BitVar final : public NumericVar<BitVar, bool, VT_BIT> {
public:
    explicit BitVar(bool value = false) noexcept : NumericVar(value) {}
    // "true" or "false".
    CharString toString() const override;
};

class UShortVar final : public NumericVar<UShortVar, std::uint16_t, VT_USHORT> {
public:
    explicit UShortVar(std::uint16_t value = 0) noexcept : NumericVar(value) {}
};

class UIntegerVar final : public NumericVar<UIntegerVar, std::uint32_t, VT_UINTEGER> {
public:
    explicit UIntegerVar(std::uint32_t value = 0) noexcept : NumericVar(value) {}
};

class LongVar final : public NumericVar<LongVar, std::int64_t, VT_LONG> {
public:
    explicit LongVar(std::int64_t value = 0) noexcept : NumericVar(value) {}
};

class ULongVar final : public NumericVar<ULongVar, std::uint64_t, VT_ULONG> {
public:
    explicit ULongVar(std::uint64_t value = 0) noexcept : NumericVar(value) {}
};

class RealVar final : public NumericVar<RealVar, float, VT_REAL> {
public:
    explicit RealVar(float value = 0.0f) noexcept : NumericVar(value) {}
};

class FloatVar final : public NumericVar<FloatVar, double, VT_FLOAT> {
public:
    explicit FloatVar(double value = 0.0) noexcept : NumericVar(value) {}
};

} // namespace Hmi
