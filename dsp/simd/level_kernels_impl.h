#pragma once
// The level kernels as templates on the vector type V (two or four doubles).

#include "dsp/simd/level_kernels.h"

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

namespace zel::dsp::simd::levels {
inline namespace VEXLO_SIMD_ISA {

using fastmath::Double2;
using fastmath::Double4;
using ops::load;
using ops::splat;
using ops::store;

template <class V>
inline void decibels(const double* power, int count, double* db) noexcept
{
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const V p = load<V>(power + i);
        const auto silent = p <= floorPower;
        // Silent lanes take the logarithm of 1 instead (no slow path for 0), then the floor.
        const V safe = silent ? V{} + 1.0 : p;
        const V level = 10.0 * fastmath::log10(safe);
        store(db + i, silent ? V{} + floorDb : level);
    }
    for (; i < count; ++i)
        db[i] = power[i] <= floorPower ? floorDb : 10.0 * fastmath::log10(power[i]);
}

/// The pair (left[j], right[j]) as doubles.
inline Double2 pairAt(const float* left, const float* right, int j) noexcept
{
    return fastmath::bitsAs<Double2>(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left + j), _mm_load_ss(right + j))));
}
inline Double2 pairAt(const double* left, const double* right, int j) noexcept { return Double2{left[j], right[j]}; }

template <class Sample>
inline int follow(LevelFollowers& state, const Sample* left, const Sample* right, const LevelFollowRun& run) noexcept
{
#if defined(__AVX__)
    // Powers and low-passes in one four-lane value [power L, power R, low-pass L, low-pass R], from
    // [x·x, x·1]: the same products and steps as the pairs.
    Double4 followers{state.power[0], state.power[1], state.lowPass[0], state.lowPass[1]};
    const Double4 factors{run.powerFactor, run.powerFactor, run.lowPassFactor, run.lowPassFactor};
    const Double2 one{1.0, 1.0};
#else
    Double2 power{state.power[0], state.power[1]};
    Double2 lowPass{state.lowPass[0], state.lowPass[1]};
    const Double2 powerFactor = splat<Double2>(run.powerFactor);
    const Double2 lowPassFactor = splat<Double2>(run.lowPassFactor);
#endif
    double slow = state.slow;
    const double slowFactor = run.slowFactor;
    const auto step = [&](int j) noexcept {
        const Double2 x = pairAt(left, right, j);
#if defined(__AVX__)
        const Double4 xx = __builtin_shufflevector(x, x, 0, 1, 0, 1);
        followers += (xx * __builtin_shufflevector(x, one, 0, 1, 2, 3) - followers) * factors;
        const double p0 = followers[0], p1 = followers[1];
#else
        power += (x * x - power) * powerFactor;
        lowPass += (x - lowPass) * lowPassFactor;
        const double p0 = power[0], p1 = power[1];
#endif
        // The larger channel's: a power is never negative, so max(p1, max(p0, 0)) is max(p1, p0).
        const double p = p1 < p0 ? p0 : p1;
        run.power[j] = p;
        slow += (p - slow) * slowFactor;
        run.slowPower[j] = slow;
    };
    // In stretches up to the next decimated sample, which takes the stretch's last low-pass.
    int phase = state.phase;
    int written = 0;
    for (int j = 0; j < run.count;) {
        const int toHistory = run.decimation - phase > 1 ? run.decimation - phase : 1;
        const int stretch = toHistory < run.count - j ? toHistory : run.count - j;
        for (const int stop = j + stretch; j < stop; ++j)
            step(j);
        if (stretch < toHistory) {
            phase += stretch;
            continue;
        }
        phase = 0;
#if defined(__AVX__)
        store(run.decimated + 2 * written, __builtin_shufflevector(followers, followers, 2, 3));
#else
        store(run.decimated + 2 * written, lowPass);
#endif
        ++written;
    }
#if defined(__AVX__)
    state.power[0] = followers[0];
    state.power[1] = followers[1];
    state.lowPass[0] = followers[2];
    state.lowPass[1] = followers[3];
#else
    state.power[0] = power[0];
    state.power[1] = power[1];
    state.lowPass[0] = lowPass[0];
    state.lowPass[1] = lowPass[1];
#endif
    state.slow = slow;
    state.phase = phase;
    return written;
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::levels
