// EvalValue: the evaluator's working value. It either borrows a value that
// outlives the evaluation (a prebuilt literal, a constant, a row's or a value
// set's entry) or owns one, kept in its own inline buffer whenever it fits
// (numbers, times, identifiers, short texts), so producing a value needs no
// heap and no call into the host library. Empty means NULL.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "host/values.h"

namespace Hmi::QF {

class EvalValue {
public:
    static constexpr std::size_t kInlineSize = 48;

    EvalValue() noexcept = default;
    ~EvalValue() { release(); }
    EvalValue(EvalValue const&) = delete;
    EvalValue& operator=(EvalValue const&) = delete;

    Hmi::Variable const* get() const noexcept { return m_ptr; }
    bool isNull() const noexcept { return m_ptr == nullptr; }
    Hmi::VariableType type() const noexcept { return m_ptr ? m_ptr->type() : 0; }
    template <class T> T const* as() const noexcept { return m_ptr ? m_ptr->as<T>() : nullptr; }
    Hmi::Variable const& operator*() const noexcept { return *m_ptr; }
    // True when the value lives in this holder.
    bool owns() const noexcept { return m_ptr != nullptr && m_ptr == m_owned; }

    void reset() noexcept {
        release();
        m_ptr = nullptr;
    }
    // Refers to a value that stays alive for the whole evaluation.
    void borrow(Hmi::Variable const* value) noexcept {
        if (value != m_owned) {
            release();
        }
        m_ptr = value;
    }
    // Owns a new T; args must not refer to the value held now.
    template <class T, class... Args> T& emplace(Args&&... args) {
        release();
        T* made;
        if constexpr (sizeof(T) <= kInlineSize && alignof(T) <= alignof(std::max_align_t)) {
            made = ::new (static_cast<void*>(m_buffer)) T(std::forward<Args>(args)...);
        } else {
            made = new T(std::forward<Args>(args)...);
            m_onHeap = true;
        }
        m_owned = made;
        m_ptr = made;
        return *made;
    }
    // Takes over the value of holder, which is left empty.
    void take(Hmi::AnyTypeVar& holder) {
        release();
        m_ptr = nullptr;
        Hmi::Variable* v = holder.get();
        if (v == nullptr) {
            return;
        }
        if (v->objectSize() <= kInlineSize) {
            m_owned = v->moveInto(m_buffer);
            holder.reset();
        } else {
            m_owned = holder.release();
            m_onHeap = true;
        }
        m_ptr = m_owned;
    }
    // Owns a copy of value.
    void assign(Hmi::Variable const& value) {
        if (&value == m_owned) {
            m_ptr = m_owned;
            return;
        }
        Hmi::AnyTypeVar copy(value); // value may live inside the held one
        take(copy);
    }
    // Hands the value on to out: an owned value moves, a borrowed one is
    // borrowed again. This value is NULL afterwards.
    void transferTo(EvalValue& out) {
        if (!owns()) {
            out.borrow(m_ptr);
            m_ptr = nullptr;
            return;
        }
        out.release();
        if (m_onHeap) {
            out.m_owned = m_owned;
            out.m_onHeap = true;
            m_owned = nullptr;
            m_onHeap = false;
        } else {
            out.m_owned = m_owned->moveInto(out.m_buffer);
            release();
        }
        out.m_ptr = out.m_owned;
        m_ptr = nullptr;
    }
    // Copies the value into out; NULL empties out.
    void copyTo(Hmi::AnyTypeVar& out) const {
        if (m_ptr == nullptr) {
            out.reset();
        } else {
            out.assign(*m_ptr);
        }
    }

private:
    // Kinds without resources need no destructor call.
    static bool isPlain(Hmi::VariableType t) noexcept {
        switch (t) {
        case Hmi::VT_BIT:
        case Hmi::VT_LONG:
        case Hmi::VT_FLOAT:
        case Hmi::VT_TIME:
        case Hmi::VT_UUID:
        case Hmi::VT_OSMAR_IDENTIFIER:
            return true;
        default:
            return false;
        }
    }
    void release() noexcept {
        if (m_owned == nullptr) {
            return;
        }
        if (m_onHeap) {
            delete m_owned;
            m_onHeap = false;
        } else if (!isPlain(m_owned->type())) {
            m_owned->~Variable();
        }
        m_owned = nullptr;
    }

    Hmi::Variable const* m_ptr = nullptr;
    Hmi::Variable* m_owned = nullptr;
    bool m_onHeap = false;
    alignas(std::max_align_t) unsigned char m_buffer[kInlineSize];
};

} // namespace Hmi::QF
