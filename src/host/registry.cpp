// The in-memory registry: instance name -> ordered list of references. Each
// GetReferences hands out a snapshot list of its own, so later changes of the
// registry do not disturb a reader.
#include "host/registry.h"

#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "host/values.h"

namespace Hmi {

const UuidVar IID_IHmiRegistry{"4D2B8E6F-1A3C-4B57-8D90-E2F4A6C81B35"};

namespace {

// A plain value without a reference count of its own. Callers get it as an interface reference
// into a list node, so it is valid only while the ReferenceList that owns the node lives.
class Reference final : public IHmiReference {
public:
    Reference(UuidVar const& classId, UuidVar const& interfaceId, TextVar const& componentName)
        : m_classId(classId), m_interfaceId(interfaceId), m_componentName(componentName) {}
    Reference(Reference const&) = default;
    ~Reference() = default;

    UuidVar const& GetClassId() const override { return m_classId; }
    UuidVar const& GetInterfaceId() const override { return m_interfaceId; }
    TextVar const& GetComponentName() const override { return m_componentName; }

private:
    UuidVar m_classId;
    UuidVar m_interfaceId;
    TextVar m_componentName;
};

using ReferenceStore = std::list<Reference>;

// Owns its copy of the references and offers no way to change them after construction, so Begin,
// End and GetCount need no lock. It must be created with new, since Release deletes it.
class ReferenceList final : public IHmiReferenceList {
public:
    explicit ReferenceList(ReferenceStore references) : m_references(std::move(references)) {}

    std::uint32_t AddRef() override { return m_refCount.fetch_add(1) + 1; }
    std::uint32_t Release() override {
        // fetch_sub gives the value before the subtraction, hence the extra minus one. The result
        // is kept in a local because m_refCount is gone once the object is deleted.
        std::uint32_t const count = m_refCount.fetch_sub(1) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    Result QueryInterface(UuidVar const& id, void** out) override {
        return queryViews(id, out, {{IID_IHmiUnknown, static_cast<IHmiReferenceList*>(this)}});
    }

    HmiReferenceIteratorHandle Begin() override { return at(m_references.begin()); }
    HmiReferenceIteratorHandle End() override { return at(m_references.end()); }
    std::uint32_t GetCount() const override {
        return static_cast<std::uint32_t>(m_references.size());
    }

private:
    using Iterator = CCollectionIterator<IHmiReference, ReferenceStore, IHmiReferenceList>;

    // The iterator gets this along with the position: the position refers to a node of
    // m_references, so the list has to outlive the iterator.
    HmiReferenceIteratorHandle at(ReferenceStore::iterator position) {
        HmiReferenceIteratorHandle handle;
        handle.Emplace<Iterator>(position, this);
        return handle;
    }

    std::atomic<std::uint32_t> m_refCount{0};
    ReferenceStore m_references;
};

} // namespace

// The mutex guards instances. Call find only with it held, and use the returned pointer only under
// the same lock: a new instance can make the vector grow and move its stores.
struct HmiRegistry::Impl {
    std::mutex mutex;
    // In the order instances were first configured; few entries, so a list
    // searched by value is enough.
    std::vector<std::pair<TextVar, ReferenceStore>> instances;

    ReferenceStore* find(TextVar const& name) {
        for (auto& entry : instances) {
            if (entry.first == name) {
                return &entry.second;
            }
        }
        return nullptr;
    }
};

HmiRegistry::HmiRegistry() : m_impl(std::make_unique<Impl>()) {}

HmiRegistry::~HmiRegistry() = default;

std::uint32_t HmiRegistry::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

std::uint32_t HmiRegistry::Release() {
    std::uint32_t const count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

Result HmiRegistry::QueryInterface(UuidVar const& id, void** out) {
    return queryViews(id, out, {{IID_IHmiRegistry, static_cast<IHmiRegistry*>(this)}});
}

Result HmiRegistry::GetReferences(TextVar const& instanceName, IHmiReferenceList** out) {
    if (out == nullptr) {
        return RESULT_NULL_POINTER;
    }
    *out = nullptr;
    // Copying the store and creating the list can throw, for example when memory runs out. The
    // exception becomes a result code here, with out already set to null.
    try {
        // Filled under the lock but declared outside its scope, so the list object is built after
        // the mutex is free. An unknown name leaves it empty, which still yields a list and
        // RESULT_OK.
        ReferenceStore snapshot;
        {
            std::lock_guard lock(m_impl->mutex);
            if (ReferenceStore const* found = m_impl->find(instanceName)) {
                snapshot = *found;
            }
        }
        auto* list = new ReferenceList(std::move(snapshot));
        // Raises the count from 0 to 1. That one reference belongs to the caller, who must Release
        // it.
        list->AddRef();
        *out = list;
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAIL;
    }
}

void HmiRegistry::AddReference(TextVar const& instanceName, UuidVar const& classId,
                               UuidVar const& interfaceId, TextVar const& componentName) {
    std::lock_guard lock(m_impl->mutex);
    ReferenceStore* store = m_impl->find(instanceName);
    if (store == nullptr) {
        // The pointer comes from the element just added, because emplace_back may have moved the
        // older ones.
        store = &m_impl->instances.emplace_back(instanceName, ReferenceStore{}).second;
    }
    // Duplicates are not filtered: adding the same reference twice lists it twice.
    store->emplace_back(classId, interfaceId, componentName);
}

void HmiRegistry::ClearReferences(TextVar const& instanceName) {
    std::lock_guard lock(m_impl->mutex);
    if (ReferenceStore* store = m_impl->find(instanceName)) {
        // Only the store is emptied. The instance keeps its place in the vector, and a later
        // AddReference fills it again.
        store->clear();
    }
}

CHmiQIPtr<HmiRegistry> MakeHmiRegistry() {
    // A new registry has count 0; the holder's reference makes it 1, and the registry deletes
    // itself when the last reference is released.
    return CHmiQIPtr<HmiRegistry>(new HmiRegistry);
}

} // namespace Hmi
