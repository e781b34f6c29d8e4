// The factory and the module entry counting, through the same functions the exports call.
#include "plugin/effect.h"
#include "plugin/factory.h"
#include "vst3/module_state.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Steinberg;

TEST(Module, EntryAndExitCounting)
{
    using namespace zel::vst3;
    const int inits = moduleInitHookRuns();
    const int exits = moduleExitHookRuns();
    EXPECT_TRUE(moduleEnter());
    EXPECT_TRUE(moduleEnter());
    EXPECT_EQ(moduleInitHookRuns(), inits + 1) << "the init hook runs on the first entry only";
    EXPECT_TRUE(moduleExit());
    EXPECT_EQ(moduleExitHookRuns(), exits) << "not yet";
    EXPECT_TRUE(moduleExit());
    EXPECT_EQ(moduleExitHookRuns(), exits + 1) << "exactly once, on the last exit";
    EXPECT_FALSE(moduleExit()) << "one exit too many";
    EXPECT_EQ(moduleReferenceCount(), -1);
    EXPECT_TRUE(moduleEnter());
    EXPECT_EQ(moduleInitHookRuns(), inits + 1) << "back to 0 without running the init hook";
    EXPECT_EQ(moduleReferenceCount(), 0);
}

TEST(Module, FactoryRecordsAndSharedInstance)
{
    IPluginFactory* first = zel::oneknob::acquirePluginFactory();
    IPluginFactory* second = zel::oneknob::acquirePluginFactory();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->countClasses(), 1);

    PFactoryInfo factoryInfo;
    ASSERT_EQ(first->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Brindlewick");
    EXPECT_STREQ(factoryInfo.email, "");
    EXPECT_EQ(std::strncmp(factoryInfo.url, "https://", 8), 0);
    EXPECT_EQ(factoryInfo.flags, PFactoryInfo::kUnicode);

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(first->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    PClassInfo2 info2;
    ASSERT_EQ(factory3->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(std::memcmp(info2.cid, zel::oneknob::effectClassId(), 16), 0);
    EXPECT_EQ(info2.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(info2.category, "Audio Module Class");
    EXPECT_STREQ(info2.name, "ZEL Vexlo");
    EXPECT_EQ(info2.classFlags, 0u);
    EXPECT_STREQ(info2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(info2.vendor, "");
    EXPECT_STREQ(info2.version, "2.0.0");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.8.1");
    PClassInfoW infoW;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &infoW), kResultOk);
    EXPECT_EQ(infoW.name[0], 'Z');
    EXPECT_EQ(infoW.name[9], 0);
    PClassInfo info1;
    ASSERT_EQ(factory3->getClassInfo(0, &info1), kResultOk);
    EXPECT_EQ(std::memcmp(&info1, &info2, sizeof info1), 0);
    EXPECT_EQ(factory3->getClassInfo(1, &info1), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfo2(-1, &info2), kInvalidArgument);
    factory3->release();

    // One object answers as component, processor and controller.
    void* component = nullptr;
    void* processor = nullptr;
    ASSERT_EQ(first->createInstance(zel::oneknob::effectClassId(), Vst::IComponent::iid, &component), kResultOk);
    ASSERT_EQ(first->createInstance(zel::oneknob::effectClassId(), Vst::IAudioProcessor::iid, &processor), kResultOk);
    auto* c = static_cast<Vst::IComponent*>(component);
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ(c->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    controller->release();
    EXPECT_EQ(c->release(), 0u) << "the creation reference was handed over, not kept";
    static_cast<Vst::IAudioProcessor*>(processor)->release();

    char otherId[16];
    std::memcpy(otherId, zel::oneknob::effectClassId(), 16);
    otherId[15] = static_cast<char>(otherId[15] ^ 1);
    void* none = &otherId;
    EXPECT_EQ(first->createInstance(otherId, Vst::IComponent::iid, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    none = &otherId;
    EXPECT_EQ(first->createInstance(zel::oneknob::effectClassId(), IPluginFactory::iid, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(first->createInstance(zel::oneknob::effectClassId(), Vst::IComponent::iid, nullptr), kInvalidArgument);

    second->release();
    EXPECT_EQ(first->release(), 0u);
    // The module forgot the destroyed factory: the next call creates and registers a fresh one.
    IPluginFactory* fresh = zel::oneknob::acquirePluginFactory();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->countClasses(), 1);
    EXPECT_EQ(fresh->release(), 0u);
}
