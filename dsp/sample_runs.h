#pragma once
// Runs of samples read and copied the way every stage reads a sample (dsp_helpers.h:
// finiteOrZero, sanitisedSample), four floats or two doubles at a time. For code built for the
// baseline only (never include this from dsp/simd): each lane does what the scalar form does.

#include "dsp/dsp_helpers.h"
#include "dsp/simd/lane_ops.h"

#include <bit>
#include <cfloat>
#include <cstdint>

#include <emmintrin.h>

namespace zel::dsp::runs {

typedef float Float4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

using simd::ops::load;
using simd::ops::store;

/// The float limit that sanitisedSample's ±inputLimit amounts to: no float lies above it and not
/// above inputLimit.
inline constexpr float inputLimitFloat = static_cast<float>(inputLimit);

/// True when every sample of x[0..count) is finite and within ±inputLimit, so that reading them
/// as stages do (sanitisedSample) leaves each as it is.
inline bool allPlain(const float* x, int count) noexcept
{
    const Float4 limit = Float4{} + inputLimitFloat;
    Int4 plain = Int4{} - 1;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Int4 magnitude = load<Int4>(x + i) & 0x7FFFFFFF;
        plain &= load<Float4>(&magnitude) <= limit; // false for ±∞ and NaN
    }
    bool all = ((plain[0] & plain[1]) & (plain[2] & plain[3])) != 0;
    for (; i < count; ++i)
        all &= std::fabs(x[i]) <= inputLimitFloat;
    return all;
}

/// True when copySanitised would give every sample of x[0..count) back as it is, bit for bit, under
/// the engine's control word: each is ±0 or a normal float within ±inputLimit (a subnormal one
/// would read as 0 under denormals-are-zero). Integer comparisons of the magnitudes' bits, so
/// that the answer does not depend on the control word.
inline bool allSanitised(const float* x, int count) noexcept
{
    constexpr std::int32_t smallestNormalBits = 0x00800000;
    const std::int32_t limitBits = std::bit_cast<std::int32_t>(inputLimitFloat);
    const Int4 zero{};
    Int4 plain = Int4{} - 1;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Int4 magnitude = load<Int4>(x + i) & 0x7FFFFFFF;
        plain &= (magnitude == zero) | ((magnitude >= smallestNormalBits) & (magnitude <= limitBits));
    }
    bool all = ((plain[0] & plain[1]) & (plain[2] & plain[3])) != 0;
    for (; i < count; ++i) {
        const std::int32_t magnitude = std::bit_cast<std::int32_t>(x[i]) & 0x7FFFFFFF;
        all &= magnitude == 0 || (magnitude >= smallestNormalBits && magnitude <= limitBits);
    }
    return all;
}

/// True when some sample of x[0..count) is not zero (compared as floats, so that under
/// denormals-are-zero a subnormal sample counts as zero, as it does read as a double).
inline bool anyNonZero(const float* x, int count) noexcept
{
    Int4 nonZero = Int4{};
    int i = 0;
    for (; i + 4 <= count; i += 4)
        nonZero |= load<Float4>(x + i) != 0.0f;
    bool any = ((nonZero[0] | nonZero[1]) | (nonZero[2] | nonZero[3])) != 0;
    for (; i < count && !any; ++i)
        any = x[i] != 0.0f;
    return any;
}

/// out[i] = in[i], or 0 where it is not finite (finiteOrZero), for i < count.
inline void copyFinite(const float* in, float* out, int count) noexcept
{
    const Float4 largest = Float4{} + FLT_MAX;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Int4 bits = load<Int4>(in + i);
        const Int4 magnitude = bits & 0x7FFFFFFF;
        const Int4 finite = load<Float4>(&magnitude) <= largest; // false for ±∞ and NaN
        store(out + i, bits & finite);
    }
    for (; i < count; ++i)
        out[i] = finiteOrZero(in[i]);
}

/// out[i] = (float)sanitisedSample(in[i]) for i < count: non-finite as 0, limited to ±inputLimit.
/// Through double as the scalar form goes, so that the control word treats subnormal samples
/// alike (under denormals-are-zero the widening reads them as 0).
inline void copySanitised(const float* in, float* out, int count) noexcept
{
    // max and min take the bound where the scalar clamp does (they differ only at equality, where
    // both values are the same); non-finite lanes are cleared by the mask afterwards.
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128d high = _mm_set1_pd(inputLimit);
    const __m128d low = _mm_set1_pd(-inputLimit);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(x, magnitudeMask), largest); // false for ±∞ and NaN
        const __m128d a = _mm_min_pd(_mm_max_pd(_mm_cvtps_pd(x), low), high);
        const __m128d b = _mm_min_pd(_mm_max_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), low), high);
        const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b));
        _mm_storeu_ps(out + i, _mm_and_ps(y, finite));
    }
    for (; i < count; ++i)
        out[i] = static_cast<float>(sanitisedSample(static_cast<double>(in[i])));
}

} // namespace zel::dsp::runs
