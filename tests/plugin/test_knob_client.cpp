// The editor's bridge: gestures reach the host as begin/perform/end, undo steps apply only while
// nothing else has touched the parameter.
#include "effect_fixture.h"
#include "host_doubles.h"

#include "plugin/view_factory.h"
#include "public.sdk/source/common/pluginview.h"

#include <cmath>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

namespace {
constexpr auto amountSel = zel::oneknob::KnobParameter::amount;
constexpr auto bypassSel = zel::oneknob::KnobParameter::bypass;
} // namespace

class KnobClientTest : public EffectFixture {
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        client = effect;
        controller->setComponentHandler(&handler);
        handler.calls.clear();
    }
    void TearDown() override
    {
        EffectFixture::TearDown();
        controller = nullptr;
        EXPECT_EQ(handler.references.load(), 1) << "every reference to the handler was released";
    }
    zel::oneknob::KnobClient* client = nullptr;
    RecordingHandler handler;
};

TEST_F(KnobClientTest, DragGivesOneBeginPerformsAndOneEndWithoutCountingChanges)
{
    client->setAmount(0.9); // no gesture: nothing
    EXPECT_EQ(client->amount(), 0.5);
    client->beginAmountEdit();
    client->beginAmountEdit(); // harmless
    client->setAmount(0.6);
    client->setAmount(1.5);                                      // stored as 1.0
    client->setAmount(std::numeric_limits<double>::quiet_NaN()); // nothing
    client->endAmountEdit();
    client->setAmount(0.2); // after the end: nothing
    const std::vector<std::string> expected = {"begin 1", "perform 1 0.6", "dirty", "perform 1 1", "dirty", "end 1"};
    EXPECT_EQ(handler.calls, expected);
    EXPECT_EQ(client->amount(), 1.0);
    EXPECT_EQ(controller->getParamNormalized(1), 1.0);
    EXPECT_EQ(client->changeCount(amountSel), 0u) << "editor edits never raise the change counter";
}

TEST_F(KnobClientTest, BypassGestureEndsAnOpenAmountGestureFirst)
{
    client->beginAmountEdit();
    client->beginBypassEdit();
    client->setAmount(0.1); // the open gesture is bypass now
    client->setBypassed(true);
    client->endBypassEdit();
    const std::vector<std::string> expected = {"begin 1", "end 1", "begin 0", "perform 0 1", "dirty", "end 0"};
    EXPECT_EQ(handler.calls, expected);
    EXPECT_TRUE(client->isBypassed());
    EXPECT_EQ(client->amount(), 0.5);
    EXPECT_EQ(client->changeCount(bypassSel), 0u);
}

TEST_F(KnobClientTest, UndoAppliesOnlyWhileNothingElseChanged)
{
    client->beginAmountEdit();
    client->setAmount(0.7);
    const std::uint64_t token = client->changeCount(amountSel);
    // Undo back to 0.5 works while the counter and the value are as the editor left them.
    EXPECT_TRUE(client->applyIfUnchanged(amountSel, 0.7, token, 0.5));
    EXPECT_EQ(client->amount(), 0.5);
    // Redo with a stale expected value: refused, nothing changes.
    const auto wordBefore = effect->parameterSnapshot().writerSequence;
    EXPECT_FALSE(client->applyIfUnchanged(amountSel, 0.7, token, 0.7));
    EXPECT_EQ(client->amount(), 0.5);
    EXPECT_EQ(effect->parameterSnapshot().writerSequence, wordBefore) << "a refused step leaves every shared word";
    // The host automates meanwhile: the counter moves on and the step is refused.
    controller->setParamNormalized(1, 0.3);
    EXPECT_FALSE(client->applyIfUnchanged(amountSel, 0.3, token, 0.7));
    EXPECT_EQ(client->amount(), 0.3);
    // Wrong parameter for the open gesture, non-finite value, no gesture: refused.
    EXPECT_FALSE(client->applyIfUnchanged(bypassSel, 0.0, client->changeCount(bypassSel), 1.0));
    EXPECT_FALSE(client->applyIfUnchanged(amountSel, 0.3, client->changeCount(amountSel),
                                          std::numeric_limits<double>::infinity()));
    client->endAmountEdit();
    EXPECT_FALSE(client->applyIfUnchanged(amountSel, 0.3, client->changeCount(amountSel), 0.4));
    // Bypass undo inside a bypass gesture.
    client->beginBypassEdit();
    client->setBypassed(true);
    EXPECT_TRUE(client->applyIfUnchanged(bypassSel, 1.0, client->changeCount(bypassSel), 0.0));
    EXPECT_FALSE(client->isBypassed());
    client->endBypassEdit();
}

TEST_F(KnobClientTest, GestureKeepsItsHandlerAndTerminateClosesIt)
{
    RecordingHandler other;
    client->beginAmountEdit();
    controller->setComponentHandler(&other); // the host changes its handler during the gesture
    client->setAmount(0.4);
    // The gesture talks to the handler it began with; the dirty flag goes to the current one.
    EXPECT_EQ(other.calls, std::vector<std::string>{"dirty"});
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 1", "perform 1 0.4"}));
    ASSERT_EQ(component->terminate(), kResultOk); // closes the open gesture
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_EQ(handler.calls.back(), "end 1");
    EXPECT_EQ(handler.references.load(), 1);
    component->initialize(nullptr);
    controller->setComponentHandler(nullptr);
}

TEST_F(KnobClientTest, WithoutHandlerValuesStillChange)
{
    controller->setComponentHandler(nullptr);
    client->beginAmountEdit();
    client->setAmount(0.25);
    client->endAmountEdit();
    EXPECT_EQ(client->amount(), 0.25);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(client->changeCount(static_cast<zel::oneknob::KnobParameter>(7)), 0u);
    EXPECT_EQ(controller->createView("editor"), nullptr) << "no editor registered in this build";
    EXPECT_EQ(controller->createView(nullptr), nullptr);
}

namespace {
zel::oneknob::KnobClient* factoryClient = nullptr;
IEditController* factoryOwner = nullptr;
IPlugView* createTestView(zel::oneknob::KnobClient& client, IEditController& owner) noexcept
{
    factoryClient = &client;
    factoryOwner = &owner;
    return new CPluginView();
}
} // namespace

TEST_F(KnobClientTest, CreateViewUsesTheRegisteredFactoryForTheEditorOnly)
{
    zel::oneknob::setViewFactory(&createTestView);
    IPlugView* view = controller->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(factoryClient, client) << "the view reaches the effect through its KnobClient";
    EXPECT_EQ(factoryOwner, controller);
    view->release();
    for (const char* name : {static_cast<const char*>(nullptr), "setup", "", "Editor", "editor "}) {
        SCOPED_TRACE(name ? name : "null");
        EXPECT_EQ(controller->createView(name), nullptr);
    }
    zel::oneknob::setViewFactory(nullptr);
    EXPECT_EQ(controller->createView("editor"), nullptr);
}
