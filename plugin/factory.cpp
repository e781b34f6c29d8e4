#include "plugin/factory.h"

#include "plugin/class_info.h"
#include "plugin/effect.h"
#include "vst3/plugin_factory.h"

#include "pluginterfaces/base/funknown.h"

#include <cstring>
#include <mutex>

using namespace Steinberg;

namespace zel::oneknob {
namespace {

vst3::FactorySlot moduleFactory;

template <std::size_t N>
void copyText(char8 (&target)[N], const char* source)
{
    std::strncpy(target, source, N - 1);
    target[N - 1] = 0;
}

const PClassInfo2& classDescription()
{
    // Built once per process; a function-local static is initialised thread-safely.
    static const PClassInfo2 description = [] {
        PClassInfo2 d;
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        std::memcpy(d.cid, effectClassId(), sizeof d.cid);
        d.cardinality = PClassInfo::kManyInstances;
        copyText(d.category, classinfo::category);
        copyText(d.name, classinfo::name);
        d.classFlags = 0;
        copyText(d.subCategories, classinfo::subCategories);
        d.vendor[0] = 0; // hosts fall back to the factory vendor
        copyText(d.version, classinfo::version);
        copyText(d.sdkVersion, classinfo::sdkVersion);
        return d;
    }();
    return description;
}

} // namespace

const char* effectClassId() noexcept
{
    static const TUID cid =
        INLINE_UID(classinfo::cidWord1, classinfo::cidWord2, classinfo::cidWord3, classinfo::cidWord4);
    return cid;
}

IPluginFactory* acquirePluginFactory() noexcept
{
    try {
        std::lock_guard<std::mutex> lock(moduleFactory.lock);
        // A factory whose last reference is being released is not revived: a new one replaces it.
        if (moduleFactory.factory != nullptr && moduleFactory.factory->tryAddRef())
            return moduleFactory.factory;
        PFactoryInfo info;
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        copyText(info.vendor, classinfo::factoryVendor);
        copyText(info.url, classinfo::vendorUrl);
        info.email[0] = 0;
        info.flags = PFactoryInfo::kUnicode;
        auto* factory = new vst3::CPluginFactory(info, &moduleFactory);
        factory->registerClass(classDescription(), &Effect::create);
        moduleFactory.factory = factory;
        return factory; // the caller receives the first reference
    } catch (...) {
        return nullptr;
    }
}

} // namespace zel::oneknob

namespace zel::vst3 {

IPluginFactory* moduleFactory() noexcept { return oneknob::acquirePluginFactory(); }

} // namespace zel::vst3
