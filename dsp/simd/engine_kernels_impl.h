#pragma once
// The engine's and the frame's passes as one set of functions, included once by each instruction
// set's file: eight floats or four doubles per AVX vector, four floats or two doubles per SSE2
// one. Lane by lane the operations are those of the scalar forms (finiteOrZero, the clamps as max
// and min with the bound first, exp of dsp/fast_math.h, products through double), so both builds
// give the same bits.

#include "dsp/fast_math.h"
#include "dsp/simd/engine_kernels.h"

#include <cfloat>

#include <immintrin.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::engine {
inline namespace VEXLO_SIMD_ISA {

/// x, or 0 where it is not finite (the builtin: no library function, which a build without
/// inlining would share between the instruction sets' objects).
inline float finiteOrZero(float x) noexcept { return __builtin_isfinite(x) ? x : 0.0f; }
inline double finiteOrZero(double x) noexcept { return __builtin_isfinite(x) ? x : 0.0; }

inline std::int32_t takeInput(const float* left, const float* right, std::int32_t count, float limit, double* dry,
                              float* engineLeft, float* engineRight) noexcept
{
    // A non-finite float is non-finite as a double, so both steps work on the floats; max and min
    // against the limit give the clamp's value (they differ only at equality, where both values are
    // the same). A subnormal engine sample becomes a zero of its sign, as the engine would read it
    // under denormals-are-zero.
    std::int32_t i = 0;
#if defined(__AVX__)
    const __m256 largest = _mm256_set1_ps(FLT_MAX);
    const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 high = _mm256_set1_ps(limit);
    const __m256 low = _mm256_set1_ps(-limit);
    const __m256 smallest = _mm256_set1_ps(FLT_MIN);
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const auto finiteOrZero8 = [&](__m256 v) {
        return _mm256_and_ps(v, _mm256_cmp_ps(_mm256_and_ps(v, magnitudeMask), largest, _CMP_LE_OQ));
    };
    const auto forEngine8 = [&](__m256 v) {
        const __m256 normalOrZero =
            _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(v, magnitudeMask), smallest, _CMP_GE_OQ), signMask);
        return _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(v, low), high), normalOrZero);
    };
    for (; i + 8 <= count; i += 8) {
        const __m256 l = finiteOrZero8(_mm256_loadu_ps(left + i));
        const __m256 r = finiteOrZero8(_mm256_loadu_ps(right + i));
        // The pairs as floats, two frames per 128-bit half (frames 0 1 | 4 5 and 2 3 | 6 7), each
        // half widened to four doubles in time order.
        const __m256 first = _mm256_unpacklo_ps(l, r);
        const __m256 second = _mm256_unpackhi_ps(l, r);
        double* at = dry + 2 * i;
        _mm256_storeu_pd(at, _mm256_cvtps_pd(_mm256_castps256_ps128(first)));
        _mm256_storeu_pd(at + 4, _mm256_cvtps_pd(_mm256_castps256_ps128(second)));
        _mm256_storeu_pd(at + 8, _mm256_cvtps_pd(_mm256_extractf128_ps(first, 1)));
        _mm256_storeu_pd(at + 12, _mm256_cvtps_pd(_mm256_extractf128_ps(second, 1)));
        _mm256_storeu_ps(engineLeft + i, forEngine8(l));
        _mm256_storeu_ps(engineRight + i, forEngine8(r));
    }
#else
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 high = _mm_set1_ps(limit);
    const __m128 low = _mm_set1_ps(-limit);
    const __m128 smallest = _mm_set1_ps(FLT_MIN);
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const auto finiteOrZero4 = [&](__m128 v) {
        return _mm_and_ps(v, _mm_cmple_ps(_mm_and_ps(v, magnitudeMask), largest)); // false for ±∞ and NaN
    };
    const auto forEngine4 = [&](__m128 v) {
        const __m128 normalOrZero = _mm_or_ps(_mm_cmpge_ps(_mm_and_ps(v, magnitudeMask), smallest), signMask);
        return _mm_and_ps(_mm_min_ps(_mm_max_ps(v, low), high), normalOrZero);
    };
    for (; i + 4 <= count; i += 4) {
        const __m128 l = finiteOrZero4(_mm_loadu_ps(left + i));
        const __m128 r = finiteOrZero4(_mm_loadu_ps(right + i));
        const __m128d l0 = _mm_cvtps_pd(l);
        const __m128d l1 = _mm_cvtps_pd(_mm_movehl_ps(l, l));
        const __m128d r0 = _mm_cvtps_pd(r);
        const __m128d r1 = _mm_cvtps_pd(_mm_movehl_ps(r, r));
        double* at = dry + 2 * i;
        _mm_storeu_pd(at, _mm_unpacklo_pd(l0, r0));
        _mm_storeu_pd(at + 2, _mm_unpackhi_pd(l0, r0));
        _mm_storeu_pd(at + 4, _mm_unpacklo_pd(l1, r1));
        _mm_storeu_pd(at + 6, _mm_unpackhi_pd(l1, r1));
        _mm_storeu_ps(engineLeft + i, forEngine4(l));
        _mm_storeu_ps(engineRight + i, forEngine4(r));
    }
#endif
    return i;
}

inline void copyFinite(const float* in, float* out, std::int32_t count) noexcept
{
    std::int32_t i = 0;
#if defined(__AVX__)
    const __m256 largest = _mm256_set1_ps(FLT_MAX);
    const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        _mm256_storeu_ps(out + i,
                         _mm256_and_ps(x, _mm256_cmp_ps(_mm256_and_ps(x, magnitudeMask), largest, _CMP_LE_OQ)));
    }
#endif
    const __m128 largest4 = _mm_set1_ps(FLT_MAX);
    const __m128 magnitudeMask4 = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        _mm_storeu_ps(out + i, _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, magnitudeMask4), largest4)));
    }
    for (; i < count; ++i)
        out[i] = finiteOrZero(in[i]);
}

inline void expanderTargets(const double* verdicts, double* targets, std::int32_t count, double highest,
                            double weight) noexcept
{
    // max and min with the bound first give the clamp's value, a zero of either sign included.
    std::int32_t i = 0;
#if defined(__AVX__)
    const __m256d largest = _mm256_set1_pd(DBL_MAX);
    const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d high = _mm256_set1_pd(highest);
    const __m256d w = _mm256_set1_pd(weight);
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(verdicts + i);
        const __m256d e = _mm256_and_pd(x, _mm256_cmp_pd(_mm256_and_pd(x, magnitudeMask), largest, _CMP_LE_OQ));
        _mm256_storeu_pd(targets + i, _mm256_mul_pd(_mm256_min_pd(high, _mm256_max_pd(zero, e)), w));
    }
#endif
    const __m128d largest2 = _mm_set1_pd(DBL_MAX);
    const __m128d magnitudeMask2 = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d zero2 = _mm_setzero_pd();
    const __m128d high2 = _mm_set1_pd(highest);
    const __m128d w2 = _mm_set1_pd(weight);
    for (; i + 2 <= count; i += 2) {
        const __m128d x = _mm_loadu_pd(verdicts + i);
        const __m128d e = _mm_and_pd(x, _mm_cmple_pd(_mm_and_pd(x, magnitudeMask2), largest2)); // not finite: 0
        _mm_storeu_pd(targets + i, _mm_mul_pd(_mm_min_pd(high2, _mm_max_pd(zero2, e)), w2));
    }
    for (; i < count; ++i) {
        const double x = finiteOrZero(verdicts[i]); // std::clamp(x, 0, highest), spelt out
        targets[i] = (x < 0.0 ? 0.0 : (highest < x ? highest : x)) * weight;
    }
}

inline void expanderGains(const double* attenuationDb, std::int32_t count, double toNepers, float* left,
                          float* right) noexcept
{
    // Under denormals-are-zero even a product with 1 would clear a subnormal output: where the
    // attenuation is 0 the output keeps its own bits. The attenuations lie within ±expanderGainDbLimit,
    // so the exponent stays inside the range of the exponential's core, which is then the whole
    // exponential (the same bits as fastmath::exp).
    using fastmath::Double2;
    using fastmath::Double4;
    std::int32_t i = 0;
#if defined(__AVX__)
    const __m256d zero = _mm256_setzero_pd();
    for (; i + 4 <= count; i += 4) {
        const __m256d a = _mm256_loadu_pd(attenuationDb + i);
        const __m256d on = _mm256_cmp_pd(a, zero, _CMP_NEQ_UQ);
        if (_mm256_movemask_pd(on) == 0)
            continue;
        const __m256d g = fastmath::bitsAs<__m256d>(fastmath::detail::expCore(fastmath::bitsAs<Double4>(a) * toNepers));
        const __m128 on4 = _mm_shuffle_ps(_mm_castpd_ps(_mm256_castpd256_pd128(on)),
                                          _mm_castpd_ps(_mm256_extractf128_pd(on, 1)), _MM_SHUFFLE(2, 0, 2, 0));
        float* const outs[2] = {left + i, right + i};
        for (float* out : outs) {
            const __m128 x = _mm_loadu_ps(out);
            const __m128 y = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(x), g));
            _mm_storeu_ps(out, _mm_blendv_ps(x, y, on4));
        }
    }
#else
    const __m128d zero = _mm_setzero_pd();
    for (; i + 4 <= count; i += 4) {
        const __m128d a0 = _mm_loadu_pd(attenuationDb + i);
        const __m128d a1 = _mm_loadu_pd(attenuationDb + i + 2);
        const __m128d on0 = _mm_cmpneq_pd(a0, zero);
        const __m128d on1 = _mm_cmpneq_pd(a1, zero);
        if (_mm_movemask_pd(_mm_or_pd(on0, on1)) == 0)
            continue;
        const __m128d g0 =
            fastmath::bitsAs<__m128d>(fastmath::detail::expCore(fastmath::bitsAs<Double2>(a0) * toNepers));
        const __m128d g1 =
            fastmath::bitsAs<__m128d>(fastmath::detail::expCore(fastmath::bitsAs<Double2>(a1) * toNepers));
        const __m128 on = _mm_shuffle_ps(_mm_castpd_ps(on0), _mm_castpd_ps(on1), _MM_SHUFFLE(2, 0, 2, 0));
        float* const outs[2] = {left + i, right + i};
        for (float* out : outs) {
            const __m128 x = _mm_loadu_ps(out);
            const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), g0)),
                                           _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), g1)));
            _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(on, y), _mm_andnot_ps(on, x)));
        }
    }
#endif
    for (; i < count; ++i) {
        const double a = attenuationDb[i];
        if (a != 0.0) {
            const double gain = fastmath::exp(a * toNepers);
            left[i] = static_cast<float>(static_cast<double>(left[i]) * gain);
            right[i] = static_cast<float>(static_cast<double>(right[i]) * gain);
        }
    }
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::engine

#pragma GCC diagnostic pop
