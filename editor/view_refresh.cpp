#include "editor/view_refresh.h"

#include "editor/knob_values.h"

namespace zel::oneknob {

bool ViewRefresh::powerChanged(bool bypassed) noexcept
{
    if (bypassed == cachedBypass_)
        return false;
    cachedBypass_ = bypassed;
    return true;
}

bool ViewRefresh::amountNeedsRepaint(double amount, bool dragArmed, double nowSeconds) noexcept
{
    const double shown = clampedAmount(amount);
    if (shown == lastPaintedAmount_ && !dragArmed && !(flashDeadline_ > 0.0))
        return false;
    lastPaintedAmount_ = shown;
    if (!dragArmed && nowSeconds >= flashDeadline_)
        flashDeadline_ = 0.0; // this was the last repaint of the activity period
    return true;
}

} // namespace zel::oneknob
