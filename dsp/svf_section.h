#pragma once
// The trapezoidal (zero-delay-feedback) state-variable filter section and the Butterworth cascades
// built from it. Header-only; shared by every stage that needs a state-variable section.
//
// For prewarped frequency g = tan(π·f/fs), damping k, states s1, s2 and input x:
//   a1 = 1/(1 + g(g + k)), a2 = g·a1, a3 = g·a2
//   d = x − s2, bp = a1·s1 + a2·d, lp = s2 + a2·s1 + a3·d
//   s1 ← 2·bp − s1, s2 ← 2·lp − s2, hp = x − k·bp − lp
// A new state below 1e-25 in magnitude is stored as 0, so decaying tails never reach denormals.

#include <array>
#include <cmath>
#include <cstddef>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

// The Butterworth damping values of the cascades (butterworth4Damping, butterworth6Damping) are in
// dsp_helpers.h with the other Butterworth constants.

/// Coefficients of one section, designed from g and k.
struct SvfCoefficients {
    double a1 = 1.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double k = 0.0;

    static SvfCoefficients design(double g, double k) noexcept
    {
        SvfCoefficients c;
        c.a1 = 1.0 / (1.0 + g * (g + k));
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        c.k = k;
        return c;
    }
};

/// Outputs of one section tick.
struct SvfOutputs {
    double lowPass;
    double bandPass;
    double highPass;
};

/// State of one section: two integrator memories.
struct SvfSection {
    double s1 = 0.0;
    double s2 = 0.0;

    static double flushTiny(double v) noexcept { return std::fabs(v) < 1e-25 ? 0.0 : v; }

    SvfOutputs tick(const SvfCoefficients& c, double x) noexcept
    {
        const double d = x - s2;
        const double bp = c.a1 * s1 + c.a2 * d;
        const double lp = s2 + c.a2 * s1 + c.a3 * d;
        s1 = flushTiny(2.0 * bp - s1);
        s2 = flushTiny(2.0 * lp - s2);
        return {lp, bp, x - c.k * bp - lp};
    }

    void clear() noexcept { s1 = s2 = 0.0; }
};

/// N sections in series, each passing its low-pass (or high-pass) output on.
template <std::size_t N>
struct SvfCascade {
    std::array<SvfSection, N> sections{};

    double lowPass(const std::array<SvfCoefficients, N>& c, double x) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            x = sections[i].tick(c[i], x).lowPass;
        return x;
    }
    double highPass(const std::array<SvfCoefficients, N>& c, double x) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            x = sections[i].tick(c[i], x).highPass;
        return x;
    }
    void clear() noexcept
    {
        for (auto& s : sections)
            s.clear();
    }
};

/// Coefficients of a Butterworth cascade at prewarped frequency g.
template <std::size_t N>
std::array<SvfCoefficients, N> designButterworth(double g, const std::array<double, N>& damping) noexcept
{
    std::array<SvfCoefficients, N> c{};
    for (std::size_t i = 0; i < N; ++i)
        c[i] = SvfCoefficients::design(g, damping[i]);
    return c;
}

} // namespace zel::dsp
