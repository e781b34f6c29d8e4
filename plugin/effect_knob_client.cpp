// KnobClient: the editor's reads, gestures and guarded undo steps. Editor (host UI) thread only;
// the gesture fields are also touched by terminate and destruction, which the host does not run
// concurrently with the editor.

#include "plugin/effect.h"
#include "plugin/parameter_ids.h"

#include <algorithm>
#include <cmath>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::oneknob {

double Effect::amount() const noexcept { return shared_.amountValue(); }
bool Effect::isBypassed() const noexcept { return shared_.bypassed(); }

std::uint64_t Effect::changeCount(KnobParameter which) const noexcept
{
    switch (which) {
    case KnobParameter::amount:
        return amountChangeCount_.load(std::memory_order_relaxed);
    case KnobParameter::bypass:
        return bypassChangeCount_.load(std::memory_order_relaxed);
    }
    return 0; // a selector from outside the enumeration
}

void Effect::takeGestureHandler() noexcept
{
    IComponentHandler* current = getComponentHandler();
    if (gestureHandler_.get() != current)
        gestureHandler_ = current; // adds a reference to the new one, releases a different old one
}

void Effect::beginAmountEdit() noexcept
{
    if (gestureOpen_)
        return;
    gestureOpen_ = true;
    gestureParamId_ = amountParamId;
    takeGestureHandler();
    if (gestureHandler_)
        gestureHandler_->beginEdit(amountParamId);
}

void Effect::beginBypassEdit() noexcept
{
    endGesture();
    gestureOpen_ = true;
    gestureParamId_ = bypassParamId;
    takeGestureHandler();
    if (gestureHandler_)
        gestureHandler_->beginEdit(bypassParamId);
}

void Effect::endGesture() noexcept
{
    if (!gestureOpen_)
        return;
    gestureOpen_ = false;
    IPtr<IComponentHandler> held = gestureHandler_; // keeps it alive until endEdit returns
    gestureHandler_ = nullptr;
    if (held)
        held->endEdit(gestureParamId_);
}

void Effect::endAmountEdit() noexcept { endGesture(); }
void Effect::endBypassEdit() noexcept { endGesture(); }

void Effect::setAmount(double normalized) noexcept
{
    if (!std::isfinite(normalized) || !gestureOpen_ || gestureParamId_ != amountParamId ||
        parameters.getParameter(amountParamId) == nullptr)
        return;
    const double stored = std::clamp(normalized, 0.0, 1.0);
    const std::uint64_t held = acquireSequence(shared_.writerSequence);
    shared_.storeAmountHeld(stored);
    const tresult mirrored = mirrorParameter(amountParamId, stored);
    releaseSequence(shared_.writerSequence, held);
    if (mirrored != kResultOk)
        return;
    if (gestureHandler_)
        gestureHandler_->performEdit(amountParamId, stored);
    setDirty(true);
}

void Effect::setBypassed(bool on) noexcept
{
    if (!gestureOpen_ || gestureParamId_ != bypassParamId || parameters.getParameter(bypassParamId) == nullptr)
        return;
    const std::uint64_t held = acquireSequence(shared_.writerSequence);
    shared_.storeBypassHeld(on);
    const tresult mirrored = mirrorParameter(bypassParamId, on ? 1.0 : 0.0);
    releaseSequence(shared_.writerSequence, held);
    if (mirrored != kResultOk)
        return;
    if (gestureHandler_)
        gestureHandler_->performEdit(bypassParamId, shared_.bypassed() ? 1.0 : 0.0);
    setDirty(true);
}

bool Effect::applyIfUnchanged(KnobParameter which, double expected, std::uint64_t token, double value) noexcept
{
    const bool isAmount = which == KnobParameter::amount;
    if ((!isAmount && which != KnobParameter::bypass) || !std::isfinite(value) || !gestureOpen_)
        return false;
    const ParamID id = parameterIdOf(which);
    if (gestureParamId_ != id || parameters.getParameter(id) == nullptr)
        return false; // not the open gesture's parameter, or not initialised: nothing changes
    std::atomic<std::uint64_t>& counter = isAmount ? amountChangeCount_ : bypassChangeCount_;
    auto current = [&] { return isAmount ? shared_.amountValue() : (shared_.bypassed() ? 1.0 : 0.0); };

    const std::uint64_t held = acquireSequence(shared_.writerSequence);
    if (counter.load(std::memory_order_relaxed) != token || !(current() == expected)) {
        abandonSequence(shared_.writerSequence, held); // readers see no change
        return false;
    }
    // The amount clamped to 0..1 as a drag stores it (a value outside would be saved and then
    // refused by every later load); the bypass bit set when the value is at least the on threshold.
    const double stored = isAmount ? std::clamp(value, 0.0, 1.0) : (value >= bypassOnThreshold ? 1.0 : 0.0);
    if (isAmount)
        shared_.storeAmountHeld(stored);
    else
        shared_.storeBypassHeld(stored == 1.0);
    mirrorParameter(id, stored);
    releaseSequence(shared_.writerSequence, held);

    if (counter.load(std::memory_order_relaxed) != token || !(current() == stored))
        return false;
    if (gestureHandler_)
        gestureHandler_->performEdit(id, stored);
    setDirty(true);
    return counter.load(std::memory_order_relaxed) == token && current() == stored;
}

} // namespace zel::oneknob
