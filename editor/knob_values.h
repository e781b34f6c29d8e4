#pragma once
// The knob's value as the editor shows it: the clamp applied to every amount read through
// KnobClient, and the two angle curves of the scene (value ring and knob pointer).

#include <cmath>

namespace zel::oneknob {

/// An amount read from KnobClient as the editor uses it: non-finite → 0, then limited to 0..1.
inline double clampedAmount(double amount) noexcept
{
    if (!std::isfinite(amount))
        return 0.0;
    return amount < 0.0 ? 0.0 : (amount > 1.0 ? 1.0 : amount);
}

/// Sweep of the value ring in degrees (positive = clockwise from the top): 135·(2t − 1), written
/// in the knob curve's two-segment Hermite form so that both curves round alike.
double ringAngle(double amount) noexcept;

/// Rotation of the knob pointer in degrees: a two-segment cubic Hermite curve in s = |2t − 1|
/// through 0° (s = 0), 44.7673° (s = 0.4) and 135° (s = 1), signed like 2t − 1. It turns slower
/// than the ring near the centre and meets it at both ends.
double knobAngle(double amount) noexcept;

} // namespace zel::oneknob
