#pragma once
// The level kernels as templates on the vector type V (two or four doubles).

#include "dsp/simd/level_kernels.h"

#include <algorithm>
#include <cstdint>

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

// Four-lane values stay inside the kernels' files; the calling convention warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::levels {
inline namespace VEXLO_SIMD_ISA {

// std::max and std::min as this file's own functions: an unoptimised build emits the std templates
// as weak symbols, which the linker could share with the callers compiled for another processor.
template <class T>
inline T larger(T a, T b) noexcept
{
    return a < b ? b : a;
}

template <class T>
inline T smaller(T a, T b) noexcept
{
    return b < a ? b : a;
}

using fastmath::Double2;
using fastmath::Double4;
using ops::Int32x4;
using ops::lanewise;
using ops::load;
using ops::maxOf;
using ops::select;
using ops::splat;
using ops::squareRoot;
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

#if defined(__AVX__)
/// The followers' targets [x_L², x_R², x_L, x_R] (x·1 = x) of samples j..j + 3.
inline void fourTargets(const float* left, const float* right, int j, Double4 (&targets)[4]) noexcept
{
    const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
    // (left, right) pairs of samples j, j + 1 and of j + 2, j + 3.
    const Double4 first = fastmath::bitsAs<Double4>(_mm256_cvtps_pd(_mm_unpacklo_ps(l, r)));
    const Double4 second = fastmath::bitsAs<Double4>(_mm256_cvtps_pd(_mm_unpackhi_ps(l, r)));
    const Double4 firstSquares = first * first, secondSquares = second * second;
    targets[0] = __builtin_shufflevector(firstSquares, first, 0, 1, 4, 5);
    targets[1] = __builtin_shufflevector(firstSquares, first, 2, 3, 6, 7);
    targets[2] = __builtin_shufflevector(secondSquares, second, 0, 1, 4, 5);
    targets[3] = __builtin_shufflevector(secondSquares, second, 2, 3, 6, 7);
}
inline void fourTargets(const double* left, const double* right, int j, Double4 (&targets)[4]) noexcept
{
    for (int k = 0; k < 4; ++k) {
        const Double2 x = pairAt(left, right, j + k);
        const Double2 squares = x * x;
        targets[k] = __builtin_shufflevector(squares, x, 0, 1, 2, 3);
    }
}
#endif

template <class Sample>
inline int follow(LevelFollowers& state, const Sample* left, const Sample* right, const LevelFollowRun& run) noexcept
{
#if defined(__AVX__)
    // Powers and low-passes in one four-lane value [power L, power R, low-pass L, low-pass R],
    // stepped towards [x_L², x_R², x_L, x_R]: the same products and steps as the pairs.
    Double4 followers{state.power[0], state.power[1], state.lowPass[0], state.lowPass[1]};
    const Double4 factors{run.powerFactor, run.powerFactor, run.lowPassFactor, run.lowPassFactor};
#else
    Double2 power{state.power[0], state.power[1]};
    Double2 lowPass{state.lowPass[0], state.lowPass[1]};
    const Double2 powerFactor = splat<Double2>(run.powerFactor);
    const Double2 lowPassFactor = splat<Double2>(run.lowPassFactor);
#endif
    double slow = state.slow;
    const double slowFactor = run.slowFactor;
    const int count = run.count;
    const int decimation = run.decimation;
    double* const powers = run.power;
    double* const slowPowers = run.slowPower;
    double* const decimated = run.decimated;
    int phase = state.phase;
    int written = 0;
    // After the recursions' step at sample j: its powers, and every decimation-th sample's
    // low-pass pair for the history.
    const auto levelsAt = [&](int j) noexcept {
#if defined(__AVX__)
        const double p0 = followers[0], p1 = followers[1];
#else
        const double p0 = power[0], p1 = power[1];
#endif
        // The larger channel's: a power is never negative, so max(p1, max(p0, 0)) is max(p1, p0).
        const double p = p1 < p0 ? p0 : p1;
        powers[j] = p;
        slow += (p - slow) * slowFactor;
        slowPowers[j] = slow;
    };
    const auto complete = [&](int j) noexcept {
        levelsAt(j);
        if (++phase >= decimation) {
            phase = 0;
#if defined(__AVX__)
            store(decimated + 2 * written, __builtin_shufflevector(followers, followers, 2, 3));
#else
            store(decimated + 2 * written, lowPass);
#endif
            ++written;
        }
    };
    int j = 0;
#if defined(__AVX__)
    // Four samples' conversions and squares at a time, then their steps in turn.
    for (; j + 4 <= count; j += 4) {
        Double4 targets[4];
        fourTargets(left, right, j, targets);
        // None of the four is a decimated sample while even the last one's phase stays below the
        // decimation: then only the phase moves on, and the test waits for the next four.
        if (phase + 4 < decimation) {
            for (int k = 0; k < 4; ++k) {
                followers += (targets[k] - followers) * factors;
                levelsAt(j + k);
            }
            phase += 4;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            followers += (targets[k] - followers) * factors;
            complete(j + k);
        }
    }
    for (; j < count; ++j) {
        const Double2 x = pairAt(left, right, j);
        const Double2 squares = x * x;
        followers += (__builtin_shufflevector(squares, x, 0, 1, 2, 3) - followers) * factors;
        complete(j);
    }
#else
    for (; j < count; ++j) {
        const Double2 x = pairAt(left, right, j);
        power += (x * x - power) * powerFactor;
        lowPass += (x - lowPass) * lowPassFactor;
        complete(j);
    }
#endif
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

// Two (left, right) cells as one four-lane value, and its halves.
inline Double2 lowHalf(Double4 v) noexcept { return __builtin_shufflevector(v, v, 0, 1); }
inline Double2 highHalf(Double4 v) noexcept { return __builtin_shufflevector(v, v, 2, 3); }

inline void centreHistory(const double* ring, int n, int oldest, double* z, double* energy) noexcept
{
    // The mean: the cells summed in the order they are stored, two per four-lane value and two
    // such sums side by side (n is even).
    Double4 evenSum{}, oddSum{};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        evenSum += load<Double4>(ring + 2 * i);
        oddSum += load<Double4>(ring + 2 * i + 4);
    }
    for (; i < n; i += 2)
        evenSum += load<Double4>(ring + 2 * i);
    const Double4 sum = evenSum + oddSum;
    const Double2 mean = (lowHalf(sum) + highHalf(sum)) / static_cast<double>(n);
    const Double4 means = __builtin_shufflevector(mean, mean, 0, 1, 0, 1);
    // In time order from the oldest cell (the ring is stored twice), less the mean, and the
    // prefix sums of their squares, two cells per step: energy[k + 1] = energy[k − 1] + (d[k − 1]² + d[k]²)
    // beside energy[k] = energy[k − 1] + d[k − 1]².
    const double* const ordered = ring + 2 * oldest;
    const Double4 zero{};
    store(energy, Double2{});
    Double4 before{}; // the sum so far in both halves
    for (int k = 0; k < n; k += 2) {
        const Double4 d = load<Double4>(ordered + 2 * k) - means;
        store(z + 2 * k, d);
        const Double4 squares = d * d;
        const Double4 partial = squares + __builtin_shufflevector(zero, squares, 0, 1, 4, 5);
        const Double4 sums = before + partial;
        store(energy + 2 * k + 2, sums);
        before = __builtin_shufflevector(sums, sums, 2, 3, 2, 3);
    }
}

inline double highestPeak(const double* dots, const double* energy, int n, int lowLag, int highLag, int searchFrom,
                          int searchTo, bool silentLeft, bool silentRight) noexcept
{
    // r for two lags per four-lane value (lag, lag + 1), each lane as the pair form computes it.
    constexpr int mostLags = 160;
    double r[2 * (mostLags + 2)];
    const Double2 total = load<Double2>(energy + 2 * n);
    const Double4 totals = __builtin_shufflevector(total, total, 0, 1, 0, 1);
    const Double4 zero{};
    for (int lag = lowLag; lag <= highLag; lag += 2) {
        // energy[n − lag] and energy[n − lag − 1], as the pair of the lags lag and lag + 1.
        const Double4 back = load<Double4>(energy + 2 * (n - lag - 1));
        const Double4 product =
            __builtin_shufflevector(back, back, 2, 3, 0, 1) * (totals - load<Double4>(energy + 2 * lag));
        const Double4 ratio = load<Double4>(dots + 2 * lag) / squareRoot(product);
        store(r + 2 * lag, select(lanewise([](auto v) noexcept { return v > 1e-30; }, product), ratio, zero));
    }
    const std::int64_t left = silentLeft ? 0 : -1, right = silentRight ? 0 : -1;
    const fastmath::Int4 audible{left, right, left, right};
    Double4 highest{};
    // At `at` two lags of r, their neighbours below and above 2 doubles (one lag) away.
    const auto peaks = [&](const double* at) noexcept {
        const Double4 v = load<Double4>(at);
        const Double4 below = load<Double4>(at - 2);
        const Double4 above = load<Double4>(at + 2);
        const auto positive = lanewise([](auto x) noexcept { return x > 0.0; }, v);
        const auto aboveBelow = lanewise([](auto x, auto b) noexcept { return x > b; }, v, below);
        const auto notBelowAbove = lanewise([](auto x, auto a) noexcept { return x >= a; }, v, above);
        const fastmath::Int4 peak = audible & positive & aboveBelow & notBelowAbove;
        highest = maxOf(highest, select(peak, v, zero));
    };
    int lag = searchFrom;
    for (; lag + 1 <= searchTo; lag += 2)
        peaks(r + 2 * lag);
    if (lag == searchTo) {
        // The last lag alone: its upper neighbour's own upper neighbour made +∞ (that cell is read
        // by nothing else), so the upper lanes are no peak.
        r[2 * lag + 4] = __builtin_inf();
        r[2 * lag + 5] = __builtin_inf();
        peaks(r + 2 * lag);
    }
    const Double2 best = maxOf(lowHalf(highest), highHalf(highest));
    return best[0] < best[1] ? best[1] : best[0];
}

// The soft knee on V: as the scalar form's branches, x ≤ −3 → 0, x < 3 → (x + 3)²/12, else x.
template <class V>
inline V expanderReduction(V open, V threshold, V level) noexcept
{
    const V x = threshold - level;
    const V knee = (x + 3.0) * (x + 3.0) / 12.0;
    const V y = select(lanewise([](auto v) noexcept { return v <= -3.0; }, x), V{},
                       select(lanewise([](auto v) noexcept { return v < 3.0; }, x), knee, x));
    const V scaled = 3.0 * y;
    const V cap = splat<V>(36.0);
    // min(scaled, cap) as std::min takes it: the cap where it is below.
    return open * select(lanewise([](auto a, auto b) noexcept { return b < a; }, scaled, cap), cap, scaled);
}

inline void expanderReductions(const double* open, const double* threshold, const double* level, int count,
                               double* reductions) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        store(reductions + i,
              expanderReduction(load<Double4>(open + i), load<Double4>(threshold + i), load<Double4>(level + i)));
    for (; i < count; ++i)
        reductions[i] = expanderReduction(Double2{open[i]}, Double2{threshold[i]}, Double2{level[i]})[0];
}

inline void transientCandidates(const double* level, const double* power, const double* slowPower, int count,
                                std::int64_t* maybe) noexcept
{
    const Double4 least = splat<Double4>(1e-30);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const auto audible = lanewise([](auto l) noexcept { return l > -100.0; }, load<Double4>(level + i));
        const Double4 p = maxOf(load<Double4>(power + i), least);
        const Double4 limit = maxOf(load<Double4>(slowPower + i), least) * transientSurelyBelowRatio;
        const auto below = lanewise([](auto a, auto b) noexcept { return a < b; }, p, limit);
        store(maybe + i, audible & ~below);
    }
    for (; i < count; ++i) {
        const double p = power[i] < 1e-30 ? 1e-30 : power[i];
        const double s = slowPower[i] < 1e-30 ? 1e-30 : slowPower[i];
        maybe[i] = level[i] > -100.0 && !(p < s * transientSurelyBelowRatio) ? -1 : 0;
    }
}

inline double voicedPowers(double voicedPower, const double* power, int count, double factor, double floor,
                           double* reductions) noexcept
{
    // max(power, floor) four at a time: only the products and maxima of the level depend on each
    // other.
    const Double4 floors = splat<Double4>(floor);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const Double4 q = maxOf(load<Double4>(power + j), floors);
        for (int k = 0; k < 4; ++k) {
            const double decayed = voicedPower * factor;
            voicedPower = decayed < q[k] ? q[k] : decayed;
        }
        store(reductions + j, Double4{});
    }
    for (; j < count; ++j) {
        const double q = power[j] < floor ? floor : power[j];
        const double decayed = voicedPower * factor;
        voicedPower = decayed < q ? q : decayed;
        reductions[j] = 0.0;
    }
    return voicedPower;
}

// The detector's decision recursions, one loop compiled per case of the run.
template <bool voiced, bool unvoiced, bool settled>
inline void decideRun(DetectorDecisions& state, const DetectorDecisionRun& given) noexcept
{
    // The run's constants and buffers in locals, which the stores into the buffers cannot touch.
    const int count = given.count;
    const double decayDb = given.voicedDecayDb;
    const double fallFactor = given.noiseFallFactor, riseFactor = given.noiseRiseFactor;
    const int candidateLimit = given.candidateLimit, candidateDelay = given.candidateDelay;
    const int shortHold = given.shortHold, longHold = given.longHold;
    const double* const levels = given.level;
    const double* const slowPowers = given.slowPower;
    const std::int64_t* const maybeTransient = given.maybeTransient;
    double* const thresholds = given.threshold;
    double* const opens = given.open;
    // Levels at or below −100 dB are silence: they teach nothing and start no hold; the voiced
    // level decays no lower than −105 dB. The voiced ceiling stays 18 dB above the noise floor, so
    // the threshold keeps its 9 dB of room; sound 3 dB above the threshold is kept, like voiced
    // sound, for the short hold.
    constexpr double silenceDb = -100.0;
    constexpr double voicedFloorDb = -105.0;
    constexpr double ceilingAboveNoiseDb = 18.0;
    constexpr double holdAboveThresholdDb = 3.0;
    double voicedLevel = state.voicedLevel;
    double noiseFloor = state.noiseFloor;
    bool voicedValid = settled || state.voicedValid;
    bool noiseValid = settled || state.noiseValid;
    const double open = given.openFactor;
    int hold = state.hold;
    int candidates = state.candidates;
    double level = state.level;
    double threshold = state.threshold;
    for (int j = 0; j < count; ++j) {
        level = levels[j];

        // Voiced level: follows voiced peaks at once and decays 3 dB per second.
        if (level > voicedFloorDb && voiced) {
            if (!voicedValid) {
                voicedValid = true;
                voicedLevel = level;
            }
            voicedLevel = larger(voicedLevel - decayDb, level);
        } else {
            voicedLevel = larger(voicedLevel - decayDb, voicedFloorDb);
        }
        double ceilingDb = voicedLevel;
        if (noiseValid && ceilingDb < noiseFloor + ceilingAboveNoiseDb)
            ceilingDb = noiseFloor + ceilingAboveNoiseDb;

        // Noise floor: learnt only from unvoiced sound well below the voiced level that lasts
        // > 80 ms; falls with an 80 ms and rises with a 450 ms time constant.
        const bool candidate = unvoiced && voicedValid && level > silenceDb && level < ceilingDb - 9.0;
        candidates = candidate ? candidates + (candidates < candidateLimit ? 1 : 0) : 0;
        if (candidate && candidates > candidateDelay) {
            if (!noiseValid) {
                noiseValid = true;
                noiseFloor = level;
            }
            noiseFloor += (level - noiseFloor) * (noiseFloor > level ? fallFactor : riseFactor);
        }

        // Threshold 9 dB above the noise floor, kept 9 to 12 dB below the voiced ceiling.
        threshold = silenceDb;
        if (voicedValid) {
            const double fromNoise = noiseValid ? noiseFloor + 9.0 : silenceDb;
            threshold = smaller(larger(fromNoise, ceilingDb - 12.0), ceilingDb - 9.0);
        }

        hold -= hold > 0 ? 1 : 0;
        const bool kept = voiced || level > threshold + holdAboveThresholdDb;
        hold = kept && hold < shortHold ? shortHold : hold;
        if (!kept && maybeTransient[j] != 0) [[unlikely]] {
            // A transient: the level stands more than 4 dB above the 50 ms level. A power below
            // 10^0.4·(1 − 10⁻⁶) times the slow power is short of that by far more than the
            // rounding of the decibels, so the logarithm is only taken at the samples
            // transientCandidates marks (which also asks for a level above silence).
            const double slow = slowPowers[j];
            const double slowDb = slow <= floorPower ? floorDb : 10.0 * fastmath::log10(slow);
            if (level - slowDb > 4.0)
                hold = larger(hold, longHold);
        }

        // The reduction is (1 − u)·knee(θ − ℓ) where no hold runs (0·knee = +0 elsewhere).
        thresholds[j] = threshold;
        // open where the voiced level is valid and no hold runs, else +0 (its bits masked off).
        const std::uint64_t openMask = voicedValid && hold == 0 ? ~std::uint64_t{0} : 0;
        opens[j] = fastmath::bitsAs<double>(fastmath::bitsAs<std::uint64_t>(open) & openMask);
    }
    state.voicedLevel = voicedLevel;
    state.noiseFloor = noiseFloor;
    state.voicedValid = voicedValid;
    state.noiseValid = noiseValid;
    state.hold = hold;
    state.candidates = candidates;
    state.level = level;
    state.threshold = threshold;
}

inline void detectorDecisions(DetectorDecisions& state, const DetectorDecisionRun& run) noexcept
{
    if (run.voiced)
        run.unvoiced ? decideRun<true, true, false>(state, run) : decideRun<true, false, false>(state, run);
    else if (run.settled)
        run.unvoiced ? decideRun<false, true, true>(state, run) : decideRun<false, false, true>(state, run);
    else
        run.unvoiced ? decideRun<false, true, false>(state, run) : decideRun<false, false, false>(state, run);
}

inline bool allWithin(const float* left, const float* right, int count, float limit) noexcept
{
    // The magnitudes' bits as integers: above the limit's bits for every float beyond it, ±∞ and NaN.
    typedef std::int32_t Int32x8 __attribute__((vector_size(32)));
    const std::int32_t limitBits = fastmath::bitsAs<std::int32_t>(limit);
    const auto beyond = [limitBits](auto bits) noexcept { return (bits & 0x7FFFFFFF) > limitBits; };
    Int32x8 outside{};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        outside |= beyond(load<Int32x8>(left + i)) | beyond(load<Int32x8>(right + i));
    Int32x4 rest{};
    for (; i + 4 <= count; i += 4)
        rest |= beyond(load<Int32x4>(left + i)) | beyond(load<Int32x4>(right + i));
    rest |=
        __builtin_shufflevector(outside, outside, 0, 1, 2, 3) | __builtin_shufflevector(outside, outside, 4, 5, 6, 7);
    bool within = ((rest[0] | rest[1]) | (rest[2] | rest[3])) == 0;
    for (; i < count; ++i)
        within &= !beyond(fastmath::bitsAs<std::int32_t>(left[i])) && !beyond(fastmath::bitsAs<std::int32_t>(right[i]));
    return within;
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::levels

#pragma GCC diagnostic pop
