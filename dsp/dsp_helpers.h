#pragma once
// Small shared pieces of the restoration engine: one-pole factors, decibel conversion, the
// Butterworth section constants, the smoothstep decision shape, the 5 ms linear glide and the
// reading of untrusted samples. Header-only; every stage uses these instead of its own copy.

#include "dsp/engine_limits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zel::dsp {

// One-pole smoothing comes in two spellings. A stored *factor* k = 1 − exp(−1/(τ·fs)) is the share
// of the step taken per sample, y += (x − y)·k; a stored *coefficient* c = exp(−1/(τ·fs)) is the
// share kept, y = x + (y − x)·c. Members are named after which one they hold.

/// One-pole smoothing factor k = 1 − exp(−1 / (τ·fs)) for y += (x − y)·k.
/// `rateHz` is the sample rate, or for per-hop stages the hop rate.
inline double onePoleFactor(double timeConstantSeconds, double rateHz) noexcept
{
    return 1.0 - std::exp(-1.0 / (timeConstantSeconds * rateHz));
}

/// The complementary coefficient exp(−1 / (τ·fs)), for stages that store y = c·y + (1 − c)·x.
inline double onePoleCoefficient(double timeConstantSeconds, double rateHz) noexcept
{
    return std::exp(-1.0 / (timeConstantSeconds * rateHz));
}

/// ln(10)/20: a level of d dB is the gain 10^(d/20) = exp(d·ln10/20).
inline constexpr double decibelsToNepers = 0.11512925464970229;

/// 1/Q of the two biquad sections of a fourth-order Butterworth filter: 2·cos(π/8) and
/// 2·sin(π/8) = 2·cos(3π/8).
inline constexpr std::array<double, 2> butterworth4InverseQ{1.8477590650225735, 0.7653668647301796};
/// The damping k = 1/Q of the state-variable sections of the rumble filter's fourth-order
/// Butterworth cascades, 2·cos(π/8) and 2·sin(π/8) with the digits the filter was tuned with (the
/// second 3 units in the last place below butterworth4InverseQ[1]; the rumble filter's output is
/// defined with these).
inline constexpr std::array<double, 2> butterworth4Damping{1.8477590650225735, 0.7653668647301792};
/// Damping of the three sections of a sixth-order Butterworth, 2·cos(π/12), √2 and 2·sin(π/12), in
/// the rumble filter's digits.
inline constexpr std::array<double, 3> butterworth6Damping{1.9318516525781346, 1.414213562373094, 0.5176380902050414};

/// Smoothstep S(u) = u²(3 − 2u) on u clamped to 0..1: the common soft decision of the detectors.
inline double smoothstep(double u) noexcept
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

constexpr bool isPowerOfTwo(int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

/// A value that glides linearly to each new target in glideSeconds, one step per sample; the first
/// target after a reset is taken at once. A new target during a glide restarts it from where the
/// value is. Used for the engine frame's mix and the engine's amount.
class LinearGlide {
public:
    /// The glide length at `sampleRateHz`: lround(glideSeconds·fs) samples, at least one.
    void prepare(double sampleRateHz) noexcept
    {
        lengthSamples_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(glideSeconds * sampleRateHz)));
    }
    /// Not initialised, resting at `value`: the next target is taken without a glide.
    void reset(double value) noexcept
    {
        value_ = value;
        target_ = value;
        step_ = 0.0;
        remainingSamples_ = 0;
        initialised_ = false;
    }
    void setTarget(double target) noexcept
    {
        if (!initialised_) {
            initialised_ = true;
            value_ = target;
            target_ = target;
        } else if (target != target_) {
            target_ = target;
            remainingSamples_ = lengthSamples_;
            step_ = (target - value_) / static_cast<double>(lengthSamples_);
        }
    }
    /// One sample on; the last step lands exactly on the target.
    void advance() noexcept
    {
        if (remainingSamples_ > 0) {
            value_ += step_;
            if (--remainingSamples_ == 0)
                value_ = target_;
        }
    }
    bool gliding() const noexcept { return remainingSamples_ > 0; }
    double value() const noexcept { return value_; }

private:
    double value_ = 0.0;
    double target_ = 0.0;
    double step_ = 0.0;
    std::int32_t lengthSamples_ = 1;
    std::int32_t remainingSamples_ = 0;
    bool initialised_ = false;
};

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

/// A sample made finite (non-finite reads as 0) and limited to ±inputLimit, as every stage reads it.
inline double sanitisedSample(double x) noexcept { return std::clamp(finiteOrZero(x), -inputLimit, inputLimit); }

} // namespace zel::dsp
