// The host's configuration registry: for each instance name an ordered list of
// configured references (class id, interface id, component name). A component
// reads it in OnCreate, for example a data cache finding its data source.
// HmiRegistry is the in-memory registry the host fills.
#pragma once

#include <cstdint>
#include <memory>

#include "host/collection_iterator.h"
#include "host/component.h"
#include "host/result.h"

namespace Hmi {

class UuidVar;
class TextVar;

// One configured reference of an instance.
class IHmiReference {
public:
    virtual UuidVar const& GetClassId() const = 0;
    virtual UuidVar const& GetInterfaceId() const = 0;
    virtual TextVar const& GetComponentName() const = 0;

protected:
    ~IHmiReference() = default;
};

using HmiReferenceIterator = ICollectionIterator<IHmiReference>;
using HmiReferenceIteratorHandle = CollectionIteratorHandle<IHmiReference>;

// The references of one instance, in configuration order. Iterators keep the
// list alive.
class IHmiReferenceList : public IHmiUnknown {
public:
    virtual HmiReferenceIteratorHandle Begin() = 0;
    virtual HmiReferenceIteratorHandle End() = 0;
    virtual std::uint32_t GetCount() const = 0;
};

class IHmiRegistry : public IHmiUnknown {
public:
    // Stores in out (with one reference) the list of the instance's
    // references; an instance without any gets an empty list. 0x80000006 for
    // a null out.
    virtual Result GetReferences(TextVar const& instanceName, IHmiReferenceList** out) = 0;
};

// The registry's own id (the host does not hand it out by any other id).
extern const UuidVar IID_IHmiRegistry;

// The in-memory registry. Construct it with MakeHmiRegistry (count starts at
// one reference held by the returned holder).
class HmiRegistry final : public IHmiRegistry {
public:
    HmiRegistry();
    ~HmiRegistry() override;
    HmiRegistry(HmiRegistry const&) = delete;
    HmiRegistry& operator=(HmiRegistry const&) = delete;

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    // Serves IHmiUnknown and IID_IHmiRegistry.
    Result QueryInterface(UuidVar const& id, void** out) override;
    Result GetReferences(TextVar const& instanceName, IHmiReferenceList** out) override;

    // Appends a reference to the instance's list. Lists handed out before
    // keep the references they had.
    void AddReference(TextVar const& instanceName, UuidVar const& classId,
                      UuidVar const& interfaceId, TextVar const& componentName);
    // Drops every reference of the instance.
    void ClearReferences(TextVar const& instanceName);

private:
    struct Impl;
    std::atomic<std::uint32_t> m_refCount{0};
    std::unique_ptr<Impl> m_impl;
};

// A new in-memory registry held by the returned holder.
CHmiQIPtr<HmiRegistry> MakeHmiRegistry();

} // namespace Hmi
