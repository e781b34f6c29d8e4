#include "editor/gesture_history.h"

#include "editor/knob_values.h"
#include "editor/scoped_flag.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob {
namespace {

/// Holds the view and its owner for the duration of a call out.
class HeldReferences {
public:
    explicit HeldReferences(GestureHost& host) noexcept : host_(host) { host_.holdReferences(); }
    ~HeldReferences() { host_.dropReferences(); }
    HeldReferences(const HeldReferences&) = delete;
    HeldReferences& operator=(const HeldReferences&) = delete;

private:
    GestureHost& host_;
};

} // namespace

GestureHistory::GestureHistory(KnobClient& client, GestureHost& host) : client_(client), host_(host)
{
    undoStack_.reserve(stackLimit);
    redoStack_.reserve(stackLimit);
}

bool GestureHistory::unchangedSince(std::uintptr_t window, std::uint64_t generation) const noexcept
{
    return host_.windowToken() == window && host_.generation() == generation;
}

double GestureHistory::currentValue(KnobParameter kind) const noexcept
{
    return kind == KnobParameter::amount ? client_.amount() : (client_.isBypassed() ? 1.0 : 0.0);
}

bool GestureHistory::beginKnobGesture() noexcept
{
    const std::uintptr_t window = host_.windowToken();
    const std::uint64_t generation = host_.generation();
    host_.cancelPowerPress();
    if (knobGestureOpen_)
        endKnobGesture();
    dragState_ = dragIdle;
    if (window == 0 || !unchangedSince(window, generation))
        return false;
    gestureStartValue_ = clampedAmount(client_.amount());
    if (!unchangedSince(window, generation))
        return false;
    gestureGeneration_ = generation;
    knobGestureOpen_ = true;
    gestureToken_ = client_.changeCount(KnobParameter::amount);
    client_.beginAmountEdit();
    return unchangedSince(window, generation) && knobGestureOpen_;
}

void GestureHistory::setKnobValue(double value) noexcept
{
    const std::uintptr_t window = host_.windowToken();
    const std::uint64_t generation = host_.generation();
    if (window == 0 || !knobGestureOpen_ || !std::isfinite(value) || gestureGeneration_ != generation || inClientCall_)
        return;
    {
        ScopedFlag inCall(inClientCall_);
        client_.setAmount(std::clamp(value, 0.0, 1.0));
    }
    if (unchangedSince(window, generation))
        host_.markActivity();
}

void GestureHistory::endKnobGesture() noexcept
{
    const bool wasOpen = knobGestureOpen_;
    knobGestureOpen_ = false;
    dragState_ = dragIdle;
    if (!wasOpen)
        return;
    recordHistory(KnobParameter::amount, gestureStartValue_, clampedAmount(client_.amount()), gestureToken_);
    client_.endAmountEdit();
}

void GestureHistory::cancelKnobDrag(bool revert) noexcept
{
    if (revert && inClientCall_)
        return;
    if (revert && knobGestureOpen_ && dragState_ >= dragArmed && client_.amount() != gestureStartValue_) {
        HeldReferences held(host_);
        ScopedFlag inCall(inClientCall_);
        client_.applyIfUnchanged(KnobParameter::amount, client_.amount(), gestureToken_, gestureStartValue_);
    }
    // After a revert the amount is back where it began, so nothing is recorded.
    endKnobGesture();
    host_.releaseCapture();
}

void GestureHistory::pushLimited(std::vector<HistoryEntry>& stack, const HistoryEntry& entry) noexcept
{
    if (stack.size() >= stackLimit)
        stack.erase(stack.begin());
    stack.push_back(entry); // within the reserved room: never allocates
}

void GestureHistory::recordHistory(KnobParameter kind, double before, double after, std::uint64_t token) noexcept
{
    if (before == after || inHistoryStep_ || token != client_.changeCount(kind))
        return;
    pushLimited(undoStack_, HistoryEntry{kind, before, after, token});
    redoStack_.clear();
    host_.invalidate();
}

void GestureHistory::purgeStale(KnobParameter kind) noexcept
{
    const std::uint64_t current = client_.changeCount(kind);
    auto stale = [&](const HistoryEntry& e) { return e.kind == kind && e.token != current; };
    undoStack_.erase(std::remove_if(undoStack_.begin(), undoStack_.end(), stale), undoStack_.end());
    redoStack_.erase(std::remove_if(redoStack_.begin(), redoStack_.end(), stale), redoStack_.end());
}

void GestureHistory::stepHistory(bool redo) noexcept
{
    if (inHistoryStep_ || inClientCall_ || host_.windowToken() == 0 || host_.isRemoving() || host_.isDestroying())
        return;
    HeldReferences held(host_);
    ScopedFlag stepping(inHistoryStep_);

    host_.closeValueEditorWithoutCommit();
    host_.cancelPowerPress();
    cancelKnobDrag(true);

    std::vector<HistoryEntry>& source = redo ? redoStack_ : undoStack_;
    std::vector<HistoryEntry>& target = redo ? undoStack_ : redoStack_;
    if (source.empty() || host_.windowToken() == 0 || host_.isRemoving() || host_.isDestroying())
        return;
    const HistoryEntry entry = source.back();
    source.pop_back();
    const double expected = redo ? entry.before : entry.after;
    const double wanted = redo ? entry.after : entry.before;

    if (client_.changeCount(entry.kind) != entry.token || currentValue(entry.kind) != expected) {
        purgeStale(entry.kind); // the entry is gone already, and so is every other stale one
        host_.invalidate();
        return;
    }

    const std::uintptr_t window = host_.windowToken();
    const std::uint64_t generation = host_.generation();
    const bool isAmount = entry.kind == KnobParameter::amount;
    bool applied = false;
    if (isAmount)
        client_.beginAmountEdit();
    else
        client_.beginBypassEdit();
    if (unchangedSince(window, generation) && !host_.isRemoving() && !host_.isDestroying())
        applied = client_.applyIfUnchanged(entry.kind, expected, entry.token, wanted);
    if (isAmount)
        client_.endAmountEdit();
    else
        client_.endBypassEdit();

    const bool viewChanged = !unchangedSince(window, generation) || host_.isRemoving() || host_.isDestroying();
    if (!applied || viewChanged || client_.changeCount(entry.kind) != entry.token || currentValue(entry.kind) != wanted)
        purgeStale(entry.kind);
    else
        pushLimited(target, entry);
    if (unchangedSince(window, generation)) {
        host_.refreshPowerState();
        host_.invalidate();
    }
}

void GestureHistory::togglePower() noexcept
{
    if (host_.windowToken() == 0 || host_.isRemoving() || host_.isDestroying() || inPowerToggle_)
        return;
    const std::uintptr_t window = host_.windowToken();
    const std::uint64_t generation = host_.generation();
    cancelKnobDrag(false);
    if (!unchangedSince(window, generation) || host_.isRemoving() || host_.isDestroying())
        return;
    const bool before = client_.isBypassed();
    const std::uint64_t token = client_.changeCount(KnobParameter::bypass);
    {
        ScopedFlag toggling(inPowerToggle_);
        client_.beginBypassEdit();
        if (unchangedSince(window, generation) && !host_.isRemoving())
            client_.setBypassed(!before);
        client_.endBypassEdit();
    }
    recordHistory(KnobParameter::bypass, before ? 1.0 : 0.0, client_.isBypassed() ? 1.0 : 0.0, token);
    host_.refreshPowerState();
    host_.invalidate();
}

void GestureHistory::dragStep(double sceneY, bool fine) noexcept
{
    if (dragState_ != dragArmed || sceneY == dragAnchorY_)
        return;
    if (!knobGestureOpen_) {
        if (std::fabs(dragAnchorY_ - sceneY) < dragDeadZoneUnits || !beginKnobGesture())
            return;
        dragState_ = dragArmed; // beginKnobGesture disarms; the drag goes on
    }
    const double travel = fine ? fineDragTravelUnits : dragTravelUnits;
    const double value = clampedAmount(client_.amount()) + (dragAnchorY_ - sceneY) / travel;
    if (std::isfinite(value) && gestureGeneration_ == host_.generation() && !inClientCall_)
        setKnobValue(value);
    dragAnchorY_ = sceneY;
    host_.invalidate();
}

void GestureHistory::wheelStep(double notches, bool fine) noexcept
{
    if (!std::isfinite(notches) || notches == 0.0 || !beginKnobGesture())
        return;
    const double value = clampedAmount(client_.amount()) + notches * (fine ? fineStepSize : stepSize);
    if (std::isfinite(value) && gestureGeneration_ == host_.generation() && !inClientCall_)
        setKnobValue(value);
    endKnobGesture();
    host_.invalidate();
}

void GestureHistory::sendAmountGesture(double value) noexcept
{
    if (!beginKnobGesture())
        return;
    setKnobValue(value);
    endKnobGesture();
}

void GestureHistory::resetAmount() noexcept
{
    if (clampedAmount(client_.amount()) == resetValue)
        return; // at the centre already (a non-finite or negative amount is not)
    sendAmountGesture(resetValue);
}

} // namespace zel::oneknob
