#pragma once
// The gate's step as one template, included once by each instruction set's file. The arithmetic
// is that of dsp/background_gate.cpp, operation for operation, lane by lane.

#include "dsp/background_gate.h"
#include "dsp/fast_math.h"
#include "dsp/simd/gate_kernels.h"
#include "dsp/simd/lane_ops.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::gate {
inline namespace VEXLO_SIMD_ISA {

using namespace ops;

constexpr double powerFloor = 1e-24;
constexpr int most = gateRunSamples;

/// [lo, hi] from two halves, and the halves of a four-lane value (no zeroing moves with AVX).
inline Double4 joined(Double2 lo, Double2 hi) noexcept
{
#if defined(__AVX__)
    return fastmath::bitsAs<Double4>(
        _mm256_insertf128_pd(_mm256_castpd128_pd256(fastmath::bitsAs<__m128d>(lo)), fastmath::bitsAs<__m128d>(hi), 1));
#else
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
#endif
}
inline Double2 lowHalf(Double4 v) noexcept
{
#if defined(__AVX__)
    return fastmath::bitsAs<Double2>(_mm256_castpd256_pd128(fastmath::bitsAs<__m256d>(v)));
#else
    return __builtin_shufflevector(v, v, 0, 1);
#endif
}
inline Double2 highHalf(Double4 v) noexcept
{
#if defined(__AVX__)
    return fastmath::bitsAs<Double2>(_mm256_extractf128_pd(fastmath::bitsAs<__m256d>(v), 1));
#else
    return __builtin_shufflevector(v, v, 2, 3);
#endif
}

/// The twelve trackers in three vectors: the two low-passes [first left, first right, second left,
/// second right], the 10 ms full power and low power [full left, full right, low left, low right],
/// the 2 ms and 50 ms powers.
struct Trackers {
    Double4 lowPasses;
    Double4 powers10ms, powersShortLong;
    Double4 lowPassFactors;
    Double4 factors10ms, factorsShortLong;

    explicit Trackers(const BackgroundGate& g) noexcept
        : lowPasses{g.left.lowPass1, g.right.lowPass1, g.left.lowPass2, g.right.lowPass2}, powers10ms{g.left.power10ms,
                                                                                                      g.right.power10ms,
                                                                                                      g.left.lowPower,
                                                                                                      g.right.lowPower},
          powersShortLong{g.left.power2ms, g.right.power2ms, g.left.power50ms, g.right.power50ms},
          lowPassFactors(splat<Double4>(g.lowPassFactor)),
          factors10ms(splat<Double4>(g.factor10ms)), factorsShortLong{g.factor2ms, g.factor2ms, g.factor50ms,
                                                                      g.factor50ms}
    {}

    void save(BackgroundGate& g) const noexcept
    {
        g.left.lowPass1 = lowPasses[0];
        g.right.lowPass1 = lowPasses[1];
        g.left.lowPass2 = lowPasses[2];
        g.right.lowPass2 = lowPasses[3];
        g.left.power10ms = powers10ms[0];
        g.right.power10ms = powers10ms[1];
        g.left.lowPower = powers10ms[2];
        g.right.lowPower = powers10ms[3];
        g.left.power2ms = powersShortLong[0];
        g.right.power2ms = powersShortLong[1];
        g.left.power50ms = powersShortLong[2];
        g.right.power50ms = powersShortLong[3];
    }

    /// The aligned left and right sample of `pair` (two floats, finite: see allFinite).
    static Double2 pairAt(const unsigned char* pair) noexcept
    {
        return fastmath::bitsAs<Double2>(
            _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)))));
    }

#if defined(__AVX__)
    /// The aligned pairs of two samples from `pair` on, as [left, right, next left, next right].
    static Double4 fourPairsAt(const unsigned char* pair) noexcept
    {
        return fastmath::bitsAs<Double4>(_mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(pair))));
    }
#endif

    /// The powers' step for one sample from its second low-pass and its input.
    void followPowers(Double2 lowPass2, Double2 x) noexcept
    {
        // [x², x², low², low²] (left and right of each) in one product.
        followSquares(joined(x, lowPass2));
    }

    /// The same from [x, second low-pass] of the sample.
    void followSquares(Double4 both) noexcept
    {
        const Double4 squares = both * both;
        powers10ms += factors10ms * (squares - powers10ms);
        powersShortLong += factorsShortLong * (__builtin_shufflevector(squares, squares, 0, 1, 0, 1) - powersShortLong);
    }

    /// `count` (≥ 1) samples, and with `rows` the row of each (see store); with AVX the rows of
    /// each whole group of four f..f + 3 (f = 0, 4, … while the samples last) go to
    /// `group(f, groupRows)` instead, as soon as they are complete, and only the rows from the
    /// last such f + 4 on are stored in `rows`. Both low-passes take
    /// one step in one vector, the first at sample i and the second at sample i − 1 (the input of
    /// its step is the first's value at i − 1): the same steps as sample by sample, in a skewed
    /// order, so the powers of sample i − 1 follow the step at sample i (with AVX).
    /// Inlined into the step, where the trackers live in registers (out of line, the row stores
    /// could alias them and keep them in memory).
    template <bool keepRows, class Group>
    [[gnu::always_inline]] void trackRun(const unsigned char* pairs, int count, double (*rows)[8],
                                         Group&& group) noexcept
    {
        const Double2 k = lowHalf(lowPassFactors);
#if !defined(__AVX__)
        // Without AVX a four-lane step is two two-lane steps: sample by sample is as short. The
        // groups are all left to the caller.
        (void)group;
        Double2 first = lowHalf(lowPasses), second = highHalf(lowPasses);
        for (int i = 0; i < count; ++i) {
            const Double2 x = pairAt(pairs + 8 * i);
            first += k * (x - first);
            second += k * (first - second);
            followPowers(second, x);
            if constexpr (keepRows)
                store(rows[i]);
        }
        lowPasses = joined(first, second);
#else
        // The step's inputs [x at i, the first low-pass at i − 1] are the converted pair with the
        // low-passes' lower half put above it (one insert on the low-passes' chain); the squares'
        // operands [x at i − 1, the second low-pass at i − 1] one blend of the inputs of the step
        // at i − 1 and the low-passes after the step at i.
        const auto blendHigh = [](Double4 a, Double4 b) noexcept {
            return fastmath::bitsAs<Double4>(
                _mm256_blend_pd(fastmath::bitsAs<__m256d>(a), fastmath::bitsAs<__m256d>(b), 0b1100));
        };
        const Double2 x0 = pairAt(pairs);
        Double2 lowPass1 = lowHalf(lowPasses);
        lowPass1 += k * (x0 - lowPass1);
        lowPasses = joined(lowPass1, highHalf(lowPasses));
        Double4 inputs = joined(x0, x0); // only its lower half (x at 0) is read
        const auto stepAt = [&](double* row, Double2 x) noexcept {
            const Double4 next = joined(x, lowHalf(lowPasses));
            lowPasses += lowPassFactors * (next - lowPasses);
            followSquares(blendHigh(inputs, lowPasses));
            if constexpr (keepRows)
                store(row);
            inputs = next;
        };
        int i = 1;
        for (; i + 4 <= count; i += 4) {
            // Four samples' pairs converted two at a time.
            const Double4 first = fourPairsAt(pairs + 8 * i), second = fourPairsAt(pairs + 8 * i + 16);
            // Rows i − 1 .. i + 2, handed on in registers: the caller's work on them overlaps
            // the next steps.
            double groupRows[4][8];
            stepAt(groupRows[0], lowHalf(first));
            stepAt(groupRows[1], highHalf(first));
            stepAt(groupRows[2], lowHalf(second));
            stepAt(groupRows[3], highHalf(second));
            if constexpr (keepRows)
                group(i - 1, groupRows);
        }
        for (; i < count; ++i)
            stepAt(keepRows ? rows[i - 1] : nullptr, pairAt(pairs + 8 * i));
        lowPass1 = lowHalf(lowPasses);
        Double2 lowPass2 = highHalf(lowPasses);
        lowPass2 += k * (lowPass1 - lowPass2);
        lowPasses = joined(lowPass1, lowPass2);
        followSquares(joined(lowHalf(inputs), lowPass2));
        if constexpr (keepRows)
            store(rows[count - 1]);
#endif
    }

    /// The row of the decisions: 10 ms, low, 2 ms and 50 ms powers, left and right of each.
    void store(double* row) const noexcept
    {
        ops::store(row, powers10ms);
        ops::store(row + 4, powersShortLong);
    }
};

/// True when all `count` aligned pairs are finite floats (the trackers then read them as they are;
/// a non-finite one reads as 0, as the scalar detector's finiteOrZero gives).
inline bool allFinite(const unsigned char* pairs, int count) noexcept
{
    // Four samples (eight floats) per step: one register with AVX2, two without.
    const auto finiteLanes = [](auto bits) noexcept { return (bits & 0x7FFFFFFF) < 0x7F800000; };
    Int32x4 finite = Int32x4{} - 1;
    int i = 0;
#if defined(__AVX2__)
    typedef std::int32_t Int32x8 __attribute__((vector_size(32)));
    Int32x8 finite8 = Int32x8{} - 1;
    for (; i + 4 <= count; i += 4) {
        Int32x8 bits;
        std::memcpy(&bits, pairs + 8 * i, sizeof bits);
        finite8 &= finiteLanes(bits);
    }
    finite =
        __builtin_shufflevector(finite8, finite8, 0, 1, 2, 3) & __builtin_shufflevector(finite8, finite8, 4, 5, 6, 7);
#endif
    for (; i + 2 <= count; i += 2) {
        Int32x4 bits;
        std::memcpy(&bits, pairs + 8 * i, sizeof bits);
        finite &= finiteLanes(bits);
    }
    bool all = ((finite[0] & finite[1]) & (finite[2] & finite[3])) != 0;
    for (; i < count; ++i) {
        float x[2];
        std::memcpy(x, pairs + 8 * i, sizeof x);
        all &= __builtin_isfinite(x[0]) && __builtin_isfinite(x[1]);
    }
    return all;
}

/// The pairs of `count` samples with the non-finite floats replaced by 0, into `clean`.
inline void finiteCopy(const unsigned char* pairs, int count, float (*clean)[2]) noexcept
{
    for (int i = 0; i < count; ++i) {
        float x[2];
        std::memcpy(x, pairs + 8 * i, sizeof x);
        clean[i][0] = __builtin_isfinite(x[0]) ? x[0] : 0.0f;
        clean[i][1] = __builtin_isfinite(x[1]) ? x[1] : 0.0f;
    }
}

/// The gate's smoothstep on four lanes, its clamp as max and min: u < 0 ? 0 : u is max(0, u) and
/// 1 < u ? 1 : u is min(1, u) as the instructions take their operands, NaN included.
inline Double4 unitStep(Double4 u) noexcept
{
#if defined(__AVX__)
    u = _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_setzero_pd(), u));
    return u * u * (3.0 - 2.0 * u);
#else
    return smoothstep(u);
#endif
}

/// std::max(floor, x) = floor < x ? x : floor, which is max(x, floor) as the instruction takes its
/// operands (the second where either is NaN).
inline Double4 atLeast(double floor, Double4 x) noexcept
{
#if defined(__AVX__)
    return _mm256_max_pd(x, _mm256_set1_pd(floor));
#else
    return maxOf(splat<Double4>(floor), x);
#endif
}

/// The permission of four samples from their tracker rows (see Trackers::store): the rows
/// transposed into one vector per channel and quantity, lanes the four samples.
inline Double4 permissionOfFour(const double (*rows)[8]) noexcept
{
    Double4 q[8]; // 10 ms left, right, low power left, right, 2 ms left, right, 50 ms left, right
    // The rows' first half (low and 10 ms powers) or second half (2 ms and 50 ms powers).
    const auto transpose = [&](int half) noexcept {
        const Double4 r0 = load<Double4>(rows[0] + 4 * half), r1 = load<Double4>(rows[1] + 4 * half);
        const Double4 r2 = load<Double4>(rows[2] + 4 * half), r3 = load<Double4>(rows[3] + 4 * half);
        const Double4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6),
                      t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const Double4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6),
                      t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        q[4 * half + 0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        q[4 * half + 1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        q[4 * half + 2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        q[4 * half + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    };
    transpose(0);
    const Double4 zero{};
    Double4 lowShares[2], shares[2];
    Int4 present[2];
    for (int c = 0; c < 2; ++c) {
        const Double4 power10ms = q[c], lowPower = q[2 + c];
        present[c] = lanewise([](auto p) noexcept { return p > powerFloor; }, power10ms);
        lowShares[c] = lowPower / power10ms;
        shares[c] = select(present[c], lowShares[c], zero);
    }
    // The larger of the two channels: std::max(left, right).
    const Double4 r = maxOf(shares[0], shares[1]);
    const Double4 bass = unitStep((r - 0.08) / 0.17);
    // Full bass in all four samples: the permission is 0 whatever the thump (which lies in 0..1).
    if (allLanes(lanewise([](auto b) noexcept { return b == 1.0; }, bass)))
        return zero;
    transpose(1);
    Double4 thumps[2], lowFactors[2];
    for (int c = 0; c < 2; ++c) {
        lowFactors[c] = unitStep((lowShares[c] - 0.03) / 0.09);
        thumps[c] = zero;
        // Where the low factor is 0 the product is 0, as the scalar form's skipped crest gives.
        if (!anyLane(lanewise([](auto f) noexcept { return f != 0.0; }, lowFactors[c])))
            continue;
        const Double4 power2ms = q[4 + c], power50ms = q[6 + c];
        const Double4 crest = squareRoot(power2ms / atLeast(powerFloor, power50ms));
        thumps[c] = select(present[c], lowFactors[c] * unitStep((crest - 1.8) / 1.2), zero);
    }
    const Double4 t = maxOf(thumps[0], thumps[1]);
    return (1.0 - t) * (1.0 - bass);
}

/// Four output samples times their gains, rounded to float.
inline Float4 gained4(Float4 x, Double4 gain) noexcept
{
#if defined(__AVX__)
    return fastmath::bitsAs<Float4>(
        _mm256_cvtpd_ps(_mm256_cvtps_pd(fastmath::bitsAs<__m128>(x)) * fastmath::bitsAs<__m256d>(gain)));
#else
    return __builtin_convertvector(__builtin_convertvector(x, Double4) * gain, Float4);
#endif
}

inline void step(BackgroundGate& g, const GateRun& run, double& memoAttenuationDb, double& memoGain) noexcept
{
    const int n = run.count;
    if (n <= 0)
        return;
    const unsigned char* pairs = run.aligned;
    float clean[most][2];
    if (!allFinite(pairs, n)) [[unlikely]] {
        finiteCopy(pairs, n, clean);
        pairs = reinterpret_cast<const unsigned char*>(clean);
    }
    Trackers trackers(g);
    // The engine's rule per sample: the whole gate while its depth is positive or its attenuation
    // still releasing, else the detector alone with the weight held at 0. The attenuation only
    // changes under the first, so a run that starts under the second stays there.
    const bool deep = run.gateDepth > 0.0;
    if (!deep && !(g.gateAttenuation > 0.0)) {
        trackers.trackRun<false>(pairs, n, nullptr, [](int, const double(*)[8]) noexcept {});
        trackers.save(g);
        g.gateWeight = 0.0;
        return;
    }

    // std::clamp(depth, 0, 53), a non-finite depth as 0.
    constexpr double deepestDb = BackgroundGate::maxDepthDb;
    double depthDb = 0.0;
    if (__builtin_isfinite(run.gateDepth))
        depthDb = run.gateDepth < 0.0 ? 0.0 : (deepestDb < run.gateDepth ? deepestDb : run.gateDepth);
    // At depth 0 every target is 0 whatever the permission: it need not be decided.
    const bool decide = depthDb > 0.0;

    // Background weights from 0.05 to 0.85 map onto the full range of the gate.
    double shaped[most];
    int i = 0;
    for (; i + 4 <= n; i += 4)
        store(shaped + i, unitStep((finiteOrZero(load<Double4>(run.backgroundWeights + i)) - 0.05) / 0.8));
    for (; i < n; ++i)
        shaped[i] = ops::smoothstep((ops::finiteOrZero(run.backgroundWeights[i]) - 0.05) / 0.8);

    // The weight and the attenuation, sample by sample; 0 where the gate leaves the sample alone.
    double attenuation[most];
    double weight = g.gateWeight;
    double current = g.gateAttenuation;
    const double rising = g.risingFactor;
    const double falling = g.fallingFactor;
    const auto follow = [&](int at, double target) noexcept {
        const double u = shaped[at];
        weight += (u - weight) * (u > weight ? rising : falling);
        target *= weight;
        current += (target - current) * (target > current ? rising : falling);
        if (current < 1e-8 && target == 0.0)
            current = 0.0;
        attenuation[at] = current;
    };
    // Samples first..first + 3 from their permissions times the depth.
    const auto followFour = [&](int first, Double4 permissions) noexcept {
        // Four samples without permission, a finite weight (it stays so: its inputs are) and no
        // negative attenuation: every target is 0, so the attenuation only falls, current +
        // (0 − current)·falling = current − current·falling exactly, until it snaps to 0.
        if (!(current < 0.0) && __builtin_isfinite(weight) &&
            allLanes(lanewise([](auto p) noexcept { return p == 0.0; }, permissions))) {
#pragma GCC unroll 4
            for (int at = first; at < first + 4; ++at) {
                const double u = shaped[at];
                weight += (u - weight) * (u > weight ? rising : falling);
                current -= current * falling;
                current = current < 1e-8 ? 0.0 : current;
                attenuation[at] = current;
            }
            return;
        }
        follow(first, permissions[0]);
        follow(first + 1, permissions[1]);
        follow(first + 2, permissions[2]);
        follow(first + 3, permissions[3]);
    };

    if (decide) {
        // The permissions and the recursions of each group of four follow the trackers' steps
        // as soon as the group's rows are complete (with AVX), so that the serial recursions of
        // the two overlap; the groups left after the trackers' loop follow it.
        double rows[most][8];
        int followed = 0;
        trackers.trackRun<true>(pairs, n, rows, [&](int first, const double(*groupRows)[8]) noexcept {
            followFour(first, permissionOfFour(groupRows) * depthDb);
            followed = first + 4;
        });
        trackers.save(g);
        const int padded = (n + 3) & ~3;
        for (i = n; i < padded; ++i)
            std::memcpy(rows[i], rows[n - 1], sizeof rows[i]);
        for (i = followed; i + 4 <= n; i += 4)
            followFour(i, permissionOfFour(rows + i) * depthDb);
        if (i < n) {
            const Double4 permissions = permissionOfFour(rows + i) * depthDb;
            for (int k = 0; i < n; ++i, ++k)
                follow(i, permissions[k]);
        }
    } else {
        trackers.trackRun<false>(pairs, n, nullptr, [](int, const double(*)[8]) noexcept {});
        trackers.save(g);
        // No target (a positive but non-finite depth, or the release at depth 0): the attenuation
        // falls until it snaps to 0, after which only the detector runs.
        for (i = 0; i < n; ++i) {
            if (deep || current > 0.0) {
                follow(i, 0.0);
            } else {
                weight = 0.0;
                attenuation[i] = 0.0;
            }
        }
    }
    g.gateWeight = weight;
    g.gateAttenuation = current;

    // Gains exp(−dB·ln10/20) and the products, four samples at a time, where any of the four is
    // attenuated. The attenuation lies in 0..53 dB (a target's factors are the depth, at most 53,
    // and a permission and a weight of 0..1), so the exponent stays far inside the range of the
    // exponential's core, which then is the whole exponential.
    float* const outputs[2] = {run.outputLeft, run.outputRight};
    int lastGained = -1;
    Double4 lastGains{};
    for (i = 0; i + 4 <= n; i += 4) {
        const Double4 db = load<Double4>(attenuation + i);
        const Int4 gained = lanewise([](auto a) noexcept { return a != 0.0; }, db);
        if (!anyLane(gained))
            continue;
        lastGained = i;
        const Double4 gain = fastmath::detail::expCore(-decibelsToNepers * db);
        lastGains = gain;
        if (allLanes(gained)) {
            for (float* out : outputs) {
                Float4 x;
                std::memcpy(&x, out + i, sizeof x);
                x = gained4(x, gain);
                std::memcpy(out + i, &x, sizeof x);
            }
            continue;
        }
        // The lanes' masks narrowed to 32 bits (each lane is all ones or all zeros).
        typedef std::int32_t Int32x8 __attribute__((vector_size(32)));
        const Int32x8 halves = fastmath::bitsAs<Int32x8>(gained);
        const Int32x4 mask = __builtin_shufflevector(halves, halves, 0, 2, 4, 6);
        for (float* out : outputs) {
            Float4 x;
            std::memcpy(&x, out + i, sizeof x);
            x = mask ? gained4(x, gain) : x;
            std::memcpy(out + i, &x, sizeof x);
        }
    }
    // The memo keeps the last gain taken, for the samples after the last full vector and the next run.
    for (int at = 3; lastGained >= 0 && at >= 0; --at)
        if (attenuation[lastGained + at] != 0.0) {
            memoAttenuationDb = attenuation[lastGained + at];
            memoGain = lastGains[at];
            break;
        }
    for (; i < n; ++i) {
        const double db = attenuation[i];
        if (db == 0.0)
            continue;
        if (db != memoAttenuationDb) {
            memoAttenuationDb = db;
            memoGain = fastmath::exp(-decibelsToNepers * db);
        }
        for (float* out : outputs)
            out[i] = static_cast<float>(static_cast<double>(out[i]) * memoGain);
    }
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::gate

#pragma GCC diagnostic pop
