#pragma once
// exp, log, log10 and powers of ten for the engine's per-sample paths: within a few units in the
// last place of the maths library (relative error far below 1e-12 over the whole finite range),
// without its calls, and written once for one double and for vectors of two or four.
//
// Every form is a fixed sequence of IEEE additions, multiplications and one division per value,
// lane by lane, with no fused multiply-add: a lane of a vector form gives exactly the bits of the
// scalar form, whatever the vector width the caller compiled for. Inputs the fast range does not
// cover (exp: |x| > 708 or not finite; log: zero, negative, subnormal, infinite or NaN) are handed
// to the maths library, so they give exactly what it gives (log(0) = −∞, log(−1) = NaN, exp(−∞) = 0,
// exp(1000) = +∞, NaN stays NaN).
//
// exp: x = k·ln2 + r with |r| ≤ ln2/2 (ln2 in two parts, so r is exact), then e^r by a polynomial
// of degree 10 fitted for the least largest relative error (below 3e-16), and 2^k put into the
// exponent field.
// log: x = 2^e·m with m in [√½, √2), log m = 2·atanh(s) for s = (m − 1)/(m + 1), |s| ≤ 0.172, by an
// odd polynomial of degree 13 in s fitted the same way (below 2e-16), then e·ln2 added.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__AVX__)
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

// Everything here is inline: four-lane values passed by value in code built without AVX never
// cross a call boundary, so the warning about their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/simd/isa.h"

namespace zel::dsp::fastmath {
// Built once per instruction set where a file for it uses these (see dsp/simd/isa.h).
inline namespace VEXLO_SIMD_ISA {

/// Two and four doubles as one value (GCC/Clang vectors): SSE2 registers, or AVX registers in
/// code compiled for AVX. Arithmetic is lane by lane.
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef std::int64_t Int2 __attribute__((vector_size(16)));
typedef std::int64_t Int4 __attribute__((vector_size(32)));
typedef std::uint64_t UInt2 __attribute__((vector_size(16)));
typedef std::uint64_t UInt4 __attribute__((vector_size(32)));

/// The integer vector of the same shape as a double vector, and lane access for both.
template <class V>
struct Lanes;
template <>
struct Lanes<double> {
    using Int = std::int64_t;
    using UInt = std::uint64_t;
    static constexpr int count = 1;
    static double get(double v, int) noexcept { return v; }
    static void set(double& v, int, double x) noexcept { v = x; }
};
template <>
struct Lanes<Double2> {
    using Int = Int2;
    using UInt = UInt2;
    static constexpr int count = 2;
    static double get(Double2 v, int i) noexcept { return v[i]; }
    static void set(Double2& v, int i, double x) noexcept { v[i] = x; }
};
template <>
struct Lanes<Double4> {
    using Int = Int4;
    using UInt = UInt4;
    static constexpr int count = 4;
    static double get(Double4 v, int i) noexcept { return v[i]; }
    static void set(Double4& v, int i, double x) noexcept { v[i] = x; }
};

template <class To, class From>
inline To bitsAs(From v) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

/// True when any lane of a comparison result (all ones or zero per lane) is set: with AVX one test
/// of the whole register (vptest), without it the lanes' sign bits (movmskpd). GCC would otherwise
/// take every lane out into a general register and or them together.
inline bool anyLane(bool m) noexcept { return m; }
#if defined(__AVX__)
inline bool anyLane(Int2 m) noexcept
{
    const __m128i bits = bitsAs<__m128i>(m);
    return _mm_testz_si128(bits, bits) == 0;
}
inline bool anyLane(Int4 m) noexcept
{
    const __m256i bits = bitsAs<__m256i>(m);
    return _mm256_testz_si256(bits, bits) == 0;
}
#else
inline bool anyLane(Int2 m) noexcept { return _mm_movemask_pd(bitsAs<__m128d>(m)) != 0; }
inline bool anyLane(Int4 m) noexcept
{
    const Int2 either = __builtin_shufflevector(m, m, 0, 1) | __builtin_shufflevector(m, m, 2, 3);
    return _mm_movemask_pd(bitsAs<__m128d>(either)) != 0;
}
#endif

namespace detail {

inline constexpr double ln2High = 0x1.62e42fefa3800p-1; // ln 2 to 43 bits: k·ln2High is exact
inline constexpr double ln2Low = 0x1.ef35793c76730p-45; // ln 2 − ln2High
inline constexpr double inverseLn2 = 0x1.71547652b82fep0;
inline constexpr double roundingShift = 0x1.8p52;                // adding it rounds to an integer in the low bits
inline constexpr double biasedRoundingShift = 0x1.8p52 + 1023.0; // the same, plus the exponent bias
inline constexpr double ln10 = 0x1.26bb1bbb55516p1;
inline constexpr double expLimit = 708.0;                             // |x| within this: 2^k is a normal number
inline constexpr std::int64_t sqrtHalfBits = 0x3FE6A09E667F3BCD;      // the bits of √½
inline constexpr std::int64_t roundingShiftBits = 0x4338000000000000; // the bits of roundingShift

// Coefficients of the two polynomials (see expCore and logCore).
inline constexpr double expC0 = 0x1.ffffffffffed2p-2;
inline constexpr double expC1 = 0x1.55555555507c5p-3;
inline constexpr double expC2 = 0x1.55555555890c1p-5;
inline constexpr double expC3 = 0x1.11111125b3ec8p-7;
inline constexpr double expC4 = 0x1.6c16c0c8318e3p-10;
inline constexpr double expC5 = 0x1.a0198d583e339p-13;
inline constexpr double expC6 = 0x1.a01b7c4e4defdp-16;
inline constexpr double expC7 = 0x1.72e91b12ab2d6p-19;
inline constexpr double expC8 = 0x1.2707a75412ea7p-22;
// ln x and log10 x share one reduction; log10 has every term divided by ln 10 (see logCore).
struct NaturalLog {
    static constexpr double two = 2.0;
    static constexpr double c0 = 0x1.555555555397ap-1;
    static constexpr double c1 = 0x1.999999a28e99dp-2;
    static constexpr double c2 = 0x1.2492417a95813p-2;
    static constexpr double c3 = 0x1.c722769aa85abp-3;
    static constexpr double c4 = 0x1.732c51bd7de1dp-3;
    static constexpr double c5 = 0x1.587596f736919p-3;
    static constexpr double ofTwo = 0x1.62e42fefa39efp-1; // ln 2
};
struct DecimalLog {
    static constexpr double two = 0x1.bcb7b1526e50ep-1; // 2/ln 10
    static constexpr double c0 = 0x1.287a7636f2b2dp-2;
    static constexpr double c1 = 0x1.63c6277cecba6p-3;
    static constexpr double c2 = 0x1.fc3f98c4be1f0p-4;
    static constexpr double c3 = 0x1.8b532d4c32dbap-4;
    static constexpr double c4 = 0x1.426599c61eb89p-4;
    static constexpr double c5 = 0x1.2b318e3df26b9p-4;
    static constexpr double ofTwo = 0x1.34413509f79ffp-2; // log10 2
};

// Lane masks: all ones where the condition holds. Each bound is one comparison with the unordered
// predicate ("not ≤", "not ≥"), true for NaN, so that no mask needs a negation; GCC would turn
// the negated conjunction of two ordered comparisons into a lane-by-lane sequence on SSE2.
inline std::int64_t outsideExpRange(double x) noexcept { return std::fabs(x) <= expLimit ? 0 : -1; }
// By |x| ≤ 708, one comparison.
inline Int2 outsideExpRange(Double2 x) noexcept
{
    const __m128d magnitude = bitsAs<__m128d>(bitsAs<Int2>(x) & 0x7fffffffffffffff);
#if defined(__AVX__)
    return bitsAs<Int2>(_mm_cmp_pd(magnitude, _mm_set1_pd(expLimit), _CMP_NLE_UQ));
#else
    return bitsAs<Int2>(_mm_cmpnle_pd(magnitude, _mm_set1_pd(expLimit)));
#endif
}
inline Int4 outsideExpRange(Double4 x) noexcept
{
#if defined(__AVX__)
    const __m256d magnitude = bitsAs<__m256d>(bitsAs<Int4>(x) & 0x7fffffffffffffff);
    return bitsAs<Int4>(_mm256_cmp_pd(magnitude, _mm256_set1_pd(expLimit), _CMP_NLE_UQ));
#else
    // In halves: without four-lane registers GCC would compare lane by lane, with branches.
    return __builtin_shufflevector(outsideExpRange(__builtin_shufflevector(x, x, 0, 1)),
                                   outsideExpRange(__builtin_shufflevector(x, x, 2, 3)), 0, 1, 2, 3);
#endif
}

inline constexpr double smallestNormal = 0x1p-1022;
inline constexpr double largestFinite = 0x1.fffffffffffffp1023;
inline std::int64_t outsideLogRange(double x) noexcept
{
    return (x >= smallestNormal && x <= largestFinite) ? 0 : -1;
}
inline Int2 outsideLogRange(Double2 x) noexcept
{
    const __m128d v = bitsAs<__m128d>(x);
#if defined(__AVX__)
    return bitsAs<Int2>(_mm_or_pd(_mm_cmp_pd(v, _mm_set1_pd(smallestNormal), _CMP_NGE_UQ),
                                  _mm_cmp_pd(v, _mm_set1_pd(largestFinite), _CMP_NLE_UQ)));
#else
    return bitsAs<Int2>(_mm_or_pd(_mm_cmpnge_pd(v, _mm_set1_pd(smallestNormal)),
                                  _mm_cmpnle_pd(v, _mm_set1_pd(largestFinite))));
#endif
}
inline Int4 outsideLogRange(Double4 x) noexcept
{
#if defined(__AVX__)
    const __m256d v = bitsAs<__m256d>(x);
    return bitsAs<Int4>(_mm256_or_pd(_mm256_cmp_pd(v, _mm256_set1_pd(smallestNormal), _CMP_NGE_UQ),
                                     _mm256_cmp_pd(v, _mm256_set1_pd(largestFinite), _CMP_NLE_UQ)));
#else
    return __builtin_shufflevector(outsideLogRange(__builtin_shufflevector(x, x, 0, 1)),
                                   outsideLogRange(__builtin_shufflevector(x, x, 2, 3)), 0, 1, 2, 3);
#endif
}

inline bool laneSet(std::int64_t m, int) noexcept { return m != 0; }
inline bool laneSet(Int2 m, int i) noexcept { return m[i] != 0; }
inline bool laneSet(Int4 m, int i) noexcept { return m[i] != 0; }

/// e^x for |x| ≤ 708 (lanes outside give unspecified values; the callers replace them).
template <class V>
inline V expCore(V x) noexcept
{
    using U = typename Lanes<V>::UInt;
    // k = round(x/ln2) by the shift trick (round to nearest, the engine's rounding mode), with the
    // exponent bias in the shift: the low bits of `shifted` hold k + 1023.
    const V shifted = x * inverseLn2 + biasedRoundingShift;
    const V k = shifted - biasedRoundingShift;
    const V r = (x - k * ln2High) - k * ln2Low;
    // e^r ≈ 1 + r + r²·q(r), q of degree 8 fitted for the least largest relative error over
    // |r| ≤ ln2/2 (below 3e-16 there), evaluated in pairs with the powers r², r⁴: a short chain of
    // dependent operations, so that neighbouring values overlap in the pipeline.
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V q0 = r + 1.0;
    const V q1 = r * expC1 + expC0;
    const V q2 = r * expC3 + expC2;
    const V q3 = r * expC5 + expC4;
    const V q4 = r * expC7 + expC6;
    const V s0 = q1 * r2 + q0;
    const V s1 = q3 * r2 + q2;
    const V s2 = r2 * expC8 + q4;
    const V p = (s2 * r4 + s1) * r4 + s0;
    // 2^k: k + 1023 shifted into the exponent field, the shift's own bits (its low 12 are zero)
    // shifted out. Unsigned, so that lanes outside the range (replaced later) cannot overflow.
    const V scale = bitsAs<V>(bitsAs<U>(shifted) << 52);
    return p * scale;
}

/// ln x (Base NaturalLog) or log10 x (DecimalLog) for normal positive finite x (other lanes
/// unspecified).
template <class Base, class V>
inline V logCore(V x) noexcept
{
    using I = typename Lanes<V>::Int;
    using U = typename Lanes<V>::UInt;
    // Integer work unsigned (wrapping), so that lanes outside the range cannot overflow; only the
    // exponent's arithmetic shift is signed.
    const U bits = bitsAs<U>(x);
    // e such that m = x·2^−e lies in [√½, √2): the exponent of x/√½, from the bits.
    const I e = bitsAs<I>(bits - static_cast<std::uint64_t>(sqrtHalfBits)) >> 52;
    const U eBits = bitsAs<U>(e);
    const V m = bitsAs<V>(bits - (eBits << 52));
    const V f = m - 1.0; // exact: m is within a factor of two of 1
    const V s = f / (m + 1.0);
    const V z = s * s;
    // 2·atanh(s) = s·(2 + z·P(z)), P of degree 5 fitted for the least largest relative error of
    // the product over |s| ≤ (√2 − 1)/(√2 + 1) (below 2e-16 there), in pairs with the power z².
    const V z2 = z * z;
    const V q0 = z * Base::c1 + Base::c0;
    const V q1 = z * Base::c3 + Base::c2;
    const V q2 = z * Base::c5 + Base::c4;
    const V p = (q2 * z2 + q1) * z2 + q0;
    const V logM = s * (z * p + Base::two);
    // e as a double: put into the low bits of roundingShift and take the shift off again (exact
    // for |e| < 2^51, and the same in every lane width, where a conversion instruction is not).
    // ln 2 in one part: its own error (3e-17 relative) is far inside that of the polynomial.
    const V ev = bitsAs<V>(eBits + static_cast<std::uint64_t>(roundingShiftBits)) - roundingShift;
    return ev * Base::ofTwo + logM;
}

} // namespace detail

/// e^x.
template <class V>
inline V exp(V x) noexcept
{
    V y = detail::expCore(x);
    const auto outside = detail::outsideExpRange(x);
    if (anyLane(outside)) [[unlikely]] {
        for (int i = 0; i < Lanes<V>::count; ++i)
            if (detail::laneSet(outside, i))
                Lanes<V>::set(y, i, std::exp(Lanes<V>::get(x, i)));
    }
    return y;
}

/// ln x.
template <class V>
inline V log(V x) noexcept
{
    V y = detail::logCore<detail::NaturalLog>(x);
    const auto outside = detail::outsideLogRange(x);
    if (anyLane(outside)) [[unlikely]] {
        for (int i = 0; i < Lanes<V>::count; ++i)
            if (detail::laneSet(outside, i))
                Lanes<V>::set(y, i, std::log(Lanes<V>::get(x, i)));
    }
    return y;
}

/// log10 x.
template <class V>
inline V log10(V x) noexcept
{
    V y = detail::logCore<detail::DecimalLog>(x);
    const auto outside = detail::outsideLogRange(x);
    if (anyLane(outside)) [[unlikely]] {
        for (int i = 0; i < Lanes<V>::count; ++i)
            if (detail::laneSet(outside, i))
                Lanes<V>::set(y, i, std::log10(Lanes<V>::get(x, i)));
    }
    return y;
}

/// 10^x = e^(x·ln 10): for the decibel conversions 10^(dB/20) and 10^(dB/10).
template <class V>
inline V pow10(V x) noexcept
{
    return exp(x * detail::ln10);
}

/// x^y = e^(y·ln x) for x > 0 (the library's value for x ≤ 0 or non-finite x).
inline double pow(double x, double y) noexcept
{
    if (!(x >= detail::smallestNormal && x <= detail::largestFinite)) [[unlikely]]
        return std::pow(x, y);
    return exp(y * detail::logCore<detail::NaturalLog>(x));
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::fastmath

#pragma GCC diagnostic pop
