#pragma once
// Small shared pieces of the restoration engine: one-pole factors, the smoothstep decision shape
// and the reading of untrusted samples. Header-only; every stage uses these instead of its own copy.

#include <algorithm>
#include <cmath>

namespace zel::dsp {

/// One-pole smoothing factor k = 1 − exp(−1 / (τ·fs)) for y += (x − y)·k.
/// `rateHz` is the sample rate, or for per-hop stages the hop rate.
inline double onePoleFactor(double timeConstantSeconds, double rateHz) noexcept
{
    return 1.0 - std::exp(-1.0 / (timeConstantSeconds * rateHz));
}

/// The complementary factor exp(−1 / (τ·fs)), for stages that store y = c·y + (1 − c)·x.
inline double onePoleCoefficient(double timeConstantSeconds, double rateHz) noexcept
{
    return std::exp(-1.0 / (timeConstantSeconds * rateHz));
}

/// Smoothstep S(u) = u²(3 − 2u) on u clamped to 0..1: the common soft decision of the detectors.
inline double smoothstep(double u) noexcept
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

/// Every stage reads a non-finite sample as 0.
inline double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }
inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

} // namespace zel::dsp
