#pragma once
// Second-order IIR sections in transposed direct form II, with the designs the restoration stages
// use. Coefficients are designed in double once (in a stage's prepare); the per-sample kernel is the
// difference equation
//     y = b0·x + s1;   s1 = b1·x − a1·y + s2;   s2 = b2·x − a2·y
// and a state whose magnitude falls below 1e-30 is flushed to 0, so that a decaying filter never
// drifts into denormal numbers (which are slow on x86 and carry no audible information).

#include <cmath>
#include <numbers>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

/// Normalised biquad coefficients (a0 = 1).
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    /// Bilinear-transform low-pass with K = tan(π·f/fs): n = 1 / (1 + K/Q + K²),
    /// b = (K², 2K², K²)·n, a1 = 2(K² − 1)·n, a2 = (1 − K/Q + K²)·n.
    /// Two sections with 1/Q = 2·cos(π/8) and 2·cos(3π/8) make a fourth-order Butterworth filter.
    static BiquadCoefficients lowPass(double cutoffHz, double sampleRateHz, double inverseQ) noexcept
    {
        const double k = std::tan(std::numbers::pi * cutoffHz / sampleRateHz);
        const double k2 = k * k;
        const double n = 1.0 / (1.0 + k * inverseQ + k2);
        return {k2 * n, 2.0 * k2 * n, k2 * n, 2.0 * (k2 - 1.0) * n, (1.0 - k * inverseQ + k2) * n};
    }

    /// The matching high-pass: same denominator, numerator (1, −2, 1)·n.
    static BiquadCoefficients highPass(double cutoffHz, double sampleRateHz, double inverseQ) noexcept
    {
        const double k = std::tan(std::numbers::pi * cutoffHz / sampleRateHz);
        const double k2 = k * k;
        const double n = 1.0 / (1.0 + k * inverseQ + k2);
        return {n, -2.0 * n, n, 2.0 * (k2 - 1.0) * n, (1.0 - k * inverseQ + k2) * n};
    }

    /// Band-pass with 0 dB gain at the centre: ω = 2π·f/fs, α = sin ω / (2Q),
    /// b = (α, 0, −α) / (1 + α), a1 = −2 cos ω / (1 + α), a2 = (1 − α) / (1 + α).
    static BiquadCoefficients bandPass(double centreHz, double sampleRateHz, double q) noexcept
    {
        const double omega = 2.0 * std::numbers::pi * centreHz / sampleRateHz;
        const double alpha = std::sin(omega) / (2.0 * q);
        const double n = 1.0 / (1.0 + alpha);
        return {alpha * n, 0.0, -alpha * n, -2.0 * std::cos(omega) * n, (1.0 - alpha) * n};
    }
};

/// One biquad section: its coefficients followed by its two states. T is double for one channel,
/// or DoublePair for two channels with the same coefficients run as one (lane 0 left, lane 1
/// right); each lane then computes exactly what the one-channel section computes.
template <class T>
struct BasicBiquadSection {
    BiquadCoefficients coefficients;
    T s1{};
    T s2{};

    void clear() noexcept { s1 = s2 = T{}; }

    T process(T x) noexcept
    {
        const BiquadCoefficients& c = coefficients;
        const T y = c.b0 * x + s1;
        s1 = flushTiny(c.b1 * x - c.a1 * y + s2);
        s2 = flushTiny(c.b2 * x - c.a2 * y);
        return y;
    }

private:
    static double flushTiny(double v) noexcept { return std::fabs(v) < 1e-30 ? 0.0 : v; }
    static DoublePair flushTiny(DoublePair v) noexcept
    {
        const DoublePair zero{0.0, 0.0};
        return (v < 1e-30 && v > -1e-30) ? zero : v; // |v| < 1e-30, lane by lane
    }
};

using BiquadSection = BasicBiquadSection<double>;
using StereoBiquadSection = BasicBiquadSection<DoublePair>;

} // namespace zel::dsp
