// Generic iterators over the host's reference-counted collections.
// ICollectionIterator<T> is the abstract iterator; CollectionIteratorHandle<T>
// is what a collection's Begin and End return by value, keeping the iterator
// in its own inline storage (or on the heap when it does not fit);
// CCollectionIterator is the one implementation: a position in a standard
// list-like container plus a counted reference to the collection, so the
// collection lives while iterators over it exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "host/component.h"

namespace Hmi {

template <class T> class ICollectionIterator {
public:
    // Ends the iterator's life; frees its memory too when freeMemory is set
    // (an iterator that lives in a handle's storage is only destroyed).
    virtual void Destroy(bool freeMemory) noexcept = 0;
    // Moves to the following entry. Does not check for the end: callers
    // compare with the collection's End first.
    virtual void Next() noexcept = 0;
    virtual T const* Current() const noexcept = 0;
    virtual T* Current() noexcept = 0;
    // True iff both iterate the same collection and stand at the same place.
    virtual bool IsEqual(ICollectionIterator const& other) const noexcept = 0;
    // The collection iterated.
    virtual IHmiUnknown* GetOwner() const noexcept = 0;
    // A copy placed in buffer when buffer is not null and size (and buffer's
    // alignment) fits the iterator, otherwise made on the heap; null when the
    // heap is exhausted.
    virtual ICollectionIterator* CloneInto(void* buffer, std::size_t size) const noexcept = 0;

protected:
    ~ICollectionIterator() = default;
};

// Owns one iterator, placed in its inline storage when it fits.
template <class T> class CollectionIteratorHandle {
public:
    static constexpr std::size_t STORAGE_SIZE = 48;

    CollectionIteratorHandle() noexcept = default;
    // A copy of the given iterator.
    explicit CollectionIteratorHandle(ICollectionIterator<T> const& iterator) noexcept {
        adopt(iterator.CloneInto(m_storage, sizeof m_storage));
    }
    CollectionIteratorHandle(CollectionIteratorHandle const& other) noexcept {
        if (other.m_iterator != nullptr) {
            adopt(other.m_iterator->CloneInto(m_storage, sizeof m_storage));
        }
    }
    CollectionIteratorHandle(CollectionIteratorHandle&& other) noexcept {
        if (other.m_iterator == nullptr) {
            return;
        }
        if (other.m_onHeap) {
            // A heap iterator changes hands without a copy.
            m_iterator = std::exchange(other.m_iterator, nullptr);
            m_onHeap = true;
            other.m_onHeap = false;
        } else {
            adopt(other.m_iterator->CloneInto(m_storage, sizeof m_storage));
        }
    }
    CollectionIteratorHandle& operator=(CollectionIteratorHandle const& other) noexcept {
        if (this != &other) {
            Reset();
            if (other.m_iterator != nullptr) {
                adopt(other.m_iterator->CloneInto(m_storage, sizeof m_storage));
            }
        }
        return *this;
    }
    CollectionIteratorHandle& operator=(CollectionIteratorHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            CollectionIteratorHandle moved(std::move(other));
            if (moved.m_iterator != nullptr) {
                if (moved.m_onHeap) {
                    m_iterator = std::exchange(moved.m_iterator, nullptr);
                    m_onHeap = true;
                    moved.m_onHeap = false;
                } else {
                    adopt(moved.m_iterator->CloneInto(m_storage, sizeof m_storage));
                }
            }
        }
        return *this;
    }
    ~CollectionIteratorHandle() { Reset(); }

    // Makes an iterator of type Iterator in the handle: in the storage when it
    // fits, else on the heap. Gives the new iterator (null if out of memory).
    template <class Iterator, class... Args> Iterator* Emplace(Args&&... args) noexcept {
        Reset();
        Iterator* made = nullptr;
        if constexpr (sizeof(Iterator) <= STORAGE_SIZE &&
                      alignof(Iterator) <= alignof(std::max_align_t)) {
            made = ::new (static_cast<void*>(m_storage)) Iterator(std::forward<Args>(args)...);
        } else {
            made = new (std::nothrow) Iterator(std::forward<Args>(args)...);
        }
        adopt(made);
        return made;
    }

    // Destroys the iterator (freeing it when it is on the heap).
    void Reset() noexcept {
        if (ICollectionIterator<T>* it = std::exchange(m_iterator, nullptr)) {
            it->Destroy(m_onHeap);
        }
        m_onHeap = false;
    }

    void* Storage() noexcept { return m_storage; }
    bool IsOnHeap() const noexcept { return m_onHeap; }

    ICollectionIterator<T>* get() const noexcept { return m_iterator; }
    ICollectionIterator<T>* operator->() const noexcept { return m_iterator; }
    explicit operator bool() const noexcept { return m_iterator != nullptr; }

    // Same iterator object, or same collection and position.
    bool IsEqual(CollectionIteratorHandle const& other) const noexcept {
        if (m_iterator == other.m_iterator) {
            return true;
        }
        return m_iterator != nullptr && other.m_iterator != nullptr &&
               m_iterator->IsEqual(*other.m_iterator);
    }
    friend bool operator==(CollectionIteratorHandle const& a,
                           CollectionIteratorHandle const& b) noexcept {
        return a.IsEqual(b);
    }

    void Next() noexcept { m_iterator->Next(); }
    T* Current() const noexcept { return m_iterator->Current(); }

private:
    void adopt(ICollectionIterator<T>* it) noexcept {
        m_iterator = it;
        m_onHeap = it != nullptr && static_cast<void*>(it) != static_cast<void*>(m_storage);
    }

    alignas(std::max_align_t) unsigned char m_storage[STORAGE_SIZE];
    ICollectionIterator<T>* m_iterator = nullptr;
    bool m_onHeap = false;
};

// The iterator over a position of Container (a std::list or any container
// whose iterators stay valid while the collection is not changed), holding a
// counted reference to the collection's Owner interface. Container's
// value_type must convert to T by address (T itself or a class derived from
// T).
template <class T, class Container, class Owner = IHmiUnknown>
class CCollectionIterator final : public ICollectionIterator<T> {
public:
    using Position = typename Container::iterator;

    CCollectionIterator(Position position, Owner* owner) noexcept
        : m_position(position), m_owner(owner) {}
    CCollectionIterator(CCollectionIterator const&) noexcept = default;
    CCollectionIterator& operator=(CCollectionIterator const&) = delete;
    ~CCollectionIterator() = default;

    void Destroy(bool freeMemory) noexcept override {
        if (freeMemory) {
            delete this;
        } else {
            this->~CCollectionIterator();
        }
    }
    void Next() noexcept override { ++m_position; }
    T const* Current() const noexcept override { return &*m_position; }
    T* Current() noexcept override { return &*m_position; }
    bool IsEqual(ICollectionIterator<T> const& other) const noexcept override {
        if (GetOwner() != other.GetOwner()) {
            return false;
        }
        // Same owner: the other iterator is of this kind as well.
        auto const& same = static_cast<CCollectionIterator const&>(other);
        return m_position == same.m_position;
    }
    IHmiUnknown* GetOwner() const noexcept override { return m_owner.get(); }
    ICollectionIterator<T>* CloneInto(void* buffer, std::size_t size) const noexcept override {
        auto const address = reinterpret_cast<std::uintptr_t>(buffer);
        if (buffer != nullptr && size >= sizeof(CCollectionIterator) &&
            address % alignof(CCollectionIterator) == 0) {
            return ::new (buffer) CCollectionIterator(*this);
        }
        return new (std::nothrow) CCollectionIterator(*this);
    }

    Position position() const noexcept { return m_position; }

private:
    Position m_position;
    CHmiQIPtr<Owner> m_owner;
};

} // namespace Hmi
