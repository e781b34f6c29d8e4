#pragma once
// The plosive reducer's block kernels, written once for the vector width of the file that includes
// this (see plosive_kernels.h): the block passes run on `Wide`, four lanes (two frames) where the
// file is built for AVX and two lanes (one frame) in the SSE2 build, each the width of one
// register. Every expression keeps the operands and the order of the per-sample definition, and
// std::max, std::min and std::clamp are spelled out as the comparisons they make, so that each lane
// gives exactly the bits of the per-sample code whatever the width.

#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"
#include "dsp/simd/plosive_kernels.h"

namespace zel::dsp::simd::plosive {
inline namespace VEXLO_SIMD_ISA {

// Vector values never cross a call (four-lane ones have another calling convention without AVX):
// every helper here is inlined.
#define VEXLO_LANES [[gnu::always_inline]] inline

using fastmath::Double2;
using fastmath::Double4;
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int32x2 __attribute__((vector_size(8)));
typedef std::int32_t Int32x4 __attribute__((vector_size(16)));

#if defined(__AVX__)
using Wide = Double4;
#else
using Wide = Double2;
#endif
/// Lanes of a Wide, and the interleaved stereo frames it holds.
inline constexpr int wideLanes = fastmath::Lanes<Wide>::count;
inline constexpr int wideFrames = wideLanes / 2;

inline constexpr double levelOffsetDb = plosiveLevelOffsetDb;
/// The 4:1 compressor: 0.75 dB of cut per dB above the knee, with a soft knee of ±1.5 dB.
inline constexpr double kneeHalfWidthDb = 1.5;
// The analyser's decision constants (see dsp/plosive_reducer.cpp).
inline constexpr double resonanceConditionShare = 0.015;

using ops::load;
using ops::store;

template <class V>
VEXLO_LANES V splat(double x) noexcept
{
    V v{};
    for (int i = 0; i < fastmath::Lanes<V>::count; ++i)
        fastmath::Lanes<V>::set(v, i, x);
    return v;
}

// std::max(a, b) = a < b ? b : a and std::min(a, b) = b < a ? b : a, lane by lane. Vectors use the
// processor's max and min, which return their second operand where the comparison is false (equal
// values, zeros of either sign, a NaN): the same lanes. The compiler does not pick them itself for
// the conditional forms.
template <class V>
VEXLO_LANES V maxOf(V a, V b) noexcept
{
    if constexpr (std::is_same_v<V, Double2>)
        return fastmath::bitsAs<V>(_mm_max_pd(fastmath::bitsAs<__m128d>(b), fastmath::bitsAs<__m128d>(a)));
#if defined(__AVX__)
    else if constexpr (std::is_same_v<V, Double4>)
        return fastmath::bitsAs<V>(_mm256_max_pd(fastmath::bitsAs<__m256d>(b), fastmath::bitsAs<__m256d>(a)));
#endif
    else
        return a < b ? b : a;
}
template <class V>
VEXLO_LANES V minOf(V a, V b) noexcept
{
    if constexpr (std::is_same_v<V, Double2>)
        return fastmath::bitsAs<V>(_mm_min_pd(fastmath::bitsAs<__m128d>(b), fastmath::bitsAs<__m128d>(a)));
#if defined(__AVX__)
    else if constexpr (std::is_same_v<V, Double4>)
        return fastmath::bitsAs<V>(_mm256_min_pd(fastmath::bitsAs<__m256d>(b), fastmath::bitsAs<__m256d>(a)));
#endif
    else
        return b < a ? b : a;
}
// std::clamp(v, lo, hi) = v < lo ? lo : w with w = min(v, hi), which is max(w, lo) for lo ≤ hi:
// v < lo leaves w = v, and a NaN passes both.
template <class V>
VEXLO_LANES V clampOf(V v, double lo, double hi) noexcept
{
    return maxOf(minOf(v, splat<V>(hi)), splat<V>(lo));
}

VEXLO_LANES double absOf(double v) noexcept { return std::fabs(v); }
VEXLO_LANES Double2 absOf(Double2 v) noexcept
{
    return fastmath::bitsAs<Double2>(fastmath::bitsAs<fastmath::UInt2>(v) & 0x7fffffffffffffffull);
}
VEXLO_LANES Double4 absOf(Double4 v) noexcept
{
    return fastmath::bitsAs<Double4>(fastmath::bitsAs<fastmath::UInt4>(v) & 0x7fffffffffffffffull);
}

// Whether any lane of a comparison's result is set (its sign bits, one instruction).
VEXLO_LANES bool anyOf(fastmath::Int2 m) noexcept { return _mm_movemask_pd(fastmath::bitsAs<__m128d>(m)) != 0; }
#if defined(__AVX__)
VEXLO_LANES bool anyOf(fastmath::Int4 m) noexcept { return _mm256_movemask_pd(fastmath::bitsAs<__m256d>(m)) != 0; }
#endif

VEXLO_LANES double sqrtOf(double v) noexcept { return std::sqrt(v); }
VEXLO_LANES Double2 sqrtOf(Double2 v) noexcept
{
    return fastmath::bitsAs<Double2>(_mm_sqrt_pd(fastmath::bitsAs<__m128d>(v)));
}
#if defined(__AVX__)
VEXLO_LANES Double4 sqrtOf(Double4 v) noexcept
{
    return fastmath::bitsAs<Double4>(_mm256_sqrt_pd(fastmath::bitsAs<__m256d>(v)));
}
#endif

// The frames at p (four values each: [a left, a right, b left, b right]) as their a and b lanes.
VEXLO_LANES void splitPairs(const double* p, Double2& a, Double2& b) noexcept
{
    a = load<Double2>(p);
    b = load<Double2>(p + 2);
}
VEXLO_LANES void splitPairs(const double* p, Double4& a, Double4& b) noexcept
{
    const Double4 first = load<Double4>(p);
    const Double4 second = load<Double4>(p + 4);
    a = __builtin_shufflevector(first, second, 0, 1, 4, 5);
    b = __builtin_shufflevector(first, second, 2, 3, 6, 7);
}

#if defined(__AVX__)
// [v, v]: the upper half set by the insert, with no clearing of it first.
VEXLO_LANES Double4 bothHalves(Double2 v) noexcept { return _mm256_insertf128_pd(_mm256_castpd128_pd256(v), v, 1); }
// [low, high].
VEXLO_LANES Double4 joined(Double2 low, Double2 high) noexcept
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}
#endif

// The interleaved frames at p (as many as the vector has lanes) as their left and right lanes.
VEXLO_LANES void splitChannels(const double* p, Double2& left, Double2& right) noexcept
{
    const Double2 first = load<Double2>(p);
    const Double2 second = load<Double2>(p + 2);
    left = __builtin_shufflevector(first, second, 0, 2);
    right = __builtin_shufflevector(first, second, 1, 3);
}
VEXLO_LANES void splitChannels(const double* p, Double4& left, Double4& right) noexcept
{
    const Double4 first = load<Double4>(p);
    const Double4 second = load<Double4>(p + 4);
    left = __builtin_shufflevector(first, second, 0, 2, 4, 6);
    right = __builtin_shufflevector(first, second, 1, 3, 5, 7);
}

// ---------------------------------------------------------------------------------------------
// Input

// Finite floats as they are, the others 0 (a magnitude above the largest float is an infinity or
// NaN).
VEXLO_LANES float finiteOrZero(float v) noexcept
{
    return (fastmath::bitsAs<std::uint32_t>(v) & 0x7fffffffu) < 0x7f800000u ? v : 0.0f;
}
VEXLO_LANES Float4 finiteOrZero(Float4 v) noexcept
{
    const Float4 magnitude =
        fastmath::bitsAs<Float4>(fastmath::bitsAs<std::uint32_t __attribute__((vector_size(16)))>(v) & 0x7fffffffu);
    return magnitude <= 3.40282347e38f ? v : Float4{};
}

VEXLO_LANES Float4 channelInput(const float* in, int i) noexcept
{
    if (in == nullptr)
        return Float4{};
    Float4 v;
    std::memcpy(&v, in + i, sizeof v);
    return finiteOrZero(v);
}

VEXLO_LANES void input(const float* left, const float* right, int count, double* x) noexcept
{
    // The floats widened as the per-sample code widens them (a subnormal the control word reads as
    // zero stays so), four frames at a time.
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Float4 l = channelInput(left, i);
        const Float4 r = channelInput(right, i);
#if defined(__AVX__)
        // One conversion each (GCC widens the generic form in halves), then the frames: the unpacks
        // give [l0, r0, l2, r2] and [l1, r1, l3, r3], the lane swaps put them in order.
        const __m256d l4 = _mm256_cvtps_pd(fastmath::bitsAs<__m128>(l));
        const __m256d r4 = _mm256_cvtps_pd(fastmath::bitsAs<__m128>(r));
        const __m256d even = _mm256_unpacklo_pd(l4, r4);
        const __m256d odd = _mm256_unpackhi_pd(l4, r4);
        store(x + 2 * i, fastmath::bitsAs<Double4>(_mm256_permute2f128_pd(even, odd, 0x20)));
        store(x + 2 * i + 4, fastmath::bitsAs<Double4>(_mm256_permute2f128_pd(even, odd, 0x31)));
#else
        for (int half = 0; half < 2; ++half) {
            const Double2 l2 = __builtin_convertvector(
                half == 0 ? __builtin_shufflevector(l, l, 0, 1) : __builtin_shufflevector(l, l, 2, 3), Double2);
            const Double2 r2 = __builtin_convertvector(
                half == 0 ? __builtin_shufflevector(r, r, 0, 1) : __builtin_shufflevector(r, r, 2, 3), Double2);
            store(x + 2 * i + 4 * half, __builtin_shufflevector(l2, r2, 0, 2));
            store(x + 2 * i + 4 * half + 2, __builtin_shufflevector(l2, r2, 1, 3));
        }
#endif
    }
    for (; i < count; ++i) {
        x[2 * i] = static_cast<double>(left != nullptr ? finiteOrZero(left[i]) : 0.0f);
        x[2 * i + 1] = static_cast<double>(right != nullptr ? finiteOrZero(right[i]) : 0.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Crossover detector

// scale·log10 x for normal positive finite x. With a scale of 1, the library's core
// (fastmath::detail::logCore) to the bit, but for the exponent, which comes from a logical shift of
// the reduction's bits biased by 2048 (no arithmetic shift of 64-bit lanes, which AVX2 spells in
// four steps). Another scale is folded into the polynomial's coefficients and log10 2, which saves
// the multiplication after it (each coefficient rounded once more: a few units in the last place).
template <double Scale, class V>
VEXLO_LANES V scaledDecimalLogOf(V x) noexcept
{
    namespace d = fastmath::detail;
    using L = d::DecimalLog;
    using U = typename fastmath::Lanes<V>::UInt;
    const U bits = fastmath::bitsAs<U>(x);
    // x/√½ = 2^e·m' with e in −1023..1024: its bits less √½'s hold e (two's complement) in the top
    // twelve, and e + 2048 once 2048 is added there.
    const U reduced = bits - static_cast<std::uint64_t>(d::sqrtHalfBits);
    const V m = fastmath::bitsAs<V>(bits - (reduced & 0xfff0000000000000ull));
    const U biased = (reduced + (std::uint64_t{2048} << 52)) >> 52;
    const V f = m - 1.0;
    const V s = f / (m + 1.0);
    const V z = s * s;
    const V z2 = z * z;
    constexpr double c0 = Scale * L::c0, c1 = Scale * L::c1, c2 = Scale * L::c2;
    constexpr double c3 = Scale * L::c3, c4 = Scale * L::c4, c5 = Scale * L::c5;
    constexpr double two = Scale * L::two, ofTwo = Scale * L::ofTwo;
    const V q0 = z * c1 + c0;
    const V q1 = z * c3 + c2;
    const V q2 = z * c5 + c4;
    const V p = (q2 * z2 + q1) * z2 + q0;
    const V logM = s * (z * p + two);
    const V ev =
        fastmath::bitsAs<V>(biased + static_cast<std::uint64_t>(d::roundingShiftBits)) - (d::roundingShift + 2048.0);
    return ev * ofTwo + logM;
}
template <class V>
VEXLO_LANES V decimalLogOf(V x) noexcept
{
    return scaledDecimalLogOf<1.0>(x);
}

// Level in dB above the threshold from the full and low band powers: the amplitude ratio's
// 20·log10 as the power ratio's 10·log10, at least 0. The low band's power is never below +0 (each
// step moves it from one value ≥ +0 towards another), so it needs no floor of its own.
template <class V>
VEXLO_LANES V levelOf(V full, V low, double offsetDb) noexcept
{
    const V ratio = maxOf(splat<V>(1e-40), low / maxOf(splat<V>(1e-6), full));
    // The ratio is normal, positive and finite (1e-40 up to a float's square over 1e-6), where
    // log10 is its core alone: no lane needs the library's value.
    return maxOf(V{}, scaledDecimalLogOf<10.0>(ratio) + offsetDb);
}

// The compressor's gain in dB from the smoothed level.
template <class V>
VEXLO_LANES V gainDbOf(V smoothed) noexcept
{
    const V above = smoothed - levelOffsetDb;
    const V knee = -0.125 * (above + kneeHalfWidthDb) * (above + kneeHalfWidthDb);
    return above >= kneeHalfWidthDb ? -0.75 * above : (above > -kneeHalfWidthDb ? knee : V{});
}

// The linked gain in dB: min(0, left dB, right dB). The compressor's gain never rises with the level
// (each piece falls, and the knee meets the line at −1.125 dB), so the smaller channel gain is the
// gain of the larger level, to the bit.
template <class V>
VEXLO_LANES V linkedGainDbOf(V left, V right) noexcept
{
    return minOf(V{}, gainDbOf(maxOf(left, right)));
}

// lowGain = 10^(gainDb/20), at most 1 (see plosiveLowGainOf). The power of ten is the exponential's
// core alone: the level stays below 900 dB (a float's square over the power floor of 1e-6), so the
// exponent −gainDb·ln 10/20 stays far inside the core's ±708.
template <class V>
VEXLO_LANES V gainOf(V gainDb) noexcept
{
    const V one = splat<V>(1.0);
    const V gain = minOf(one, fastmath::detail::expCore(gainDb * 0.05 * fastmath::detail::ln10));
    return gainDb < 0.0 ? gain : one;
}

// The smoothed levels of a block: the crossover and its powers, the level and its attack and release,
// fused over groups of as many frames as the gain's vector has lanes, so that the frames stay
// in registers from one step to the next; the block's last frames one by one. Every lane computes
// the same whatever the width, so the grouping does not change a bit.
VEXLO_LANES double lowGains(PlosiveCrossover& c, const double* x, int count, double thresholdDb,
                            double* levelsDb) noexcept
{
    const double offsetDb = levelOffsetDb - thresholdDb;
    const Double2 b = splat<Double2>(c.b), a1 = splat<Double2>(c.a1);
    const Double2 b0 = splat<Double2>(c.b0);
    const Double2 c1 = splat<Double2>(c.c1), c2 = splat<Double2>(c.c2);
    const Double2 attack = splat<Double2>(c.attackCoefficient);
    const Double2 release = splat<Double2>(c.releaseCoefficient);
    Double2 lastOut = load<Double2>(c.lastOut);
    Double2 s1 = load<Double2>(c.s1), s2 = load<Double2>(c.s2);
    Double2 s = load<Double2>(c.level);
    // Frame f of the third-order low-pass: the band sample. The first-order section's previous input
    // is the frame before (the input has one before the block). The second-order section's
    // numerator is b0·(1, 2, 1) exactly (see PlosiveReducer::designCrossover), so b1·first and
    // b2·first are 2·t and t.
    const auto filter = [&](int f, Double2 in) noexcept {
        const Double2 first = b * (in + load<Double2>(x + 2 * f - 2)) - a1 * lastOut;
        lastOut = first;
        const Double2 t = b0 * first;
        const Double2 band = t + s1;
        s1 = ((t + t) + s2) - c1 * band;
        s2 = t - c2 * band;
        return band;
    };
#if defined(__AVX__)
    // Full and low band power in one vector: [full left, right, low left, right].
    const Double4 k = splat<Double4>(c.powerCoefficient);
    const Double4 kInput = splat<Double4>(1.0 - c.powerCoefficient);
    Double4 power = load<Double4>(c.power);
    const auto crossover = [&](int f) noexcept {
        const Double2 in = load<Double2>(x + 2 * f);
        const Double2 band = filter(f, in);
        const Double4 squares = joined(in * in, band * band);
        power = kInput * squares + k * power;
        return power;
    };
    const auto frameLevel = [&](int f) noexcept {
        const Double4 p = crossover(f);
        return levelOf(__builtin_shufflevector(p, p, 0, 1), __builtin_shufflevector(p, p, 2, 3), offsetDb);
    };
#else
    const Double2 k = splat<Double2>(c.powerCoefficient);
    const Double2 kInput = splat<Double2>(1.0 - c.powerCoefficient);
    Double2 full = load<Double2>(c.power), low = load<Double2>(c.power + 2);
    const auto frameLevel = [&](int f) noexcept {
        const Double2 in = load<Double2>(x + 2 * f);
        const Double2 band = filter(f, in);
        const Double2 inSquare = in * in;
        const Double2 bandSquare = band * band;
        full = kInput * inSquare + k * full;
        low = kInput * bandSquare + k * low;
        return levelOf(full, low, offsetDb);
    };
#endif
    const auto smooth = [&](Double2 level) noexcept {
        const Double2 kLevel = level > s ? attack : release;
        s = level + kLevel * (s - level);
        return s;
    };
    int i = 0;
    for (; i + wideLanes <= count; i += wideLanes) {
#if defined(__AVX__)
        const Double4 p0 = crossover(i);
        const Double4 p1 = crossover(i + 1);
        const Double4 p2 = crossover(i + 2);
        const Double4 p3 = crossover(i + 3);
        const Double4 levelsA =
            levelOf(__builtin_shufflevector(p0, p1, 0, 1, 4, 5), __builtin_shufflevector(p0, p1, 2, 3, 6, 7), offsetDb);
        const Double4 levelsB =
            levelOf(__builtin_shufflevector(p2, p3, 0, 1, 4, 5), __builtin_shufflevector(p2, p3, 2, 3, 6, 7), offsetDb);
        store(levelsDb + 2 * i, smooth(__builtin_shufflevector(levelsA, levelsA, 0, 1)));
        store(levelsDb + 2 * i + 2, smooth(__builtin_shufflevector(levelsA, levelsA, 2, 3)));
        store(levelsDb + 2 * i + 4, smooth(__builtin_shufflevector(levelsB, levelsB, 0, 1)));
        store(levelsDb + 2 * i + 6, smooth(__builtin_shufflevector(levelsB, levelsB, 2, 3)));
#else
        store(levelsDb + 2 * i, smooth(frameLevel(i)));
        store(levelsDb + 2 * i + 2, smooth(frameLevel(i + 1)));
#endif
    }
    for (; i < count; ++i)
        store(levelsDb + 2 * i, smooth(frameLevel(i)));
    store(c.lastOut, lastOut);
    store(c.s1, s1);
    store(c.s2, s2);
#if defined(__AVX__)
    store(c.power, power);
#else
    store(c.power, full);
    store(c.power + 2, low);
#endif
    store(c.level, s);
    return count > 0 ? gainOf(linkedGainDbOf(s[0], s[1])) : 1.0;
}

// ---------------------------------------------------------------------------------------------
// Residual analyser

// frame(i) for i in [begin, end), two per loop step, so that the values a recursion hands from
// frame to frame need no copies.
template <class Frame>
VEXLO_LANES void framePairs(int begin, int end, const Frame& frame) noexcept
{
    int i = begin;
    for (; i + 2 <= end; i += 2) {
        frame(i);
        frame(i + 1);
    }
    if (i < end)
        frame(i);
}

// The high-band chain over frames [begin, end): two one-pole high-passes at 600 Hz and the 10 ms
// power of their output, frame begin's at highBands[0]. A pass of its own, so that neither pass
// keeps its state in memory.
VEXLO_LANES void highBand(PlosiveAnalyserLanes& s, const double* x, int begin, int end, double* highBands) noexcept
{
    const Double2 h = splat<Double2>(s.highPass);
    const Double2 kHigh = splat<Double2>(s.highBandPower);
    const Double2 kHighInput = splat<Double2>(1.0 - s.highBandPower);
    Double2 y1 = load<Double2>(s.highPass1), y2 = load<Double2>(s.highPass2), high = load<Double2>(s.highBand);
    const auto frame = [&](int i) noexcept {
        const Double2 in = load<Double2>(x + 2 * i);
        const Double2 y1New = h * (y1 + (in - load<Double2>(x + 2 * i - 2)));
        const Double2 y2New = h * (y2 + (y1New - y1));
        y1 = y1New;
        y2 = y2New;
        const Double2 y2Square = y2 * y2;
        high = kHighInput * y2Square + kHigh * high;
        store(highBands + 2 * (i - begin), high);
    };
    framePairs(begin, end, frame);
    store(s.highPass1, y1);
    store(s.highPass2, y2);
    store(s.highBand, high);
}

// The analyser's other linear recursions over frames [begin, end): the double box into `boxSums`
// (the first box's sums) and `lowPass`, G from C gDelay frames back, the fast and slow powers of G
// and C, the cycle energy and the upward zero crossings of G. The 3 ms power of G goes to the ratio
// ring from `gFastRing` on (frame begin's there), the frames not wrapping.
template <bool Filling>
VEXLO_LANES void recursions(PlosiveAnalyserLanes& s, const PlosiveAnalyserBlock& b, int begin, int end,
                            double* gFastRing) noexcept
{
    // Locals only: the byte store of the crossings may alias anything else.
    const double* const x = b.input;
    double* const sums = b.boxSums;
    double* const lowPass = b.lowPass;
    double* const energies = b.energy;
    double* const fastPowers = b.fastPowers;
    double* const slowPowers = b.slowPowers;
    double* const gFastSlots = gFastRing - 2 * begin;
    std::uint8_t* const crossings = b.crossings;
    const int box = b.boxLength;
    const int gDelay = b.gDelay;
    // The second box sums the first box's sums: C is that over the box length squared.
    const Double2 boxScale = splat<Double2>(1.0 / (static_cast<double>(box) * box));
    const __m128d zero = _mm_setzero_pd();
    Double2 sum1 = load<Double2>(s.boxSum1), sum2 = load<Double2>(s.boxSum2);
    Double2 gPrevious = load<Double2>(s.previousG), energy = load<Double2>(s.cycleEnergy);
#if defined(__AVX__)
    // G and C in one vector: [G left, right, C left, right].
    const Double4 kFast = splat<Double4>(s.fastPower), kSlow = splat<Double4>(s.slowPower);
    const Double4 kFastInput = splat<Double4>(1.0 - s.fastPower), kSlowInput = splat<Double4>(1.0 - s.slowPower);
    Double4 fast = joined(load<Double2>(s.gPower), load<Double2>(s.lowPassPower));
    Double4 slow = joined(load<Double2>(s.gPower + 2), load<Double2>(s.lowPassPower + 2));
#else
    const Double2 kFast = splat<Double2>(s.fastPower), kSlow = splat<Double2>(s.slowPower);
    const Double2 kFastInput = splat<Double2>(1.0 - s.fastPower), kSlowInput = splat<Double2>(1.0 - s.slowPower);
    Double2 gFast = load<Double2>(s.gPower), gSlow = load<Double2>(s.gPower + 2);
    Double2 lowFast = load<Double2>(s.lowPassPower), lowSlow = load<Double2>(s.lowPassPower + 2);
#endif
    const auto frame = [&](int i) noexcept {
        // Two moving sums of boxLength samples in series; while the boxes fill after a restart
        // nothing leaves them.
        const Double2 in = load<Double2>(x + 2 * i);
        if constexpr (Filling)
            sum1 += in;
        else
            sum1 += in - load<Double2>(x + 2 * (i - box));
        store(sums + 2 * i, sum1);
        if constexpr (Filling)
            sum2 += sum1;
        else
            sum2 += sum1 - load<Double2>(sums + 2 * (i - box));
        const Double2 c = sum2 * boxScale;
        store(lowPass + 2 * i, c);

        // G, the box output aligned to the stage's delay, and the powers of G and C.
        const Double2 g = load<Double2>(lowPass + 2 * (i - gDelay));
#if defined(__AVX__)
        const Double4 gc = joined(g, c);
        const Double4 squares = gc * gc;
        const Double2 gSquare = __builtin_shufflevector(squares, squares, 0, 1);
        fast = kFastInput * squares + kFast * fast;
        slow = kSlowInput * squares + kSlow * slow;
        store(gFastSlots + 2 * i, __builtin_shufflevector(fast, fast, 0, 1));
        // The upper half stored by the extract itself (a shuffle first would be one more step).
        _mm_storeu_pd(fastPowers + 2 * i, _mm256_extractf128_pd(fastmath::bitsAs<__m256d>(fast), 1));
        store(slowPowers + 4 * i, slow);
#else
        const Double2 gSquare = g * g;
        const Double2 cSquare = c * c;
        gFast = kFastInput * gSquare + kFast * gFast;
        gSlow = kSlowInput * gSquare + kSlow * gSlow;
        lowFast = kFastInput * cSquare + kFast * lowFast;
        lowSlow = kSlowInput * cSquare + kSlow * lowSlow;
        store(gFastSlots + 2 * i, gFast);
        store(fastPowers + 2 * i, lowFast);
        store(slowPowers + 4 * i, gSlow);
        store(slowPowers + 4 * i + 2, lowSlow);
#endif

        // The cycle energy counts up to and including the sample of an upward zero crossing.
        energy += gSquare;
        store(energies + 2 * i, energy);
        const __m128d crossing = _mm_and_pd(_mm_cmple_pd(fastmath::bitsAs<__m128d>(gPrevious), zero),
                                            _mm_cmplt_pd(zero, fastmath::bitsAs<__m128d>(g)));
        crossings[i] = static_cast<std::uint8_t>(_mm_movemask_pd(crossing));
        energy = fastmath::bitsAs<Double2>(_mm_andnot_pd(crossing, fastmath::bitsAs<__m128d>(energy)));
        gPrevious = g;
    };
    framePairs(begin, end, frame);
    store(s.boxSum1, sum1);
    store(s.boxSum2, sum2);
    store(s.previousG, gPrevious);
    store(s.cycleEnergy, energy);
#if defined(__AVX__)
    store(s.gPower, __builtin_shufflevector(fast, fast, 0, 1));
    store(s.gPower + 2, __builtin_shufflevector(slow, slow, 0, 1));
    store(s.lowPassPower, __builtin_shufflevector(fast, fast, 2, 3));
    store(s.lowPassPower + 2, __builtin_shufflevector(slow, slow, 2, 3));
#else
    store(s.gPower, gFast);
    store(s.gPower + 2, gSlow);
    store(s.lowPassPower, lowFast);
    store(s.lowPassPower + 2, lowSlow);
#endif
}

// 1 where four samples c0..c3 of the low band, spaced d apart, fit a damped sinusoid that rings at
// 25..200 Hz and decays in 12..65 ms (the bounds translate those ranges to u = cos θ and ρ²), else 0;
// false (`fit` not set) where no lane decays in range, so that no lane fits.
template <class V>
VEXLO_LANES bool resonanceFit(V c0, V c1, V c2, V c3, const PlosiveFitBounds& f, V& fit) noexcept
{
    const V det = c1 * c3 - c2 * c2;
    const V rhoSquare = (c0 * c2 - c1 * c1) / det; // ρ² = −p, p = (c1² − c0·c2)/det
    const auto inRange = (rhoSquare >= f.decaySquareLow) & (rhoSquare <= f.decaySquareHigh);
    // The conditioning only where some lane's decay is in range, the cosine (which needs ρ itself)
    // only where some lane is also well conditioned.
    if (!anyOf(inRange))
        return false;
    const auto conditioned = absOf(det) > resonanceConditionShare * (c0 * c0 + c1 * c1 + c2 * c2 + c3 * c3) + 1e-15;
    const auto decays = conditioned & inRange;
    if (!anyOf(decays))
        return false;
    const V rho = sqrtOf(rhoSquare);
    const V u = (c0 * c3 - c1 * c2) / (det * (2.0 * rho)); // cos θ
    const auto rings = decays & (u >= f.cosineLow) & (u <= f.cosineHigh);
    fit = rings ? splat<V>(1.0) : V{};
    return true;
}

VEXLO_LANES void analyse(PlosiveAnalyserLanes& s, const PlosiveFitBounds& bounds,
                         const PlosiveAnalyserBlock& b) noexcept
{
    const int count = b.count;
    // The ratio rings take the block in at most two runs.
    const int first = b.ratioRingFrames - b.ratioPosition < count ? b.ratioRingFrames - b.ratioPosition : count;
    highBand(s, b.input, 0, first, b.highBandRing + 2 * b.ratioPosition);
    if (first < count)
        highBand(s, b.input, first, count, b.highBandRing);
    // The recursions in runs that neither cross the end of the boxes' filling nor the rings' wrap.
    const int fill = b.fillFrames < count ? b.fillFrames : count;
    const auto ringAt = [&](int i) noexcept {
        return i < first ? b.gFastRing + 2 * (b.ratioPosition + i) : b.gFastRing + 2 * (i - first);
    };
    if (fill > 0) {
        const int wrap = first < fill ? first : fill;
        recursions<true>(s, b, 0, wrap, ringAt(0));
        if (wrap < fill)
            recursions<true>(s, b, wrap, fill, ringAt(wrap));
    }
    if (fill < count) {
        const int wrap = fill < first && first < count ? first : count;
        recursions<false>(s, b, fill, wrap, ringAt(fill));
        if (wrap < count)
            recursions<false>(s, b, wrap, count, ringAt(wrap));
    }

    // Per frame pair (one frame without AVX): the resonance fit on C and three samples d, 2d and 3d
    // before it, every lane on its own; the verdict's smoothing, frame by frame.
    const double* c = b.lowPass;
    const int lag = 2 * b.resonanceLag;
    const Double2 coefficient = splat<Double2>(s.resonanceSmoothing);
    Double2 resonance = load<Double2>(s.resonance);
    // Arrays as locals: the block structure is in memory the stores could reach.
    double* const resonances = b.resonance;
    // The bounds as a local copy: the stores could reach the caller's, so they would be read again
    // for every frame pair.
    const PlosiveFitBounds fitBounds = bounds;
    // Without a fit the verdict, never negative nor −0, decays: 0 + coefficient·(r − 0) is
    // coefficient·r, no larger than r. So a verdict above its limit is either the block's first or
    // one just after a fit: the channels whose verdict passes it somewhere in the block are known
    // from those alone.
    const auto above = [](Double2 r) noexcept {
        return _mm_movemask_pd(fastmath::bitsAs<__m128d>(r > plosiveResonanceAbove));
    };
    int resonanceAbove = above(resonance);
    int i = 0;
    for (; i + wideFrames <= count; i += wideFrames) {
        const int k = 2 * i;
        Wide fit;
        if (!resonanceFit(load<Wide>(c + k), load<Wide>(c + k - lag), load<Wide>(c + k - 2 * lag),
                          load<Wide>(c + k - 3 * lag), fitBounds, fit)) {
            resonance = coefficient * resonance;
            store(resonances + k, resonance);
#if defined(__AVX__)
            resonance = coefficient * resonance;
            store(resonances + k + 2, resonance);
#endif
            continue;
        }
#if defined(__AVX__)
        const Double2 fit0 = __builtin_shufflevector(fit, fit, 0, 1);
        const Double2 fit1 = __builtin_shufflevector(fit, fit, 2, 3);
        resonance = fit0 + coefficient * (resonance - fit0);
        store(resonances + k, resonance);
        resonanceAbove |= above(resonance);
        resonance = fit1 + coefficient * (resonance - fit1);
        store(resonances + k + 2, resonance);
        resonanceAbove |= above(resonance);
#else
        resonance = fit + coefficient * (resonance - fit);
        store(resonances + k, resonance);
        resonanceAbove |= above(resonance);
#endif
    }
    if (i < count) {
        const int k = 2 * i;
        Double2 fit{};
        if (resonanceFit(load<Double2>(c + k), load<Double2>(c + k - lag), load<Double2>(c + k - 2 * lag),
                         load<Double2>(c + k - 3 * lag), fitBounds, fit)) {
            resonance = fit + coefficient * (resonance - fit);
            resonanceAbove |= above(resonance);
        } else {
            resonance = coefficient * resonance;
        }
        store(resonances + k, resonance);
    }
    store(s.resonance, resonance);
    *b.resonanceAbove = static_cast<std::uint8_t>(resonanceAbove);
}

// ---------------------------------------------------------------------------------------------
// Channel runs: consecutive samples of one channel, as many per vector as it has lanes

// Ring positions as integers: one for a double, one per lane of a vector.
template <class V>
struct PositionOf;
template <>
struct PositionOf<double> {
    using type = std::int32_t;
};
template <>
struct PositionOf<Double2> {
    using type = Int32x2;
};
template <>
struct PositionOf<Double4> {
    using type = Int32x4;
};

VEXLO_LANES std::int32_t truncated(double v) noexcept { return static_cast<std::int32_t>(v); }
VEXLO_LANES Int32x2 truncated(Double2 v) noexcept { return __builtin_convertvector(v, Int32x2); }
VEXLO_LANES Int32x4 truncated(Double4 v) noexcept { return __builtin_convertvector(v, Int32x4); }
VEXLO_LANES double widened(std::int32_t i) noexcept { return i; }
VEXLO_LANES Double2 widened(Int32x2 i) noexcept { return __builtin_convertvector(i, Double2); }
VEXLO_LANES Double4 widened(Int32x4 i) noexcept
{
#if defined(__AVX__)
    // One conversion: GCC widens the generic form in halves.
    return fastmath::bitsAs<Double4>(_mm256_cvtepi32_pd(fastmath::bitsAs<__m128i>(i)));
#else
    return __builtin_convertvector(i, Double4);
#endif
}

VEXLO_LANES double gathered(const double* base, std::int32_t i) noexcept { return base[i]; }
VEXLO_LANES Double2 gathered(const double* base, Int32x2 i) noexcept { return Double2{base[i[0]], base[i[1]]}; }
VEXLO_LANES Double4 gathered(const double* base, Int32x4 i) noexcept
{
#if defined(__AVX2__)
    // The masked form with a zero source: the plain one leaves its source undefined.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return fastmath::bitsAs<Double4>(
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, fastmath::bitsAs<__m128i>(i), all, 8));
#else
    return Double4{base[i[0]], base[i[1]], base[i[2]], base[i[3]]};
#endif
}

// Linear interpolation of a ring of `length` entries `Stride` doubles apart at 0 ≤ pos ≤ length;
// the second point wraps to the start, and pos rounded up to `length` reads the last entry.
template <int Stride, class V>
VEXLO_LANES V interpolateRing(const double* ring, std::int32_t length, V pos) noexcept
{
    using I = typename PositionOf<V>::type;
    const I last = I{} + (length - 1);
    I i0 = truncated(pos);
    i0 = i0 > last ? last : i0;
    const V frac = pos - widened(i0);
    const I next = i0 + 1;
    const I i1 = next > last ? I{} : next;
    const V a = gathered(ring, i0 * Stride);
    const V b = gathered(ring, i1 * Stride);
    return a + (b - a) * frac;
}

// Consecutive samples k, k+1, … of channel C from an interleaved array (p at frame k), and back.
template <int C>
VEXLO_LANES void channelLanes(const double* p, Double2& v) noexcept
{
    v = __builtin_shufflevector(load<Double2>(p), load<Double2>(p + 2), C, C + 2);
}
template <int C>
VEXLO_LANES void channelLanes(const double* p, Double4& v) noexcept
{
    v = __builtin_shufflevector(load<Double4>(p), load<Double4>(p + 4), C, C + 2, C + 4, C + 6);
}
template <int C, class V>
VEXLO_LANES V channelLanes(const double* p) noexcept
{
    V v;
    channelLanes<C>(p, v);
    return v;
}

// 0, 1, 2, … in the lanes.
template <class V>
VEXLO_LANES V laneIndices() noexcept
{
    V v{};
    for (int j = 0; j < fastmath::Lanes<V>::count; ++j)
        fastmath::Lanes<V>::set(v, j, j);
    return v;
}

// The residual of one sample (or a vector of them) against G one period earlier.
template <class V>
VEXLO_LANES V predictionResidual(const PlosivePrediction& p, V g, V position) noexcept
{
    V pos = position - p.period;
    pos = pos < 0.0 ? pos + static_cast<double>(p.historyLength) : pos; // period < length: one step
    return g - interpolateRing<2>(p.history, p.historyLength, pos);
}

// The onset of a predicted sample: |residual|/scale − 0.6 (the scale's reciprocal given) in 0..1.
template <class V>
VEXLO_LANES V onsetOf(V residual, double inverseScale) noexcept
{
    return clampOf(absOf(residual) * inverseScale - 0.6, 0.0, 1.0);
}

// The onset score of a predicted sample: its onset times the rise of G's crest (3 ms over 120 ms
// power, in amplitude, from 1.03) times the smaller high-band ratio. The rise and the ratio are
// finite and in 0..1, so the score of an onset of 0 is 0.
template <class V>
VEXLO_LANES V onsetScore(V onset, V gFast, V gSlow, V ratioMin) noexcept
{
    const V crest = sqrtOf(gFast / maxOf(splat<V>(1e-18), gSlow));
    const V rise = clampOf((crest - 1.03) * (1.0 / 0.32), 0.0, 1.0);
    return onset * rise * ratioMin;
}

// The high-band ratio from the high-band power and the 3 ms power of G.
VEXLO_LANES double highBandRatio(double highBand, double gFast) noexcept
{
    return clampOf((highBand / maxOf(1e-18, gFast) - 0.0008) * 500.0, 0.0, 1.0);
}

// The ring frame of block frame k.
VEXLO_LANES int ringFrame(const PlosiveRatioHistory& h, int k) noexcept
{
    const int now = h.position + k;
    return now >= h.frames ? now - h.frames : now;
}

// The 3 ms power of G of channel C at block frame k.
template <int C>
VEXLO_LANES double gFastAt(const PlosiveRatioHistory& h, int k) noexcept
{
    return h.gFast[2 * ringFrame(h, k) + C];
}

// The smaller of channel C's high-band ratio at block frame k and the one `lag` frames earlier.
template <int C>
VEXLO_LANES double ratioMinAt(const PlosiveRatioHistory& h, int k) noexcept
{
    const int now = ringFrame(h, k);
    int old = now - h.lag;
    old = old < 0 ? old + h.frames : old;
    const double ratioNow = highBandRatio(h.highBand[2 * now + C], h.gFast[2 * now + C]);
    const double ratioOld = highBandRatio(h.highBand[2 * old + C], h.gFast[2 * old + C]);
    return minOf(ratioOld, ratioNow);
}

// A per-frame value at consecutive frames from k, one per lane.
template <class V, class At>
VEXLO_LANES V framesFrom(int k, At at) noexcept
{
    V v{};
    for (int j = 0; j < fastmath::Lanes<V>::count; ++j)
        fastmath::Lanes<V>::set(v, j, at(k + j));
    return v;
}

// The G power of channel C in consecutive frames from the powers' layout (4 per frame).
template <int C>
VEXLO_LANES void gPowerLanes(const double* p, Double2& v) noexcept
{
    v = Double2{p[C], p[4 + C]};
}
template <int C>
VEXLO_LANES void gPowerLanes(const double* p, Double4& v) noexcept
{
    v = Double4{p[C], p[4 + C], p[8 + C], p[12 + C]};
}
template <int C, class V>
VEXLO_LANES V gPowerLanes(const double* p) noexcept
{
    V v;
    gPowerLanes<C>(p, v);
    return v;
}

template <int C, bool Hold>
VEXLO_LANES int predictRun(const PlosiveChannelRun& r, const PlosivePrediction& p) noexcept
{
    // Locals only: the stores below may alias the structures' doubles.
    PlosivePrediction q = p;
    q.history = p.history + C;
    const double* const g = r.g;
    const double* const slowPowers = r.slowPowers;
    const PlosiveRatioHistory ratios = r.ratios;
    double* const residuals = r.residual;
    double* const weights = r.weights;
    const int end = r.end;
    const int historyLength = q.historyLength;
    const double length = static_cast<double>(historyLength);
    const double stableUntil = q.stableUntil;
    const double inverseScale = 1.0 / q.scale;
    int k = r.begin;
    int position = q.position; // ring frame of sample k
    double time = q.time;      // sample time of sample k
    if (k + wideLanes <= end) {
        const Wide step = laneIndices<Wide>();
        Wide positions = static_cast<double>(position) + step;
        positions = positions >= length ? positions - length : positions;
        for (; k + wideLanes <= end; k += wideLanes) {
            const Wide residual = predictionResidual(q, channelLanes<C, Wide>(g + 2 * k), positions);
            const Wide out = Hold ? Wide{} : residual;
            // A capture needs an onset in steady voice: the score only where some lane has both.
            const Wide onset = onsetOf(residual, inverseScale);
            const auto candidates = (stableUntil > time + step) & (onset > 0.0);
            if (anyOf(candidates)) {
                const Wide score = onsetScore(onset, framesFrom<Wide>(k, [&](int f) { return gFastAt<C>(ratios, f); }),
                                              gPowerLanes<C, Wide>(slowPowers + 4 * k),
                                              framesFrom<Wide>(k, [&](int f) { return ratioMinAt<C>(ratios, f); }));
                const auto captures = (score > plosiveLockScoreAbove) & candidates;
                // The weight only decays here, from 0 in most runs: the caller writes a decay.
                if (anyOf(captures)) {
                    int lane = 0;
                    while (captures[lane] == 0)
                        ++lane;
                    for (int j = 0; j < lane; ++j) {
                        residuals[k + j] = out[j];
                        weights[k + j] = 0.0;
                    }
                    return k + lane;
                }
            }
            store(residuals + k, out);
            store(weights + k, Wide{});
            positions += static_cast<double>(wideLanes);
            positions = positions >= length ? positions - length : positions;
            time += static_cast<double>(wideLanes);
        }
        position = static_cast<std::int32_t>(positions[0]);
    }
    for (; k < end; ++k) {
        const double residual = predictionResidual(q, g[2 * k + C], static_cast<double>(position));
        const double onset = onsetOf(residual, inverseScale);
        if (stableUntil > time && onset > 0.0 &&
            onsetScore(onset, gFastAt<C>(ratios, k), slowPowers[4 * k + C], ratioMinAt<C>(ratios, k)) >
                plosiveLockScoreAbove)
            return k;
        residuals[k] = Hold ? 0.0 : residual;
        weights[k] = 0.0;
        position = position + 1 == historyLength ? 0 : position + 1;
        time += 1.0;
    }
    return end;
}

VEXLO_LANES int predict(const PlosiveChannelRun& r, const PlosivePrediction& p) noexcept
{
    if (r.channel == 0)
        return r.hold ? predictRun<0, true>(r, p) : predictRun<0, false>(r, p);
    return r.hold ? predictRun<1, true>(r, p) : predictRun<1, false>(r, p);
}

// The weights of as many samples as a vector has lanes with a raw weight of 0 from the weight before
// them: the release towards 0 is release·w exactly, sample by sample. False (nothing written) where
// one of them falls below 1e-6, whose step also ends a lock or floors the weight.
VEXLO_LANES bool decayAlone(double& weight, double release, double* out) noexcept
{
    Wide decayed{};
    double w = weight;
    for (int j = 0; j < wideLanes; ++j) {
        w = release * w;
        fastmath::Lanes<Wide>::set(decayed, j, w);
    }
    if (anyOf(decayed < 1e-6))
        return false;
    store(out, decayed);
    weight = w;
    return true;
}

// The raw weight of a locked sample from its residual and its lock age: (|residual|/scale − 0.14)/0.6
// with the divisions folded into one factor and one offset.
template <class V>
VEXLO_LANES V templateWeight(double factor, double lockLimit, V residual, V age) noexcept
{
    return age > lockLimit ? V{} : clampOf(absOf(residual) * factor - 0.14 / 0.6, 0.0, 1.0);
}

// The template phase of the sample at lock age `age` (0 for the first sample of the lock): the
// advance times the age, less whole template lengths. A function of the age alone, so that it does
// not depend on how the lock is cut into runs.
template <class V>
VEXLO_LANES V templatePhase(V age, double advance, double length, double inverseLength) noexcept
{
    const V p = age * advance;
    const V q = p - widened(truncated(p * inverseLength)) * length;
    const V up = q < 0.0 ? q + length : q;
    return up >= length ? up - length : up;
}

template <int C, bool Hold>
VEXLO_LANES int templateRun(const PlosiveChannelRun& r, PlosiveTemplate& t) noexcept
{
    // Locals only: the stores below may alias the structures' doubles.
    const PlosiveTemplate c = t;
    const double* const g = r.g;
    double* const residuals = r.residual;
    double* const weights = r.weights;
    const int end = r.end;
    const double length = c.length;
    const double inverseLength = 1.0 / length;
    const double factor = 1.0 / (0.6 * c.scale);
    double age = c.lockAge;
    double weight = c.weight;
    // The weight of one sample in order; true when the lock ends with it. The attack or release
    // raw > w ? raw : raw + c·(w − raw) is max(raw, raw + c·(w − raw)) (the release moves towards
    // w), and the weight is floored to 0 below 1e-6, which ends the lock.
    const double release = c.releaseCoefficient;
    const auto follow = [&](int k, double raw) {
        const double next = maxOf(raw, raw + release * (weight - raw));
        const bool ends = next < 1e-6;
        weight = Hold || ends ? 0.0 : next;
        weights[k] = weight;
        return ends;
    };
    const auto finish = [&](int next, bool ended) {
        t.lockAge = age;
        t.weight = weight;
        t.ended = ended;
        return next;
    };
    const Wide steps = laneIndices<Wide>();
    int k = r.begin;
    for (; k + wideLanes <= end; k += wideLanes) {
        const Wide agesBefore = age + steps;
        const Wide ages = agesBefore + 1.0;
        const Wide phases = templatePhase(agesBefore, c.advance, length, inverseLength);
        const Wide residual = channelLanes<C, Wide>(g + 2 * k) - interpolateRing<1>(c.cycle, c.length, phases);
        const Wide raw = templateWeight(factor, c.lockLimit, residual, ages);
        // All residuals at once: where the lock ends early, the next run writes the rest again.
        store(residuals + k, Hold ? Wide{} : residual);
        // Without raw weights (a fitting template, or a lock past its limit) the weight only decays.
        if (!Hold && !anyOf(raw != 0.0) && decayAlone(weight, release, weights + k)) {
            age = ages[wideLanes - 1];
            continue;
        }
        for (int j = 0; j < wideLanes; ++j) {
            if (follow(k + j, raw[j])) {
                age = ages[j];
                return finish(k + j + 1, true);
            }
        }
        age = ages[wideLanes - 1];
    }
    for (; k < end; ++k) {
        const double phase = templatePhase(age, c.advance, length, inverseLength);
        const double residual = g[2 * k + C] - interpolateRing<1>(c.cycle, c.length, phase);
        age += 1.0;
        residuals[k] = Hold ? 0.0 : residual;
        if (follow(k, templateWeight(factor, c.lockLimit, residual, age)))
            return finish(k + 1, true);
    }
    return finish(end, false);
}

VEXLO_LANES int followTemplate(const PlosiveChannelRun& r, PlosiveTemplate& t) noexcept
{
    if (r.channel == 0)
        return r.hold ? templateRun<0, true>(r, t) : templateRun<0, false>(r, t);
    return r.hold ? templateRun<1, true>(r, t) : templateRun<1, false>(r, t);
}

template <int C, bool Hold>
VEXLO_LANES void restRun(const PlosiveChannelRun& r, PlosiveRest& t) noexcept
{
    // Locals only: the stores below may alias the structures' doubles.
    const PlosiveRest c = t;
    const double* const g = r.g;
    double* const residuals = r.residual;
    double* const weights = r.weights;
    const int begin = r.begin;
    const int end = r.end;
    if constexpr (Hold) {
        for (int k = begin; k < end; ++k) {
            residuals[k] = 0.0;
            weights[k] = 0.0;
        }
        t.weight = begin < end ? 0.0 : c.weight;
        return;
    }
    int k = begin;
    for (; k + wideLanes <= end; k += wideLanes)
        store(residuals + k, channelLanes<C, Wide>(g + 2 * k));
    for (; k < end; ++k)
        residuals[k] = g[2 * k + C];

    // A weight of 0 with a raw weight of 0 stays exactly 0 (the release of 0 towards 0), and the raw
    // weight is 0 wherever the smoothed verdict is not above its limit: such stretches are stored as
    // zeros without the weight's serial steps.
    double weight = c.weight;
    const double release = c.releaseCoefficient;
    const auto step = [&](int i, double raw) {
        weight = plosiveWeightStep(weight, raw, release);
        weights[i] = weight;
    };
    const auto rawAt = [&](int i) {
        return plosiveResonanceWeight(c.resonance[2 * i + C], c.fastPowers[2 * i + C], c.slowPowers[4 * i + 2 + C],
                                      c.crestRatio);
    };
    k = begin;
    if (!c.resonanceCounts) {
        while (k + wideLanes <= end && weight != 0.0 && decayAlone(weight, release, weights + k))
            k += wideLanes;
        for (; k < end && weight != 0.0; ++k)
            step(k, 0.0);
        for (; k < end; ++k)
            weights[k] = 0.0;
    } else {
        for (; k + wideLanes <= end; k += wideLanes) {
            const Wide resonance = channelLanes<C, Wide>(c.resonance + 2 * k);
            if (anyOf(resonance > plosiveResonanceAbove)) {
                for (int j = 0; j < wideLanes; ++j)
                    step(k + j, rawAt(k + j));
            } else if (weight != 0.0) {
                if (!decayAlone(weight, release, weights + k))
                    for (int j = 0; j < wideLanes; ++j)
                        step(k + j, 0.0);
            } else {
                store(weights + k, Wide{});
            }
        }
        for (; k < end; ++k)
            step(k, rawAt(k));
    }
    t.weight = weight;
}

VEXLO_LANES void followRest(const PlosiveChannelRun& r, PlosiveRest& t) noexcept
{
    if (r.channel == 0)
        return r.hold ? restRun<0, true>(r, t) : restRun<0, false>(r, t);
    return r.hold ? restRun<1, true>(r, t) : restRun<1, false>(r, t);
}

// ---------------------------------------------------------------------------------------------
// Output

// Frames of one channel as floats.
VEXLO_LANES void putFloats(float* out, Double2 y) noexcept
{
    const Float2 f = __builtin_convertvector(y, Float2);
    std::memcpy(out, &f, sizeof f);
}
VEXLO_LANES void putFloats(float* out, Double4 y) noexcept
{
    const Float4 f = __builtin_convertvector(y, Float4);
    std::memcpy(out, &f, sizeof f);
}

VEXLO_LANES double mix(const double* x, const double* levelsDb, const double* residual, const double* weights,
                       int count, double amount, float* outLeft, float* outRight) noexcept
{
    // The right channel's residual and weight follow the left's plosiveBlockFrames values later.
    const double* const residualRight = residual + plosiveBlockFrames;
    const double* const weightsRight = weights + plosiveBlockFrames;
    // A frame without a weight (above 0) is the delayed input itself, whatever its residual: groups of
    // four such frames read neither residual nor levels, and only groups with a weight take the
    // compressor's gain and its power of ten.
    constexpr int group = 4;
    constexpr int pieces = group / wideLanes;
    int i = 0;
    if (amount > 0.0) {
        for (; i + group <= count; i += group) {
            // The frame weight max(0, left, right), the first of equals.
            Wide weight[pieces];
            bool weighted = false;
            for (int j = 0; j < pieces; ++j) {
                const int f = i + j * wideLanes;
                weight[j] = maxOf(maxOf(Wide{}, load<Wide>(weights + f)), load<Wide>(weightsRight + f));
                weighted = weighted || anyOf(weight[j] > 0.0);
            }
            if (!weighted) {
                for (int j = 0; j < pieces; ++j) {
                    const int f = i + j * wideLanes;
                    Wide left, right;
                    splitChannels(x + 2 * f, left, right);
                    putFloats(outLeft + f, left);
                    putFloats(outRight + f, right);
                }
                continue;
            }
            double gains[group];
            for (int j = 0; j < pieces; ++j) {
                Wide left, right;
                splitChannels(levelsDb + 2 * (i + j * wideLanes), left, right);
                store(gains + j * wideLanes, linkedGainDbOf(left, right));
            }
            store(gains, gainOf(load<Double4>(gains)));
            for (int j = 0; j < pieces; ++j) {
                const int f = i + j * wideLanes;
                const Wide cut = weight[j] * amount * (1.0 - load<Wide>(gains + j * wideLanes));
                const auto cuts = weight[j] > 0.0;
                Wide left, right;
                splitChannels(x + 2 * f, left, right);
                putFloats(outLeft + f, cuts ? left - cut * load<Wide>(residual + f) : left);
                putFloats(outRight + f, cuts ? right - cut * load<Wide>(residualRight + f) : right);
            }
        }
        for (; i < count; ++i) {
            const double weight = maxOf(maxOf(0.0, weights[i]), weightsRight[i]);
            if (!(weight > 0.0)) {
                outLeft[i] = static_cast<float>(x[2 * i]);
                outRight[i] = static_cast<float>(x[2 * i + 1]);
                continue;
            }
            const double gain = gainOf(linkedGainDbOf(levelsDb[2 * i], levelsDb[2 * i + 1]));
            const double cut = weight * amount * (1.0 - gain);
            outLeft[i] = static_cast<float>(x[2 * i] - cut * residual[i]);
            outRight[i] = static_cast<float>(x[2 * i + 1] - cut * residualRight[i]);
        }
    } else {
        for (; i < count; ++i) {
            outLeft[i] = static_cast<float>(x[2 * i]);
            outRight[i] = static_cast<float>(x[2 * i + 1]);
        }
    }
    return count > 0 ? maxOf(maxOf(0.0, weights[count - 1]), weightsRight[count - 1]) : 0.0;
}

#undef VEXLO_LANES

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::plosive
