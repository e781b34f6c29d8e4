#pragma once
// Small shared pieces of the restoration engine: one-pole factors, the smoothstep decision shape
// and the reading of untrusted samples. Header-only; every stage uses these instead of its own copy.

#include <algorithm>
#include <cmath>
#include <cstring>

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

/// Two doubles processed as one (a GCC/Clang vector: SSE2 on x86-64, NEON on ARM). Arithmetic is
/// lane by lane with IEEE semantics, so a loop over pairs gives the same values as the scalar
/// loop; hot loops use it where the compiler does not find the vector form by itself.
typedef double DoublePair __attribute__((vector_size(16)));

/// Unaligned load and store of two adjacent doubles.
inline DoublePair loadPair(const double* p) noexcept
{
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storePair(double* p, DoublePair v) noexcept { std::memcpy(p, &v, sizeof v); }

/// Every stage reads a non-finite sample as 0.
inline double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }
inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

} // namespace zel::dsp
