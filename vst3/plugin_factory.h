#pragma once
// Our plug-in factory (IPluginFactory3): the factory record, a list of classes with their version 1,
// 2 and Unicode records, and creation by class id. The installed SDK subset lacks this helper.
//
// A class registered with a version 2 record answers all three record queries; its Unicode record
// is derived from the version 2 one (ASCII widened). Creation calls the class's create function,
// which returns a new object holding one reference, queries it for the requested interface and
// releases the creation reference, so the caller owns exactly one.
// Threads: the host's controller thread; the reference count is atomic.

#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>
#include <mutex>
#include <vector>

// VST 3 interfaces have no virtual destructor by ABI rule (one would take v-table slots and shift
// every later method for hosts built with another compiler); objects are destroyed by their own
// release(), through the most-derived class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::vst3 {

class CPluginFactory;

/// The module's factory: a pointer that holds no reference of its own, and the lock under which the
/// module hands the factory out and its last release forgets it. Handing out and the last release
/// therefore never interleave: a factory whose count reached 0 is never handed out again, and the
/// pointer never names a destroyed factory.
struct FactorySlot {
    std::mutex lock;
    CPluginFactory* factory = nullptr; ///< guarded by `lock`
};

class CPluginFactory final : public Steinberg::IPluginFactory3 {
public:
    using CreateFunction = Steinberg::FUnknown* (*)(void* context);

    /// `slot`, if given, is the module's pointer to this factory; the last release clears it under
    /// the slot's lock before the factory is destroyed.
    explicit CPluginFactory(const Steinberg::PFactoryInfo& info, FactorySlot* slot = nullptr);

    /// Adds a reference unless the count already reached 0 (the factory is on its way out); the
    /// module calls it under the slot's lock.
    bool tryAddRef() noexcept;

    /// Registers one class; refuses a null record or create function.
    bool registerClass(const Steinberg::PClassInfo2& info, CreateFunction create);

    // IPluginFactory
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;
    // IPluginFactory2
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    // IPluginFactory3
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    /// Accepted and ignored: the effect needs nothing from the host context.
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    ~CPluginFactory();

    struct ClassEntry {
        Steinberg::PClassInfo2 info2;
        Steinberg::PClassInfoW infoW;
        CreateFunction create;
    };

    const ClassEntry* entry(Steinberg::int32 index) const;

    Steinberg::PFactoryInfo factoryInfo_;
    std::vector<ClassEntry> classes_;
    FactorySlot* slot_;
    std::atomic<Steinberg::uint32> referenceCount_{1};
};

} // namespace zel::vst3

#pragma GCC diagnostic pop
