// Collection iterators: handles with inline storage or heap iterators,
// equality by owner and position, and iterators keeping their collection
// alive.
#include <gtest/gtest.h>

#include <list>

#include "host/collection_iterator.h"
#include "host/values.h"
#include "qftest/counted.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::IHmiUnknown;

// A counted list of numbers that reports its destruction.
class Numbers final : public qftest::Counted<IHmiUnknown> {
public:
    using Handle = Hmi::CollectionIteratorHandle<int>;
    using Iterator = Hmi::CCollectionIterator<int, std::list<int>>;

    Numbers(std::list<int> values, bool* destroyed)
        : m_values(std::move(values)), m_destroyed(destroyed) {}
    // The flag belongs to the test and must outlive the object, whose destructor may run as late
    // as the release of the last iterator.
    ~Numbers() override { *m_destroyed = true; }

    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return qftest::serveOnly(static_cast<IHmiUnknown*>(this), Hmi::IID_IHmiUnknown, id, out);
    }

    Handle Begin() { return at(m_values.begin()); }
    Handle End() { return at(m_values.end()); }

private:
    Handle at(std::list<int>::iterator position) {
        Handle handle;
        // Passing this makes the list the iterator's owner, which equality compares and which the
        // iterator keeps alive.
        handle.Emplace<Iterator>(position, this);
        return handle;
    }

    std::list<int> m_values;
    bool* m_destroyed;
};

// Steps a handle until it equals the end handle. The comparison comes before Current, so the end
// position is never read; for an empty list the two handles are equal at once and the result is
// empty.
std::vector<int> walk(Numbers& numbers) {
    std::vector<int> seen;
    Numbers::Handle const end = numbers.End();
    for (Numbers::Handle it = numbers.Begin(); !it.IsEqual(end); it.Next()) {
        seen.push_back(*it.Current());
    }
    return seen;
}

TEST(CollectionIteratorTest, WalksFromBeginToEndInOrder) {
    bool destroyed = false;
    CHmiQIPtr<Numbers> numbers(new Numbers({3, 1, 2}, &destroyed));
    EXPECT_EQ(walk(*numbers), (std::vector<int>{3, 1, 2}));

    bool emptyDestroyed = false;
    CHmiQIPtr<Numbers> empty(new Numbers({}, &emptyDestroyed));
    EXPECT_TRUE(empty->Begin().IsEqual(empty->End()));
    EXPECT_TRUE(walk(*empty).empty());
}

TEST(CollectionIteratorTest, EqualityNeedsTheSameOwnerAndPosition) {
    bool d1 = false, d2 = false;
    CHmiQIPtr<Numbers> a(new Numbers({1, 2}, &d1));
    CHmiQIPtr<Numbers> b(new Numbers({1, 2}, &d2));
    Numbers::Handle const first = a->Begin();
    Numbers::Handle second = a->Begin();
    EXPECT_TRUE(first.IsEqual(second));
    EXPECT_TRUE(first == second);
    second.Next();
    EXPECT_FALSE(first.IsEqual(second));
    // Two empty lists: both at their end, but different collections.
    bool d3 = false, d4 = false;
    CHmiQIPtr<Numbers> e1(new Numbers({}, &d3));
    CHmiQIPtr<Numbers> e2(new Numbers({}, &d4));
    // The standard library does not define comparing std::list iterators of different lists, so
    // the position alone cannot settle this and the owner has to be compared too.
    EXPECT_FALSE(e1->Begin().IsEqual(e2->Begin()));
    EXPECT_FALSE(a->Begin().IsEqual(b->Begin()));
    EXPECT_EQ(first->GetOwner(), static_cast<IHmiUnknown*>(a.get()));
}

TEST(CollectionIteratorTest, IteratorsKeepTheirCollectionAlive) {
    bool destroyed = false;
    Numbers::Handle it;
    {
        CHmiQIPtr<Numbers> numbers(new Numbers({7, 8}, &destroyed));
        // The handle takes a reference of its own, so the list outlives numbers, which lets go at
        // the end of this block.
        it = numbers->Begin();
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(*it.Current(), 7);
    // The copy holds a second reference and its own position: resetting the original neither
    // destroys the list nor disturbs the step from 7 to 8.
    Numbers::Handle copy = it;
    it.Reset();
    EXPECT_FALSE(destroyed);
    copy.Next();
    EXPECT_EQ(*copy.Current(), 8);
    copy.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(CollectionIteratorTest, CloneIntoUsesTheBufferOnlyWhenItFits) {
    bool destroyed = false;
    CHmiQIPtr<Numbers> numbers(new Numbers({5}, &destroyed));
    Numbers::Handle const handle = numbers->Begin();
    EXPECT_FALSE(handle.IsOnHeap()) << "the list iterator fits the handle's storage";

    // The buffer has exactly the size of the iterator and the strictest fundamental alignment,
    // because the clone is constructed in place inside it.
    alignas(std::max_align_t) unsigned char buffer[sizeof(Numbers::Iterator)];
    auto* inBuffer = handle->CloneInto(buffer, sizeof buffer);
    EXPECT_EQ(static_cast<void*>(inBuffer), static_cast<void*>(buffer));
    // One byte too few sends the clone to the heap, and so does a null buffer, whatever size is
    // claimed for it.
    auto* small = handle->CloneInto(buffer, sizeof buffer - 1);
    auto* none = handle->CloneInto(nullptr, 1024);
    EXPECT_NE(static_cast<void*>(small), static_cast<void*>(buffer));
    EXPECT_NE(none, nullptr);
    EXPECT_TRUE(inBuffer->IsEqual(*small) && small->IsEqual(*none));
    EXPECT_EQ(*none->Current(), 5);
    // Destroy(false) ends the object but leaves its memory alone, as the buffer is on the stack;
    // the two heap clones need true, or their memory would leak.
    inBuffer->Destroy(false);
    small->Destroy(true);
    none->Destroy(true);

    // A handle made from a heap iterator owns it, also across moves.
    auto* heap = handle->CloneInto(nullptr, 0);
    // The handle is built from a reference and clones the iterator into its inline storage. The
    // test therefore still has to destroy heap itself, and adopted stays usable afterwards.
    Numbers::Handle adopted(*heap);
    heap->Destroy(true);
    EXPECT_FALSE(adopted.IsOnHeap());
    EXPECT_TRUE(adopted.IsEqual(handle));
}

// An iterator larger than the handle's storage lives on the heap.
struct BigIterator final : Hmi::ICollectionIterator<int> {
    explicit BigIterator(int* value, int* destroyed) : value(value), destroyed(destroyed) {}
    // Counts every end, with or without freeing the memory, so a copy made and dropped during a
    // move would show up in the counter.
    void Destroy(bool freeMemory) noexcept override {
        ++*destroyed;
        if (freeMemory) {
            delete this;
        }
    }
    void Next() noexcept override {}
    int const* Current() const noexcept override { return value; }
    int* Current() noexcept override { return value; }
    // Compares the address of the value, as this iterator has no owner that could be compared.
    bool IsEqual(Hmi::ICollectionIterator<int> const& other) const noexcept override {
        return other.Current() == value;
    }
    IHmiUnknown* GetOwner() const noexcept override { return nullptr; }
    // Ignores the offered buffer and allocates every time, so a clone has to be ended with
    // Destroy(true).
    ICollectionIterator* CloneInto(void*, std::size_t) const noexcept override {
        return new BigIterator(value, destroyed);
    }
    int* value;
    int* destroyed;
    // Pushes the object past what the handle can store inline; without it the iterator might fit
    // and IsOnHeap would be false.
    char padding[128] = {};
};

TEST(CollectionIteratorTest, LargeIteratorsLiveOnTheHeapAndMoveWithoutCopy) {
    int value = 9, destroyed = 0;
    Hmi::CollectionIteratorHandle<int> handle;
    ASSERT_NE(handle.Emplace<BigIterator>(&value, &destroyed), nullptr);
    EXPECT_TRUE(handle.IsOnHeap());
    Hmi::CollectionIteratorHandle<int> moved(std::move(handle));
    // The move hands the pointer over and empties the source, so only one handle destroys the
    // iterator: the counter is 0 after the move and 1 after moved.Reset().
    EXPECT_FALSE(handle);
    EXPECT_EQ(destroyed, 0) << "a heap iterator changes hands without a copy";
    EXPECT_EQ(*moved.Current(), 9);
    moved.Reset();
    EXPECT_EQ(destroyed, 1);
}

} // namespace
