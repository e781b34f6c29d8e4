// Gestures and the editor's undo history against the real Effect, through KnobClient only: what
// each user action leaves in the history, what the host hears, and how entries go stale when
// something outside the editor moves a parameter.
#include "editor/gesture_history.h"

#include "../plugin/effect_fixture.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::oneknob::GestureHistory;
using zel::oneknob::HistoryEntry;
using zel::oneknob::KnobParameter;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
/// Records what the host hears and runs a hook inside each call, the way a host may call back
/// into the editor from beginEdit, performEdit or endEdit.
class HookedHandler final : public IComponentHandler {
public:
    std::vector<std::string> calls; ///< "begin 1", "perform 1 0.7", "end 1"
    std::function<void(const std::string&)> inside;

    tresult PLUGIN_API beginEdit(ParamID id) override { return note("begin " + std::to_string(id)); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "perform %u %g", id, value);
        return note(text);
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return note("end " + std::to_string(id)); }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, IComponentHandler::iid) ||
            FUnknownPrivate::iidEqual(queried, FUnknown::iid)) {
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 2; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    tresult note(const std::string& call)
    {
        calls.push_back(call);
        if (inside)
            inside(call);
        return kResultOk;
    }
};
#pragma GCC diagnostic pop

/// The view around the history: a window that can be removed, a generation counter, and counts
/// of what the history asked the view to do.
class FakeView final : public zel::oneknob::GestureHost {
public:
    std::uintptr_t window = 1;
    std::uint64_t generationCount = 1;
    bool removing = false;
    bool destroying = false;
    int activity = 0, invalidations = 0, powerPressCancels = 0, editorCloses = 0, captureReleases = 0,
        powerRefreshes = 0;
    int heldReferences = 0, maxHeldReferences = 0;

    void remove() noexcept
    {
        window = 0;
        ++generationCount;
    }

    std::uintptr_t windowToken() const noexcept override { return window; }
    std::uint64_t generation() const noexcept override { return generationCount; }
    bool isRemoving() const noexcept override { return removing; }
    bool isDestroying() const noexcept override { return destroying; }
    void markActivity() noexcept override { ++activity; }
    void invalidate() noexcept override { ++invalidations; }
    void cancelPowerPress() noexcept override { ++powerPressCancels; }
    void closeValueEditorWithoutCommit() noexcept override { ++editorCloses; }
    void releaseCapture() noexcept override { ++captureReleases; }
    void refreshPowerState() noexcept override { ++powerRefreshes; }
    void holdReferences() noexcept override
    {
        ++heldReferences;
        maxHeldReferences = std::max(maxHeldReferences, heldReferences);
    }
    void dropReferences() noexcept override { --heldReferences; }
};

class GestureHistoryTest : public zel::oneknob::testing::EffectFixture {
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        controller->setComponentHandler(&handler);
        history = std::make_unique<GestureHistory>(*effect, view);
    }
    void TearDown() override
    {
        EXPECT_EQ(view.heldReferences, 0) << "every reference the history took was dropped";
        history.reset();
        controller->setComponentHandler(nullptr);
        EffectFixture::TearDown();
    }

    /// One gesture through the values, as a drag, wheel notch, key, typed value or reset sends them.
    void gesture(std::initializer_list<double> values)
    {
        ASSERT_TRUE(history->beginKnobGesture());
        for (double v : values)
            history->setKnobValue(v);
        history->endKnobGesture();
    }
    /// The host moves the amount (automation, or a host undo): the change counter moves on.
    void hostSetsAmount(double normalized) { controller->setParamNormalized(1, normalized); }

    HookedHandler handler;
    FakeView view;
    std::unique_ptr<GestureHistory> history;
};

std::string describe(const HistoryEntry& e)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %g->%g", e.kind == KnobParameter::amount ? "amount" : "bypass", e.before,
                  e.after);
    return text;
}

TEST_F(GestureHistoryTest, EachUserActionLeavesOneEntryAndOneHostGesture)
{
    struct Case {
        const char* action;
        double start;
        std::vector<double> values;
        double after;
    };
    // The values each input handler sends for its action, from the amount at `start`.
    const Case cases[] = {
        {"drag up", 0.5, {0.52, 0.61, 0.7}, 0.7},
        {"drag beyond the top", 0.9, {1.0, 1.3}, 1.0},
        {"wheel notch", 0.5, {0.51}, 0.51},
        {"arrow key", 0.5, {0.49}, 0.49},
        {"End key", 0.5, {1.0}, 1.0},
        {"typed value", 0.5, {0.75}, 0.75},
        {"reset", 0.7, {0.5}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        hostSetsAmount(c.start); // a fresh token for this case
        history = std::make_unique<GestureHistory>(*effect, view);
        handler.calls.clear();

        ASSERT_TRUE(history->beginKnobGesture());
        for (double v : c.values)
            history->setKnobValue(v);
        history->endKnobGesture();

        ASSERT_EQ(history->undoStack().size(), 1u);
        const HistoryEntry& e = history->undoStack().back();
        EXPECT_EQ(e.kind, KnobParameter::amount);
        EXPECT_EQ(e.before, c.start);
        EXPECT_EQ(e.after, c.after);
        EXPECT_EQ(e.token, effect->changeCount(KnobParameter::amount));
        EXPECT_TRUE(history->redoStack().empty());
        EXPECT_EQ(effect->amount(), c.after);
        ASSERT_EQ(handler.calls.size(), c.values.size() + 2);
        EXPECT_EQ(handler.calls.front(), "begin 1");
        EXPECT_EQ(handler.calls.back(), "end 1");
        EXPECT_GT(view.activity, 0) << "every sent value marks activity";
    }
}

TEST_F(GestureHistoryTest, GestureEndingWhereItBeganLeavesNothing)
{
    gesture({0.6, 0.5});
    gesture({});
    EXPECT_TRUE(history->undoStack().empty());
    EXPECT_EQ(effect->amount(), 0.5);
}

TEST_F(GestureHistoryTest, UndoAndRedoMoveOneEntryBetweenTheStacks)
{
    gesture({0.55, 0.7});
    handler.calls.clear();

    history->stepHistory(false);
    EXPECT_EQ(effect->amount(), 0.5);
    EXPECT_TRUE(history->undoStack().empty());
    ASSERT_EQ(history->redoStack().size(), 1u);
    EXPECT_EQ(describe(history->redoStack().back()), "amount 0.5->0.7");
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 1", "perform 1 0.5", "end 1"}));
    EXPECT_EQ(view.editorCloses, 1) << "an undo closes the value entry box";

    history->stepHistory(true);
    EXPECT_EQ(effect->amount(), 0.7);
    ASSERT_EQ(history->undoStack().size(), 1u);
    EXPECT_TRUE(history->redoStack().empty());

    history->stepHistory(true); // nothing to redo: nothing happens
    EXPECT_EQ(effect->amount(), 0.7);
    EXPECT_EQ(effect->changeCount(KnobParameter::amount), 0u) << "editor steps never count as outside changes";
}

TEST_F(GestureHistoryTest, OutsideChangesMakeEntriesOfThatKindStale)
{
    gesture({0.6});
    history->togglePower();
    gesture({0.8});
    ASSERT_EQ(history->undoStack().size(), 3u);

    hostSetsAmount(0.3); // automation: both amount entries are stale, the power entry is not
    handler.calls.clear();
    history->stepHistory(false);
    EXPECT_EQ(effect->amount(), 0.3) << "a stale undo does nothing visible";
    EXPECT_TRUE(handler.calls.empty());
    ASSERT_EQ(history->undoStack().size(), 1u);
    EXPECT_EQ(describe(history->undoStack().back()), "bypass 0->1");

    history->stepHistory(false);
    EXPECT_FALSE(effect->isBypassed()) << "the power entry still undoes";
    EXPECT_EQ(effect->amount(), 0.3);

    // A change from outside during a gesture: the gesture records nothing.
    ASSERT_TRUE(history->beginKnobGesture());
    history->setKnobValue(0.4);
    hostSetsAmount(0.45);
    history->endKnobGesture();
    EXPECT_TRUE(history->undoStack().empty());
}

TEST_F(GestureHistoryTest, StaleRedoEntryIsPurgedAndAMovedValueRefusesTheStep)
{
    gesture({0.6});
    gesture({0.9});
    history->stepHistory(false); // 0.9 -> 0.6, the 0.6->0.9 entry on redo
    hostSetsAmount(0.2);
    history->stepHistory(true);
    EXPECT_EQ(effect->amount(), 0.2);
    EXPECT_TRUE(history->redoStack().empty());
    EXPECT_TRUE(history->undoStack().empty());
}

TEST_F(GestureHistoryTest, StacksKeepTheNewest128Entries)
{
    for (int i = 1; i <= 130; ++i)
        gesture({i % 2 == 1 ? 0.25 : 0.75});
    ASSERT_EQ(history->undoStack().size(), GestureHistory::stackLimit);
    EXPECT_EQ(describe(history->undoStack().front()), "amount 0.75->0.25") << "changes 1 and 2 were dropped";
    EXPECT_EQ(history->undoStack().capacity(), GestureHistory::stackLimit) << "never grew beyond its reserve";

    for (int i = 0; i < 128; ++i)
        history->stepHistory(false);
    EXPECT_EQ(history->redoStack().size(), GestureHistory::stackLimit);
    EXPECT_TRUE(history->undoStack().empty());
    EXPECT_EQ(effect->amount(), 0.75) << "back to the value before change 3";
}

TEST_F(GestureHistoryTest, NewEditClearsRedoButUndoAndRedoDoNot)
{
    gesture({0.6});
    gesture({0.7});
    history->stepHistory(false);
    history->stepHistory(false);
    ASSERT_EQ(history->redoStack().size(), 2u);
    history->stepHistory(true);
    EXPECT_EQ(history->redoStack().size(), 1u);
    EXPECT_EQ(history->undoStack().size(), 1u);
    gesture({0.1});
    EXPECT_TRUE(history->redoStack().empty());
    EXPECT_EQ(history->undoStack().size(), 2u);
}

TEST_F(GestureHistoryTest, EscDuringADragRevertsAndRecordsNothing)
{
    ASSERT_TRUE(history->beginKnobGesture());
    history->armDrag(100.0); // the drag step re-arms after opening its gesture
    history->setKnobValue(0.6);
    history->setKnobValue(0.85);
    history->cancelKnobDrag(true);
    EXPECT_EQ(effect->amount(), 0.5);
    EXPECT_TRUE(history->undoStack().empty());
    EXPECT_FALSE(history->knobGestureOpen());
    EXPECT_EQ(history->dragState(), GestureHistory::dragIdle);
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"begin 1", "perform 1 0.6", "perform 1 0.85", "perform 1 0.5", "end 1"}));
    EXPECT_EQ(view.captureReleases, 1);

    // Without revert the drag ends where it is and records its entry.
    ASSERT_TRUE(history->beginKnobGesture());
    history->armDrag(100.0);
    history->setKnobValue(0.3);
    history->cancelKnobDrag(false);
    EXPECT_EQ(effect->amount(), 0.3);
    ASSERT_EQ(history->undoStack().size(), 1u);
}

TEST_F(GestureHistoryTest, PowerTogglesAreEntriesOfTheirOwn)
{
    history->togglePower();
    history->togglePower();
    ASSERT_EQ(history->undoStack().size(), 2u);
    EXPECT_EQ(describe(history->undoStack()[0]), "bypass 0->1");
    EXPECT_EQ(describe(history->undoStack()[1]), "bypass 1->0");
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"begin 0", "perform 0 1", "end 0", "begin 0", "perform 0 0", "end 0"}));
    history->stepHistory(false);
    EXPECT_TRUE(effect->isBypassed());
    EXPECT_GE(view.powerRefreshes, 3);
}

TEST_F(GestureHistoryTest, ViewRemovedFromInsideTheHostsCalls)
{
    // Removed during beginEdit: the gesture reports failure and sends nothing more.
    handler.inside = [&](const std::string& call) {
        if (call == "begin 1")
            view.remove();
    };
    EXPECT_FALSE(history->beginKnobGesture());
    history->setKnobValue(0.9);
    EXPECT_EQ(effect->amount(), 0.5);
    history->endKnobGesture();
    EXPECT_EQ(handler.calls.back(), "end 1") << "the host's gesture is still closed";

    // Removed during performEdit: the value went out, but the removed view is not marked active.
    view.window = 2;
    handler.inside = [&](const std::string& call) {
        if (call.rfind("perform", 0) == 0)
            view.remove();
    };
    const int activityBefore = view.activity;
    ASSERT_TRUE(history->beginKnobGesture());
    history->setKnobValue(0.6);
    EXPECT_EQ(view.activity, activityBefore);
    history->setKnobValue(0.7); // a gesture of an older generation sends nothing
    EXPECT_EQ(effect->amount(), 0.6);
    history->endKnobGesture();

    // Re-entry: the host steps the history from inside performEdit of an undo.
    view.window = 3;
    ++view.generationCount;
    handler.inside = nullptr;
    history = std::make_unique<GestureHistory>(*effect, view);
    gesture({0.8});
    int nestedSteps = 0;
    handler.inside = [&](const std::string& call) {
        if (call.rfind("perform", 0) == 0 && nestedSteps++ == 0)
            history->stepHistory(true);
    };
    history->stepHistory(false);
    EXPECT_EQ(effect->amount(), 0.6);
    EXPECT_EQ(history->redoStack().size(), 1u) << "the nested step was refused";
    EXPECT_GE(view.maxHeldReferences, 1);

    // Removed during an undo's edit: the entry is dropped and the amount stays.
    handler.inside = [&](const std::string& call) {
        if (call == "begin 1")
            view.remove();
    };
    history->stepHistory(true);
    EXPECT_EQ(effect->amount(), 0.6);
    EXPECT_TRUE(history->undoStack().empty());
    EXPECT_TRUE(history->redoStack().empty());
}

TEST_F(GestureHistoryTest, NothingHappensWithoutAWindowOrWhileRemoving)
{
    gesture({0.7});
    view.removing = true;
    history->stepHistory(false);
    history->togglePower();
    EXPECT_EQ(effect->amount(), 0.7);
    EXPECT_FALSE(effect->isBypassed());
    view.removing = false;
    view.window = 0;
    EXPECT_FALSE(history->beginKnobGesture());
    history->stepHistory(false);
    EXPECT_EQ(effect->amount(), 0.7);
    EXPECT_EQ(history->undoStack().size(), 1u);
}

TEST_F(GestureHistoryTest, DragStepsFollowThePointerPastTheDeadZone)
{
    struct Case {
        const char* what;
        std::vector<double> moves; ///< scene y of each mouse move after the press at y = 150
        bool fine;
        double after;
        std::size_t entries;
    };
    const Case cases[] = {
        {"no movement", {}, false, 0.5, 0},
        {"inside the dead zone", {149.0, 151.9, 148.1}, false, 0.5, 0},
        {"90 up: the whole travel in the first step", {149.0, 60.0}, false, 1.0, 1},
        {"90 up with Shift", {60.0}, true, 0.55, 1},
        {"up, then down again", {141.0, 159.0}, false, 0.45, 1},
        {"beyond the top clamps; coming back starts from the top", {0.0, 18.0}, false, 0.9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostSetsAmount(0.5);
        history = std::make_unique<GestureHistory>(*effect, view);
        handler.calls.clear();
        history->armDrag(150.0); // the press
        for (double y : c.moves)
            history->dragStep(y, c.fine);
        history->cancelKnobDrag(false); // the release
        EXPECT_NEAR(effect->amount(), c.after, 1e-12);
        EXPECT_EQ(history->undoStack().size(), c.entries);
        if (c.entries == 0) {
            EXPECT_TRUE(handler.calls.empty()) << "a press without a drag tells the host nothing";
        } else {
            EXPECT_EQ(handler.calls.front(), "begin 1");
            EXPECT_EQ(handler.calls.back(), "end 1");
            EXPECT_EQ(history->undoStack().back().before, 0.5);
        }
    }
    // An unarmed drag (the press was elsewhere) moves nothing.
    history->dragStep(10.0, false);
    EXPECT_FALSE(history->knobGestureOpen());
}

TEST_F(GestureHistoryTest, WheelNotchesAndResetsAreOneGestureEach)
{
    history->wheelStep(1.0, false);
    EXPECT_DOUBLE_EQ(effect->amount(), 0.51);
    history->wheelStep(-1.0, true);
    EXPECT_DOUBLE_EQ(effect->amount(), 0.509);
    history->wheelStep(0.0, false);
    history->wheelStep(std::numeric_limits<double>::quiet_NaN(), false);
    history->wheelStep(std::numeric_limits<double>::infinity(), false);
    EXPECT_DOUBLE_EQ(effect->amount(), 0.509);
    EXPECT_EQ(history->undoStack().size(), 2u);
    EXPECT_EQ(handler.calls.size(), 6u) << "two gestures of begin, perform, end";

    history->resetAmount();
    EXPECT_EQ(effect->amount(), 0.5);
    EXPECT_EQ(history->undoStack().size(), 3u);
    handler.calls.clear();
    history->resetAmount();
    EXPECT_TRUE(handler.calls.empty()) << "at the centre a reset sends nothing";
    history->sendAmountGesture(1.0);
    history->wheelStep(3.0, false);
    EXPECT_EQ(effect->amount(), 1.0) << "the top stays the top";
    EXPECT_EQ(history->undoStack().size(), 4u) << "a notch that cannot move records nothing";
}

} // namespace
