// The editor's undo and redo step at the edges: a value outside 0..1 is stored as the drag would
// store it (so the saved project still loads), and before initialize nothing changes.
#include "effect_fixture.h"
#include "host_doubles.h"

#include "public.sdk/source/common/memorystream.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

namespace {
constexpr auto amount = zel::oneknob::KnobParameter::amount;
constexpr auto bypass = zel::oneknob::KnobParameter::bypass;
} // namespace

using UndoLimits = EffectFixture;

TEST_F(UndoLimits, OutOfRangeValueIsClampedAndTheSavedStateLoadsAgain)
{
    RecordingHandler handler;
    controller->setComponentHandler(&handler);
    zel::oneknob::KnobClient& client = *effect;
    const struct {
        double value;
        double stored;
    } cases[] = {{1.5, 1.0}, {-0.25, 0.0}, {1e300, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        client.beginAmountEdit();
        client.setAmount(0.5);
        handler.calls.clear();
        EXPECT_TRUE(client.applyIfUnchanged(amount, 0.5, client.changeCount(amount), c.value));
        EXPECT_EQ(client.amount(), c.stored);
        EXPECT_EQ(controller->getParamNormalized(1), c.stored);
        ASSERT_FALSE(handler.calls.empty());
        char perform[64];
        std::snprintf(perform, sizeof perform, "perform 1 %g", c.stored);
        EXPECT_EQ(handler.calls.front(), perform) << "the host records the value that was stored";
        client.endAmountEdit();

        MemoryStream saved;
        ASSERT_EQ(component->getState(&saved), kResultOk);
        double written = -1.0;
        std::memcpy(&written, saved.getData() + 12, sizeof written);
        EXPECT_EQ(written, c.stored);
        saved.seek(0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(component->setState(&saved), kResultOk) << "the project loads its own state";
        EXPECT_EQ(client.amount(), c.stored);
    }
    controller->setComponentHandler(nullptr);
}

TEST(UndoLimitsBeforeInitialize, ChangesNothing)
{
    FUnknown* created = zel::oneknob::Effect::create(nullptr);
    ASSERT_NE(created, nullptr);
    auto* effect = static_cast<zel::oneknob::Effect*>(static_cast<IComponent*>(created));
    ASSERT_NE(effect, nullptr);
    zel::oneknob::KnobClient& client = *effect;
    const auto before = effect->parameterSnapshot();
    client.beginAmountEdit();
    EXPECT_FALSE(client.applyIfUnchanged(amount, 0.5, client.changeCount(amount), 0.75));
    client.endAmountEdit();
    client.beginBypassEdit();
    EXPECT_FALSE(client.applyIfUnchanged(bypass, 0.0, client.changeCount(bypass), 1.0));
    client.endBypassEdit();
    const auto after = effect->parameterSnapshot();
    EXPECT_EQ(after.amount, 0.5);
    EXPECT_EQ(after.bypassWord, before.bypassWord);
    EXPECT_EQ(after.writerSequence, before.writerSequence);
    EXPECT_EQ(after.amountSequence, before.amountSequence);
    static_cast<IComponent*>(created)->release();
}
