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

double Effect::amount() const noexcept { return shared.amountValue(); }
bool Effect::isBypassed() const noexcept { return shared.bypassed(); }

std::uint64_t Effect::changeCount(KnobParameter which) const noexcept
{
    switch (which) {
    case KnobParameter::amount:
        return amountChangeCount.load(std::memory_order_relaxed);
    case KnobParameter::bypass:
        return bypassChangeCount.load(std::memory_order_relaxed);
    }
    return 0; // a selector from outside the enumeration
}

void Effect::takeGestureHandler() noexcept
{
    IComponentHandler* current = getComponentHandler();
    if (gestureHandler.get() != current)
        gestureHandler = current; // adds a reference to the new one, releases a different old one
}

void Effect::beginAmountEdit() noexcept
{
    if (gestureOpen)
        return;
    gestureOpen = true;
    gestureParamId = amountParamId;
    takeGestureHandler();
    if (gestureHandler)
        gestureHandler->beginEdit(amountParamId);
}

void Effect::beginBypassEdit() noexcept
{
    endGesture();
    gestureOpen = true;
    gestureParamId = bypassParamId;
    takeGestureHandler();
    if (gestureHandler)
        gestureHandler->beginEdit(bypassParamId);
}

void Effect::endGesture() noexcept
{
    if (!gestureOpen)
        return;
    gestureOpen = false;
    IPtr<IComponentHandler> held = gestureHandler; // keeps it alive until endEdit returns
    gestureHandler = nullptr;
    if (held)
        held->endEdit(gestureParamId);
}

void Effect::endAmountEdit() noexcept { endGesture(); }
void Effect::endBypassEdit() noexcept { endGesture(); }

void Effect::setAmount(double normalized) noexcept
{
    if (!std::isfinite(normalized) || !gestureOpen || gestureParamId != amountParamId ||
        parameters.getParameter(amountParamId) == nullptr)
        return;
    const double stored = std::clamp(normalized, 0.0, 1.0);
    const std::uint64_t held = acquireSequence(shared.writerSequence);
    shared.storeAmountHeld(stored);
    const tresult mirrored = mirrorParameter(amountParamId, stored);
    releaseSequence(shared.writerSequence, held);
    if (mirrored != kResultOk)
        return;
    if (gestureHandler)
        gestureHandler->performEdit(amountParamId, stored);
    setDirty(true);
}

void Effect::setBypassed(bool on) noexcept
{
    if (!gestureOpen || gestureParamId != bypassParamId || parameters.getParameter(bypassParamId) == nullptr)
        return;
    const std::uint64_t held = acquireSequence(shared.writerSequence);
    shared.storeBypassHeld(on);
    const tresult mirrored = mirrorParameter(bypassParamId, on ? 1.0 : 0.0);
    releaseSequence(shared.writerSequence, held);
    if (mirrored != kResultOk)
        return;
    if (gestureHandler)
        gestureHandler->performEdit(bypassParamId, shared.bypassed() ? 1.0 : 0.0);
    setDirty(true);
}

bool Effect::applyIfUnchanged(KnobParameter which, double expected, std::uint64_t token, double value) noexcept
{
    const bool isAmount = which == KnobParameter::amount;
    if ((!isAmount && which != KnobParameter::bypass) || !std::isfinite(value) || !gestureOpen)
        return false;
    const ParamID id = parameterIdOf(which);
    if (gestureParamId != id)
        return false;
    std::atomic<std::uint64_t>& counter = isAmount ? amountChangeCount : bypassChangeCount;
    auto current = [&] { return isAmount ? shared.amountValue() : (shared.bypassed() ? 1.0 : 0.0); };

    const std::uint64_t held = acquireSequence(shared.writerSequence);
    if (counter.load(std::memory_order_relaxed) != token || !(current() == expected)) {
        abandonSequence(shared.writerSequence, held); // readers see no change
        return false;
    }
    // The amount exactly as passed (the editor passes only values it read here); the bypass bit
    // set when the value is at least 0.5.
    const double stored = isAmount ? value : (value >= 0.5 ? 1.0 : 0.0);
    if (isAmount)
        shared.storeAmountHeld(stored);
    else
        shared.storeBypassHeld(stored == 1.0);
    if (parameters.getParameter(id) != nullptr)
        mirrorParameter(id, stored);
    releaseSequence(shared.writerSequence, held);

    if (counter.load(std::memory_order_relaxed) != token || !(current() == stored))
        return false;
    if (gestureHandler)
        gestureHandler->performEdit(id, stored);
    setDirty(true);
    return counter.load(std::memory_order_relaxed) == token && current() == stored;
}

} // namespace zel::oneknob
