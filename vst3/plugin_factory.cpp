#include "vst3/plugin_factory.h"

#include <cstring>

using namespace Steinberg;

namespace zel::vst3 {
namespace {

template <std::size_t N>
void widen(char16 (&target)[N], const char8* source)
{
    std::size_t i = 0;
    for (; i + 1 < N && source[i] != 0; ++i)
        target[i] = static_cast<char16>(static_cast<unsigned char>(source[i]));
    for (; i < N; ++i)
        target[i] = 0;
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info, FactorySlot* moduleSlot)
    : factoryInfo_(info), slot_(moduleSlot)
{}

CPluginFactory::~CPluginFactory() = default;

bool CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create)
{
    if (create == nullptr)
        return false;
    ClassEntry e{};
    std::memcpy(&e.info2, &info, sizeof info);
    std::memcpy(e.infoW.cid, info.cid, sizeof info.cid);
    e.infoW.cardinality = info.cardinality;
    std::memcpy(e.infoW.category, info.category, sizeof info.category);
    widen(e.infoW.name, info.name);
    e.infoW.classFlags = info.classFlags;
    std::memcpy(e.infoW.subCategories, info.subCategories, sizeof info.subCategories);
    widen(e.infoW.vendor, info.vendor);
    widen(e.infoW.version, info.version);
    widen(e.infoW.sdkVersion, info.sdkVersion);
    e.create = create;
    classes_.push_back(e);
    return true;
}

const CPluginFactory::ClassEntry* CPluginFactory::entry(int32 index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= classes_.size())
        return nullptr;
    return &classes_[static_cast<std::size_t>(index)];
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (info == nullptr)
        return kInvalidArgument;
    std::memcpy(info, &factoryInfo_, sizeof factoryInfo_);
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() { return static_cast<int32>(classes_.size()); }

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const ClassEntry* e = entry(index);
    if (info == nullptr || e == nullptr)
        return kInvalidArgument;
    // A version 1 record is the first 116 bytes of the version 2 record.
    std::memcpy(static_cast<void*>(info), &e->info2, sizeof(PClassInfo));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const ClassEntry* e = entry(index);
    if (info == nullptr || e == nullptr)
        return kInvalidArgument;
    std::memcpy(info, &e->info2, sizeof(PClassInfo2));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    const ClassEntry* e = entry(index);
    if (info == nullptr || e == nullptr)
        return kInvalidArgument;
    std::memcpy(info, &e->infoW, sizeof(PClassInfoW));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || interfaceId == nullptr)
        return kInvalidArgument;
    for (const ClassEntry& e : classes_) {
        if (std::memcmp(e.info2.cid, cid, sizeof(TUID)) != 0)
            continue;
        FUnknown* instance = e.create(nullptr);
        if (instance == nullptr)
            return kNoInterface;
        const tresult result = instance->queryInterface(interfaceId, obj);
        instance->release();
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown*) { return kResultTrue; }

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(interfaceId, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(interfaceId, IPluginFactory2::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory2*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(interfaceId, IPluginFactory3::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef() { return referenceCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

bool CPluginFactory::tryAddRef() noexcept
{
    uint32 count = referenceCount_.load(std::memory_order_relaxed);
    while (count != 0)
        if (referenceCount_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    return false;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    const uint32 remaining = referenceCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining != 0)
        return remaining;
    if (slot_ != nullptr) {
        // A hand-out that holds the lock now sees the count 0 and makes a new factory instead.
        std::lock_guard<std::mutex> guard(slot_->lock);
        if (slot_->factory == this)
            slot_->factory = nullptr;
    }
    delete this;
    return 0;
}

} // namespace zel::vst3
