#pragma once
// The de-esser's detector and decisions as templates, included once by each instruction set's
// file. Every instruction set's build runs the same operations in the same order, so they give the
// same bits.
#include "dsp/dsp_helpers.h"
#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"
#include "dsp/simd/quad.h"
#include "dsp/simd/section_bank.h"

#include <cmath>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::bank {
inline namespace VEXLO_SIMD_ISA {

using namespace ops;

constexpr double tiny = 1e-24;    // floor of every power ratio
constexpr double maxCutDb = 12.0; // at depth 1

using quad::Quad;

inline Quad larger(Quad a, Quad b) noexcept
{
    return quad::lanewise([](auto x, auto y) noexcept { return x < y ? y : x; }, a, b);
}

/// The kinds of four-lane section (see QuadSection).
enum class SectionKind {
    unitGain, // a low- or high-pass at b0 = 1
    scaled,   // a low- or high-pass
    bandPass, // states negated
};

/// One four-lane section. For the low- and high-passes b1·x = (±2·b0)·x is ±2·(b0·x) and
/// b2·x = b0·x; for the band-passes b1·x is 0 and b2·x = −(b0·x), and with the states negated
/// y = b0·x − s1, s1 ← a1·y + s2, s2 ← b0·x + a2·y. The flush is left to the caller, on a fixed
/// grid of samples.
template <SectionKind kind>
struct Section {
    Quad b0, b1PerB0, a1, a2, limit, s1, s2;

    explicit Section(const QuadSection& q) noexcept
        : b0(quad::load(q.b0)), b1PerB0(quad::load(q.b1PerB0)), a1(quad::load(q.a1)), a2(quad::load(q.a2)),
          limit(quad::load(q.flushLimit)), s1(quad::load(q.s1)), s2(quad::load(q.s2))
    {}
    void save(QuadSection& q) const noexcept
    {
        quad::store(q.s1, s1);
        quad::store(q.s2, s2);
    }
    Quad process(Quad x) noexcept
    {
        if constexpr (kind == SectionKind::unitGain) {
            const Quad y = x + s1;
            s1 = (x * b1PerB0 - a1 * y) + s2;
            s2 = x - a2 * y;
            return y;
        } else if constexpr (kind == SectionKind::scaled) {
            const Quad b0x = b0 * x;
            const Quad y = b0x + s1;
            s1 = (b0x * b1PerB0 - a1 * y) + s2;
            s2 = b0x - a2 * y;
            return y;
        } else {
            const Quad b0x = b0 * x;
            const Quad y = b0x - s1;
            s1 = a1 * y + s2;
            s2 = b0x + a2 * y;
            return y;
        }
    }
    static Quad flushTiny(Quad v, Quad limit) noexcept
    {
        return quad::lanewise([](auto m, auto x, auto l) noexcept { return m < l ? decltype(x){} : x; },
                              quad::magnitude(v), v, limit);
    }
    void flush() noexcept
    {
        s1 = flushTiny(s1, limit);
        s2 = flushTiny(s2, limit);
    }
};

/// The input read as finite doubles, left and right of each sample side by side.
inline void readInput(const DeEsserRun& run) noexcept
{
    const float* inputs[2] = {run.inputLeft, run.inputRight};
    double* const widened = run.input;
    const int count = run.count;
    const auto widen = [](Float4 x) noexcept {
#if defined(__AVX__)
        return Double4{_mm256_cvtps_pd(x)}; // one conversion, where GCC's own splits it in two
#else
        return __builtin_convertvector(x, Double4);
#endif
    };
    int i = 0;
    if (inputs[0] && inputs[1]) {
        for (; i + 4 <= count; i += 4) {
            Float4 x[2];
            for (int c = 0; c < 2; ++c)
                std::memcpy(&x[c], inputs[c] + i, sizeof x[c]);
            const Double4 low = widen(__builtin_shufflevector(x[0], x[1], 0, 4, 1, 5));
            const Double4 high = widen(__builtin_shufflevector(x[0], x[1], 2, 6, 3, 7));
            store(widened + 2 * i, ops::finiteOrZero(low)); // a non-finite sample reads as 0
            store(widened + 2 * i + 4, ops::finiteOrZero(high));
        }
    }
    for (; i < count; ++i)
        for (int c = 0; c < 2; ++c)
            widened[2 * i + c] = inputs[c] ? ops::finiteOrZero(static_cast<double>(inputs[c][i])) : 0.0;
}

/// The per-sample levels of one block that the decisions read.
struct DecisionLevels {
    static constexpr int block = 64;
    double lowPeak[block], sibilantPeak[block]; // squares of the peaks
    double slowPower[block], peakPower[block];  // the 30 ms full power, the larger input square
};

/// Bit k: sibilant dominance switches on (above the low peak), switches off (below −3 dB of it),
/// a transient condition (the peak power 18 dB above the 30 ms average, or the 4 ms average 6 dB
/// above it), for samples k of [0, n).
struct DecisionBits {
    std::uint64_t on = 0, off = 0, transient = 0;
};

inline DecisionBits decisionBits(const DecisionLevels& levels, const double* fullPower, int n) noexcept
{
    // The −3 dB of the peaks (0.707 of the amplitude) as a ratio of their squares.
    constexpr double offRatio = 0.707 * 0.707;
    DecisionBits bits;
    const auto four = [&](int k) noexcept {
        const Double4 low = load<Double4>(levels.lowPeak + k), sibilant = load<Double4>(levels.sibilantPeak + k);
        const Double4 slow = load<Double4>(levels.slowPower + k) + tiny;
        const Double4 peak = load<Double4>(levels.peakPower + k), full = load<Double4>(fullPower + k);
        const int on = laneMask(lanewise([](auto l, auto s) noexcept { return s > l; }, low, sibilant));
        const int off = laneMask(lanewise([](auto l, auto s) noexcept { return s < l; }, offRatio * low, sibilant));
        const int transient =
            laneMask(lanewise([](auto a, auto b, auto c, auto d) noexcept { return (a < b) | (c < d); }, 64.0 * slow,
                              peak, 4.0 * slow, full));
        bits.on |= std::uint64_t{static_cast<unsigned>(on)} << k;
        bits.off |= std::uint64_t{static_cast<unsigned>(off)} << k;
        bits.transient |= std::uint64_t{static_cast<unsigned>(transient)} << k;
    };
    int k = 0;
    if (n == DecisionLevels::block) {
        // A whole block: the shifts as constants.
#pragma GCC unroll 16
        for (; k < DecisionLevels::block; k += 4)
            four(k);
    }
    for (; k + 4 <= n; k += 4)
        four(k);
    for (; k < n; ++k) {
        const double low = levels.lowPeak[k], sibilant = levels.sibilantPeak[k];
        const double slow = levels.slowPower[k] + tiny;
        const std::uint64_t bit = std::uint64_t{1} << k;
        bits.on |= sibilant > low ? bit : 0;
        bits.off |= sibilant < offRatio * low ? bit : 0;
        bits.transient |= (64.0 * slow < levels.peakPower[k]) || (4.0 * slow < fullPower[k]) ? bit : 0;
    }
    return bits;
}

/// The samples of [0, n) where a cut may act, from the block's decision bits: dominance with
/// hysteresis (on above the low peak, off below −3 dB of it, else as before), outside the 3 ms
/// that follow each transient onset.
inline std::uint64_t mayCutBits(DeEsserBank& bank, const DecisionBits& bits, int n) noexcept
{
    const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    // Dominance: each sample takes the state the latest switching sample up to it set, carried
    // forward in doubling steps; samples before the first switch keep the state from before.
    std::uint64_t known = (bits.on | bits.off) & valid;
    std::uint64_t dominant = bits.on & valid;
    for (int shift = 1; shift < 64; shift *= 2) {
        dominant |= (dominant << shift) & ~known;
        known |= known << shift;
    }
    if (bank.sibilantDominant)
        dominant |= ~known;
    dominant &= valid;
    bank.sibilantDominant = (dominant >> (n - 1)) & 1;
    // The hold: the samples still held from before, then holdLength samples from each onset on.
    const std::uint64_t transient = bits.transient & valid;
    std::uint64_t onsets = transient & ~((transient << 1) | (bank.transientSeen ? 1 : 0));
    bank.transientSeen = (transient >> (n - 1)) & 1;
    const auto below = [](std::int64_t at) noexcept {
        return at >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << at) - 1;
    };
    std::int64_t hold = bank.transientHold;
    std::uint64_t held = below(hold);
    hold = hold > n ? hold - n : 0;
    while (onsets != 0) {
        const int at = __builtin_ctzll(onsets);
        onsets &= onsets - 1;
        const std::int64_t end = std::int64_t{at} + bank.transientHoldLength;
        held |= below(end) & ~below(at);
        hold = end > n ? end - n : 0;
    }
    bank.transientHold = static_cast<std::int32_t>(hold);
    return dominant & ~held & valid;
}

/// The high lane of `v` to *p, in one instruction (GCC turns the intrinsic into a shuffle and a
/// store of the low lane).
inline void storeHigh(double* p, Double2 v) noexcept
{
#if defined(__AVX__)
    asm("vmovhpd %1, %0" : "=m"(*p) : "x"(v));
#else
    asm("movhpd %1, %0" : "=m"(*p) : "x"(v));
#endif
}

inline void detect(DeEsserBank& bank, const DeEsserRun& run) noexcept
{
    readInput(run);
    Section<SectionKind::unitGain> first(bank.first), third(bank.third);
    Section<SectionKind::scaled> second(bank.second), fourth(bank.fourth);
    Section<SectionKind::bandPass> fifth(bank.fifth);
    Quad bandPowers = quad::load(bank.bandPowers);
    Double2 fullPowers = load<Double2>(bank.fullPowers);
    Double2 peaks = load<Double2>(bank.peakPowers);
    const double k4 = bank.powerFactor;
    const Double2 fullFactors{bank.powerFactor, bank.slowPowerFactor};
    const double decay = bank.peakPowerDecay;
    std::int32_t phase = bank.decimationPhase;
    std::int32_t flushPhase = bank.flushPhase;
    std::int32_t entries = 0;
    // The histories' place for the next entry (see voicingRingEntries).
    constexpr std::size_t ring = voicingRingEntries, again = ring / 2, squared = 2 * ring, right = 4 * ring;
    std::size_t position = ring - 1 - run.entryCount % ring;
    double* const history = run.history;
    // The run's arrays in locals: the compiler cannot tell that the stores leave `run` alone.
    const int count = run.count;
    const double* const input = run.input;
    double* const cutBand = run.cutBand;
    double* const rows = run.bandPowers;
    double* const fullPower = run.fullPower;
    const std::int32_t decimation = bank.decimation;
    constexpr int block = DecisionLevels::block;
    DecisionLevels levels;
    double lowMid[block][4]; // per sample: low left, right, 2.2 kHz left, right
    for (int base = 0; base < count; base += block) {
        const int n = count - base < block ? count - base : block;
        const auto step = [&](int k) noexcept {
            const int i = base + k;
            const Quad x = quad::loadTwice(input + 2 * i);
            const Quad b = second.process(first.process(x));                       // lows | sibilant 2
            const Quad d = fourth.process(third.process(quad::highThenLow(b, x))); // sibilants | airs
            const Quad e = fifth.process(x);                                       // mids | 5 kHz band
            store(cutBand + 2 * i, quad::high(e));
            const Quad lm = quad::make(quad::low(b), quad::low(e));
            quad::store(lowMid[k], lm);

            // The detector is linked: the larger square of the two channels of each band, lanes
            // [low, sibilant, mid, air].
            const Quad lm2 = lm * lm, d2 = d * d;
            const Quad squares = larger(quad::evenLanes(lm2, d2), quad::oddLanes(lm2, d2));
            // The larger square of the input's channels, in both lanes.
            const Quad inputSquares = x * x;
            const Double2 peakPower = quad::low(larger(inputSquares, quad::swapPairs(inputSquares)));

            peaks = maxOf(peaks * decay, quad::low(squares));
            bandPowers += (squares - bandPowers) * k4;
            fullPowers += (peakPower - fullPowers) * fullFactors;
            quad::store(rows + 4 * i, bandPowers);
            fullPower[i] = fullPowers[0];
            levels.slowPower[k] = fullPowers[1];
            levels.peakPower[k] = peakPower[0];
            levels.lowPeak[k] = peaks[0];
            levels.sibilantPeak[k] = peaks[1];
        };
        // The filters' states are flushed every deEsserFlushInterval samples of the stage's count.
        for (int k = 0; k < n;) {
            const int toFlush = k + deEsserFlushInterval - flushPhase;
            const int end = n < toFlush ? n : toFlush;
            flushPhase += end - k;
#pragma GCC unroll 2
            for (; k < end; ++k)
                step(k);
            if (flushPhase == deEsserFlushInterval) {
                flushPhase = 0;
                first.flush();
                second.flush();
                third.flush();
                fourth.flush();
                fifth.flush();
            }
        }
        // The voicing entries: every decimation-th sample, 0.5·mid + low, and their squares.
        for (int at = phase == 0 ? 0 : decimation - phase; at < n; at += decimation) {
            const Double2 entry = 0.5 * load<Double2>(lowMid[at] + 2) + load<Double2>(lowMid[at]);
            const Double2 square = entry * entry;
            double* const to = history + (position & 1) * ring + (position >> 1);
            position = position == 0 ? ring - 1 : position - 1;
            to[0] = to[again] = entry[0];
            storeHigh(to + right, entry);
            storeHigh(to + right + again, entry);
            to[squared] = to[squared + again] = square[0];
            storeHigh(to + right + squared, square);
            storeHigh(to + right + squared + again, square);
            ++entries;
        }
        phase = (phase + n) % decimation;
        run.mayCut[base / block] = mayCutBits(bank, decisionBits(levels, fullPower + base, n), n);
    }
    first.save(bank.first);
    second.save(bank.second);
    third.save(bank.third);
    fourth.save(bank.fourth);
    fifth.save(bank.fifth);
    quad::store(bank.bandPowers, bandPowers);
    store(bank.fullPowers, fullPowers);
    store(bank.peakPowers, peaks);
    bank.decimationPhase = phase;
    bank.flushPhase = flushPhase;
    *run.entries = entries;
}

/// The decisions' constants, each in all four lanes. On the AVX2 path they pass an empty asm
/// statement, so that GCC takes them as values it cannot rebuild: it keeps them, or reads them as
/// operands from where it spilled them, instead of broadcasting each from its scalar again at
/// every use (one instruction each). The operations and their order are the same on every path.
struct DecisionConstants {
    Double4 half = splat<Double4>(0.5), tiny = splat<Double4>(bank::tiny);
    Double4 one = splat<Double4>(1.0), two = splat<Double4>(2.0), three = splat<Double4>(3.0);
    // Each ramp as (x − from)·(1/span): a multiplication where a division would hold up the
    // divider, which the three ratios below already keep busy.
    Double4 fricativeFrom = splat<Double4>(1.5), fricativeScale = splat<Double4>(1.0 / 2.5);
    Double4 shareFrom = splat<Double4>(0.15), shareScale = splat<Double4>(1.0 / 0.4);
    Double4 tiltFrom = splat<Double4>(0.2), tiltScale = splat<Double4>(1.0 / 0.45);
    Double4 levelFrom = splat<Double4>(0.75), levelScale = splat<Double4>(1.0 / 1.25);

    DecisionConstants() noexcept
    {
#if defined(__AVX__)
        // A plain array, not an initializer list, whose member functions an unoptimised build would
        // emit as weak symbols shared with the other processors' objects.
        Double4* const all[] = {&half,          &tiny,           &one,       &two,        &three,
                                &fricativeFrom, &fricativeScale, &shareFrom, &shareScale, &tiltFrom,
                                &tiltScale,     &levelFrom,      &levelScale};
        for (Double4* c : all)
            asm("" : "+x"(*c));
#endif
    }
};

/// smoothstep (lane_ops.h) with its clamp as a maximum and a minimum: MAXPD 0, u gives
/// 0 > u ? 0 : u and MINPD 1, u gives 1 < u ? 1 : u, the clamp's own comparisons (a NaN or −0
/// passes as there), in two instructions instead of four.
inline Double4 unitSmoothstep(Double4 u, const DecisionConstants& c) noexcept
{
    u = lanewise(
        [](auto v, auto one) noexcept {
            using H = decltype(v);
#if defined(__AVX__)
            if constexpr (sizeof(H) == 32)
                return __builtin_ia32_minpd256(one, __builtin_ia32_maxpd256(H{}, v));
            else
#endif
                return __builtin_ia32_minpd(one, __builtin_ia32_maxpd(H{}, v));
        },
        u, c.one);
    return u * u * (c.three - c.two * u);
}

/// The decisions of four samples.
inline Double4 reductions(const DeEsserTargets& run, int i, const DecisionConstants& c) noexcept
{
    // The rows of four samples transposed: one vector per band, lanes the samples.
    const double* rows = run.bandPowers + 4 * i;
    const Double4 r0 = load<Double4>(rows), r1 = load<Double4>(rows + 4);
    const Double4 r2 = load<Double4>(rows + 8), r3 = load<Double4>(rows + 12);
    const Double4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const Double4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    const Double4 low = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    const Double4 mid = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    const Double4 s = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    const Double4 air = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    const Double4 full = load<Double4>(run.fullPower + i);
    const Double4 voicedShare = load<Double4>(run.voicedShare + i);

    // Sibilant amplitude over the low and mid bands; fricative from a balance of 1.5 on (fully at 4),
    // a meaningful share of the whole from 15 %.
    // The three ratios s/a, s/b, s/c from one division, s/(a·b·c), times the other two
    // denominators (each at least 1e-24 and below 1e80 for any finite float input, so the
    // product neither underflows nor overflows).
    const Double4 a = low + c.half * mid + c.tiny, b = full + c.tiny, d = s + air + c.tiny;
    const Double4 ab = a * b;
    const Double4 q = s / (ab * d);
    const Double4 balance = squareRoot(q * (b * d));
    const Double4 fricative = (balance - c.fricativeFrom) * c.fricativeScale;
    const Double4 share = (q * (a * d) - c.shareFrom) * c.shareScale;
    const Double4 tilt = unitSmoothstep((q * ab - c.tiltFrom) * c.tiltScale, c);
    const Double4 level = unitSmoothstep((balance - c.levelFrom) * c.levelScale, c);
    // Strongly voiced sound keeps only 5 % of the reduction unless the sibilance is clearly fricative.
    return (c.one - voicedShare * (c.one - unitSmoothstep(fricative, c))) * tilt * level * unitSmoothstep(share, c);
}

inline void targets(const DeEsserTargets& run) noexcept
{
    // −12·depth dB at a reduction of 1, as a natural exponent.
    const double exponentPerReduction = -decibelsToNepers * maxCutDb * run.depth;
    const int n = run.count;
    const DecisionConstants constants;
    int i = 0;
    // Blocks of 64 samples, one word of may-cut bits each.
    for (; i + 4 <= n; i += 64) {
        const std::uint64_t word = run.depth == 0.0 ? 0 : run.mayCut[i / 64];
        const int end = n - i < 64 ? i + ((n - i) & ~3) : i + 64;
        if (word == 0) {
            // No cut may act in the block.
            for (int k = i; k < end; k += 4)
                store(run.targetDepths + k, Double4{});
            continue;
        }
        // Two passes over the block, the reductions (their division and square root) and then the
        // exponentials, so that each pass's work of neighbouring samples overlaps in the pipeline
        // instead of every four samples' long chain of both waiting on the last.
        for (int k = i; k < end; k += 4) {
            const auto may = static_cast<std::int64_t>((word >> (k - i)) & 15);
            if (may == 0) {
                store(run.targetDepths + k, Double4{});
                continue;
            }
            const Int4 allowed = ((Int4{} + may) & Int4{1, 2, 4, 8}) != 0;
            store(run.targetDepths + k, select(allowed, reductions(run, k, constants), Double4{}));
        }
        for (int k = i; k < end; k += 4) {
            const Double4 reduction = load<Double4>(run.targetDepths + k);
            if (laneMask(lanewise([](auto r) noexcept { return r != 0.0; }, reduction)) == 0)
                continue; // no reduction in any of the four (a gain of e^0 = 1 each): target depths 0
            // The exponent lies in [−1.39, 0] (a reduction lies in [0, 1], the depth too), well
            // inside the core's range: e^x without the range check.
            const Double4 gain = fastmath::detail::expCore(exponentPerReduction * reduction);
            store(run.targetDepths + k,
                  lanewise([](auto r, auto g, auto one) noexcept { return r == 0.0 ? decltype(g){} : g - one; },
                           reduction, gain, constants.one));
        }
    }
    i = n & ~3;
    // The last samples: the same decisions on a copy padded with the last row.
    if (i < n) {
        double bandPowers[16];
        double full[4], voicedShare[4], out[4];
        std::uint64_t mayCut = 0;
        for (int j = 0; j < 4; ++j) {
            const int at = i + j < n ? i + j : n - 1;
            std::memcpy(bandPowers + 4 * j, run.bandPowers + 4 * at, 4 * sizeof(double));
            full[j] = run.fullPower[at];
            voicedShare[j] = run.voicedShare[at];
            if (i + j < n)
                mayCut |= ((run.mayCut[at / 64] >> (at % 64)) & 1) << j;
        }
        targets(DeEsserTargets{4, run.depth, bandPowers, full, &mayCut, voicedShare, out});
        for (int j = 0; i + j < n; ++j)
            run.targetDepths[i + j] = out[j];
    }
}

inline void cut(DeEsserCut& state, const DeEsserCutRun& run) noexcept
{
    const Double2 b0{state.b0, state.b0}, a1{state.a1, state.a1}, a2{state.a2, state.a2};
    Double2 s1 = load<Double2>(state.s1), s2 = load<Double2>(state.s2); // negated
    const Double2 attackKeep{state.attackKeep, state.attackKeep}, releaseKeep{state.releaseKeep, state.releaseKeep};
    // The cut gain − 1, in both lanes (the left and right samples take the same).
    Double2 m{state.cutDepth, state.cutDepth};
    const int count = run.count;
    const double* const input = run.input;
    const double* const cutBand = run.cutBand;
    const double* const targetDepths = run.targetDepths;
    double* const output = run.output;
    const auto flushTiny = [](Double2 v) noexcept {
        const Double2 magnitude = fastmath::bitsAs<Double2>(fastmath::bitsAs<Int2>(v) & 0x7fffffffffffffff);
        return magnitude < 1e-30 ? Double2{} : v; // |v| < 1e-30, lane by lane
    };
    const auto step = [&](int i) noexcept {
        const Double2 y1 = load<Double2>(input + 2 * i) + m * load<Double2>(cutBand + 2 * i);
        const Double2 b0x = b0 * y1;
        const Double2 band = b0x - s1;
        s1 = a1 * band + s2;
        s2 = b0x + a2 * band;
        store(output + 2 * i, y1 + m * band);
    };
    // Whether every target depth of [from, to) is 0 (no cut): so where no cut may act.
    const std::uint64_t* const mayCut = run.mayCut;
    static_assert(deEsserFlushInterval < 64, "a stretch lies within one word of may-cut bits or two");
    const auto noCut = [targetDepths, mayCut](int from, int to) noexcept {
        // The may-cut bits of the stretch from its first sample on, those of the next word above
        // where it runs into it.
        const int word = from / 64, low = from % 64, length = to - from;
        std::uint64_t may = mayCut[word] >> low;
        if (low + length > 64)
            may |= mayCut[word + 1] << (64 - low);
        may &= (std::uint64_t{1} << length) - 1;
        if (may == 0)
            return true;
        int k = from;
        for (; k + 4 <= to; k += 4)
            if (laneMask(lanewise([](auto t) noexcept { return t != 0.0; }, load<Double4>(targetDepths + k))) != 0)
                return false;
        for (; k < to; ++k)
            if (targetDepths[k] != 0.0)
                return false;
        return true;
    };
    // In stretches up to the next flush of the band-pass states, every deEsserFlushInterval samples
    // of the stage's count.
    int phase = state.flushPhase;
    for (int i = 0; i < count;) {
        const int toFlush = i + deEsserFlushInterval - phase;
        const int end = count < toFlush ? count : toFlush;
        phase += end - i;
        if (run.deep && !(m[0] > 0.0) && noCut(i, end)) {
            // Target depth +0 and the depth at most 0: the release step of the loop below,
            // 0 + (m − 0)·releaseKeep, exactly. Once the depth has settled (0, or where the step
            // no longer moves it) it stays for the stretch.
            const Double2 next = 0.0 + m * releaseKeep;
            if (next[0] == m[0]) {
                m = next;
#pragma GCC unroll 4
                for (; i < end; ++i)
                    step(i);
            } else {
#pragma GCC unroll 4
                for (; i < end; ++i) {
                    m = 0.0 + m * releaseKeep;
                    step(i);
                }
            }
        } else if (run.deep) {
#pragma GCC unroll 4
            for (; i < end; ++i) {
                const Double2 target{targetDepths[i], targetDepths[i]};
                m = target + (m - target) * (m > target ? attackKeep : releaseKeep);
                step(i);
            }
        } else {
            for (; i < end; ++i) {
                m = Double2{};
                step(i);
            }
        }
        if (phase == deEsserFlushInterval) {
            phase = 0;
            s1 = flushTiny(s1);
            s2 = flushTiny(s2);
        }
    }
    state.flushPhase = phase;
    store(state.s1, s1);
    store(state.s2, s2);
    state.cutDepth = m[0];
}

inline void writeOutput(const double* pairs, std::int32_t count, float* left, float* right) noexcept
{
    std::int32_t i = 0;
    if (left && right) {
        for (; i + 4 <= count; i += 4) {
            const Float4 a = __builtin_convertvector(load<Double4>(pairs + 2 * i), Float4);
            const Float4 b = __builtin_convertvector(load<Double4>(pairs + 2 * i + 4), Float4);
            const Float4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6);
            const Float4 r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
            std::memcpy(left + i, &l, sizeof l);
            std::memcpy(right + i, &r, sizeof r);
        }
    }
    for (; i < count; ++i) {
        if (left)
            left[i] = static_cast<float>(pairs[2 * i]);
        if (right)
            right[i] = static_cast<float>(pairs[2 * i + 1]);
    }
}

/// One pass of a block's sums over `vectors` vectors of four lags: entry j of the block is
/// now[j & 1][j >> 1], entry j + lag + 2v is older[j & 1][(j >> 1) + v] and its square
/// olderSquares[j & 1][(j >> 1) + v]. The sums over j < partialEntries go to sums[0], the same
/// sums continued to j < blockEntries to sums[1].
template <std::size_t vectors>
inline void blockPass(const double* const* now, const double* const* older, const double* const* olderSquares,
                      int partialEntries, int blockEntries, VoicingBlock& sums, int q) noexcept
{
    Quad c[vectors], e[vectors];
    for (std::size_t v = 0; v < vectors; ++v)
        c[v] = e[v] = quad::zero();
    const auto term = [&](int j) noexcept {
        const double h = now[j & 1][j >> 1];
        const double* const o = older[j & 1] + (j >> 1);
        const double* const o2 = olderSquares[j & 1] + (j >> 1);
        for (std::size_t v = 0; v < vectors; ++v) {
            c[v] += h * quad::load(o + 4 * v);
            e[v] += quad::load(o2 + 4 * v);
        }
    };
    const auto terms = [&](int from, int to) noexcept {
        int j = from;
        if (j < to && (j & 1) != 0)
            term(j++);
        for (; j + 1 < to; j += 2) {
            term(j);
            term(j + 1);
        }
        if (j < to)
            term(j);
    };
    const auto keep = [&](int part) noexcept {
        for (std::size_t v = 0; v < vectors; ++v) {
            quad::store(sums.crosses[part] + q + 4 * v, c[v]);
            quad::store(sums.energies[part] + q + 4 * v, e[v]);
        }
    };
    terms(0, partialEntries);
    keep(0);
    terms(partialEntries, blockEntries);
    keep(1);
}

/// See VoicingBlockSums: up to six vectors of four lags share each pass over the block (three on
/// the SSE2 path, whose sixteen registers hold no more sums), each sum adding its terms in
/// ascending j, the same operations on every path.
inline void voicingBlockSums(const double* const* parity, int newest, int partialEntries, int blockEntries,
                             int firstLag, int lagCount, VoicingBlock& sums) noexcept
{
#if defined(__AVX__)
    constexpr int lagsPerPass = 24;
#else
    constexpr int lagsPerPass = 12;
#endif
    const auto at = [parity](int position, int plane) noexcept {
        return parity[2 * plane + (position & 1)] + (position >> 1);
    };
    const double* const now[2] = {at(newest, 0), at(newest + 1, 0)};
    for (int q = 0; q < lagCount; q += lagsPerPass) {
        const int start = newest + firstLag + 2 * q;
        const double* const older[2] = {at(start, 0), at(start + 1, 0)};
        const double* const olderSquares[2] = {at(start, 1), at(start + 1, 1)};
        const int lags = lagCount - q < lagsPerPass ? lagCount - q : lagsPerPass;
        const auto pass = [&]<std::size_t vectors>() noexcept {
            blockPass<vectors>(now, older, olderSquares, partialEntries, blockEntries, sums, q);
        };
        switch ((lags + 3) / 4) {
        case 1:
            pass.template operator()<1>();
            break;
        case 2:
            pass.template operator()<2>();
            break;
        case 3:
            pass.template operator()<3>();
            break;
#if defined(__AVX__)
        case 4:
            pass.template operator()<4>();
            break;
        case 5:
            pass.template operator()<5>();
            break;
        case 6:
            pass.template operator()<6>();
            break;
#endif
        default:
            break;
        }
    }
}

/// See VoicingWindowSums: four lags at a time.
inline void voicingWindowSums(const VoicingBlock* const* b, int lagCount, double (*sums)[maxVoicingLags]) noexcept
{
    for (int q = 0; q < lagCount; q += 4) {
        quad::store(sums[0] + q, ((quad::load(b[0]->crosses[1] + q) + quad::load(b[1]->crosses[1] + q)) +
                                  quad::load(b[2]->crosses[1] + q)) +
                                     quad::load(b[3]->crosses[0] + q));
        quad::store(sums[1] + q, ((quad::load(b[0]->energies[1] + q) + quad::load(b[1]->energies[1] + q)) +
                                  quad::load(b[2]->energies[1] + q)) +
                                     quad::load(b[3]->energies[0] + q));
    }
}

/// See VoicingMeasure: four lags at a time, then the last ones one by one.
inline double voicingMeasure(const double* const* squares, int windowEntries, const double (*sums)[maxVoicingLags],
                             int lagCount) noexcept
{
    Quad lanes = quad::zero();
    for (int m = 0; m < windowEntries / 2; m += 4)
        lanes += quad::load(squares[0] + m) + quad::load(squares[1] + m);
    const double energy0 =
        (quad::lane(lanes, 0) + quad::lane(lanes, 1)) + (quad::lane(lanes, 2) + quad::lane(lanes, 3));
    if (energy0 < tiny)
        return 0.0;
    const double* const crosses = sums[0];
    const double* const energies = sums[1];
    const Quad e0 = quad::splat(energy0);
    Quad best4 = quad::zero();
    int q = 0;
    for (; q + 4 <= lagCount; q += 4) {
        const Quad r = quad::lanewise([](auto c, auto n) noexcept { return c / squareRoot(n); },
                                      quad::load(crosses + q), quad::load(energies + q) * e0 + tiny * tiny);
        best4 = larger(best4, r);
    }
    double best = 0.0;
    for (int k = 0; k < 4; ++k)
        best = best < quad::lane(best4, k) ? quad::lane(best4, k) : best;
    for (; q < lagCount; ++q) {
        const double r = crosses[q] / std::sqrt(energies[q] * energy0 + tiny * tiny);
        best = best < r ? r : best;
    }
    return best > 1.0 ? 1.0 : best;
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::bank

#pragma GCC diagnostic pop
