#pragma once
// The de-esser's detector and decisions as templates, included once by each instruction set's
// file. The arithmetic is that of dsp/de_esser.cpp's per-sample form, operation for operation.
#include "dsp/dsp_helpers.h"
#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"
#include "dsp/simd/quad.h"
#include "dsp/simd/section_bank.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::bank {
inline namespace VEXLO_SIMD_ISA {

using namespace ops;

constexpr double tiny = 1e-24;    // floor of every power ratio
constexpr double maxCutDb = 12.0; // at depth 1

using quad::Quad;

inline Quad smaller(Quad a, Quad b) noexcept
{
    return quad::lanewise([](auto x, auto y) noexcept { return x < y ? x : y; }, a, b);
}

/// One four-lane section. For the low- and high-passes b1·x = (±2·b0)·x is ±2·(b0·x) exactly and
/// b2·x = b0·x; for the band-passes b1·x is a zero, whose sign the flush of a zero state removes,
/// and b2·x = −(b0·x). So each lane computes the bits of dsp/biquad.h's section. The flush of
/// states below 1e-30 is left to the caller, which tests all sections at once.
template <bool bandPass>
struct Section {
    Quad b0, b1PerB0, a1, a2, s1, s2;

    explicit Section(const QuadSection& q) noexcept
        : b0(quad::load(q.b0)), b1PerB0(quad::load(q.b1PerB0)), a1(quad::load(q.a1)), a2(quad::load(q.a2)),
          s1(quad::load(q.s1)), s2(quad::load(q.s2))
    {}
    void save(QuadSection& q) const noexcept
    {
        quad::store(q.s1, s1);
        quad::store(q.s2, s2);
    }
    Quad process(Quad x) noexcept
    {
        const Quad b0x = b0 * x;
        const Quad y = b0x + s1;
        if constexpr (bandPass) {
            s1 = s2 - a1 * y;
            s2 = -(b0x + a2 * y);
        } else {
            s1 = (b0x * b1PerB0 - a1 * y) + s2;
            s2 = b0x - a2 * y;
        }
        return y;
    }
    /// At most the squares of the states' magnitudes (see flushTiny).
    Quad smallestSquare() const noexcept { return smaller(s1 * s1, s2 * s2); }
    static Quad flushTiny(Quad v) noexcept
    {
        return quad::lanewise([](auto m, auto x) noexcept { return m < 1e-30 ? decltype(x){} : x; }, quad::magnitude(v),
                              v);
    }
    void flush() noexcept
    {
        s1 = flushTiny(s1);
        s2 = flushTiny(s2);
    }
};

/// The input read as finite doubles, left and right of each sample side by side.
inline void readInput(const DeEsserRun& run) noexcept
{
    const float* inputs[2] = {run.inputLeft, run.inputRight};
    double* const widened = run.input;
    int i = 0;
    if (inputs[0] && inputs[1]) {
        for (; i + 4 <= run.count; i += 4) {
            Float4 x[2];
            for (int c = 0; c < 2; ++c)
                std::memcpy(&x[c], inputs[c] + i, sizeof x[c]);
            const Double4 low = __builtin_convertvector(__builtin_shufflevector(x[0], x[1], 0, 4, 1, 5), Double4);
            const Double4 high = __builtin_convertvector(__builtin_shufflevector(x[0], x[1], 2, 6, 3, 7), Double4);
            store(widened + 2 * i, ops::finiteOrZero(low)); // a non-finite sample reads as 0
            store(widened + 2 * i + 4, ops::finiteOrZero(high));
        }
    }
    for (; i < run.count; ++i)
        for (int c = 0; c < 2; ++c)
            widened[2 * i + c] = inputs[c] ? ops::finiteOrZero(static_cast<double>(inputs[c][i])) : 0.0;
}

inline void detect(DeEsserBank& bank, const DeEsserRun& run) noexcept
{
    readInput(run);
    Section<false> first(bank.first), second(bank.second), third(bank.third), fourth(bank.fourth);
    Section<true> fifth(bank.fifth);
    Double4 bandPowers = load<Double4>(bank.bandPowers);
    Double2 fullPowers = load<Double2>(bank.fullPowers);
    // The peaks in lanes 0 and 2 (lanes 1 and 3 follow the mid and air bands, unused).
    Double4 peaks{bank.peaks[0], 0.0, bank.peaks[1], 0.0};
    const double k4 = bank.powerFactor;
    const Double2 fullFactors{bank.powerFactor, bank.slowPowerFactor};
    const double decay = bank.peakDecay;
    const Double4 magnitudeMask = fastmath::bitsAs<Double4>(Int4{} + 0x7fffffffffffffff);
    std::int32_t hold = bank.transientHold;
    std::int32_t phase = bank.decimationPhase;
    bool dominant = bank.sibilantDominant;
    bool seen = bank.transientSeen;
    std::int32_t entries = 0;
    // The run's arrays in locals: the compiler cannot tell that the stores leave `run` alone.
    const int count = run.count;
    const double* const input = run.input;
    double* const cutBand = run.cutBand;
    double* const rows = run.bandPowers;
    double* const fullPower = run.fullPower;
    std::uint8_t* const mayCuts = run.mayCut;
    VoicingEntry* const voicing = run.voicing;
    const std::int32_t decimation = bank.decimation;
    const std::int32_t holdLength = bank.transientHoldLength;
    // In blocks: the filters over the block (their states stay in registers), then the level
    // trackers and flags over it.
    constexpr int block = 64;
    double bands[block][12]; // per sample: lows | sibilant 2, sibilants | airs, mids | 5 kHz band
    for (int base = 0; base < count; base += block) {
        const int n = count - base < block ? count - base : block;
        for (int k = 0; k < n; ++k) {
            const Quad x = quad::loadTwice(input + 2 * (base + k));
            const Double2 pair = quad::low(x);
            const Quad b = second.process(first.process(x));
            const Quad d = fourth.process(third.process(quad::make(quad::high(b), pair)));
            const Quad e = fifth.process(x);
            // A state below 1e-30 in magnitude is stored as 0: tested for all sections at once, by
            // the squares (rounded, so a few values just above 1e-30 go to the exact flush too).
            const Quad smallest = smaller(smaller(smaller(first.smallestSquare(), second.smallestSquare()),
                                                  smaller(third.smallestSquare(), fourth.smallestSquare())),
                                          fifth.smallestSquare());
            if (quad::anyLane(quad::lanewise([](auto v) noexcept { return v <= 1e-30 * 1e-30; }, smallest)))
                [[unlikely]] {
                first.flush();
                second.flush();
                third.flush();
                fourth.flush();
                fifth.flush();
            }
            quad::store(bands[k], b);
            quad::store(bands[k] + 4, d);
            quad::store(bands[k] + 8, e);
            store(cutBand + 2 * (base + k), quad::high(e));
        }
        // The voicing entries: every decimation-th sample, 0.5·mid + low.
        for (int at = phase == 0 ? 0 : decimation - phase; at < n; at += decimation) {
            const Double2 entry = 0.5 * load<Double2>(bands[at] + 8) + load<Double2>(bands[at]);
            voicing[entries++] = VoicingEntry{base + at, entry[0], entry[1]};
        }
        phase = (phase + n) % decimation;
        for (int k = 0; k < n; ++k) {
            const int i = base + k;
            const Double2 pair = load<Double2>(input + 2 * i);
            const Double4 b = load<Double4>(bands[k]);
            const Double4 d = load<Double4>(bands[k] + 4);
            const Double4 e = load<Double4>(bands[k] + 8);

            // The detector is linked: the larger of the two channels of each band. Lanes [low, mid,
            // sibilant, air], left and right.
            const Double4 lowMid = __builtin_shufflevector(b, e, 0, 4, 1, 5);      // low L, mid L, low R, mid R
            const Double4 sibilantAir = __builtin_shufflevector(d, d, 0, 2, 1, 3); // sib L, air L, sib R, air R
            const Double4 left = __builtin_shufflevector(lowMid, sibilantAir, 0, 1, 4, 5);
            const Double4 right = __builtin_shufflevector(lowMid, sibilantAir, 2, 3, 6, 7);
            const Double4 squares = maxOf(left * left, right * right);
            const Double4 magnitudes =
                maxOf(fastmath::bitsAs<Double4>(fastmath::bitsAs<Int4>(left) & fastmath::bitsAs<Int4>(magnitudeMask)),
                      fastmath::bitsAs<Double4>(fastmath::bitsAs<Int4>(right) & fastmath::bitsAs<Int4>(magnitudeMask)));
            const Double2 inputSquares = pair * pair;
            const Double2 peakPower = maxOf(inputSquares, __builtin_shufflevector(inputSquares, inputSquares, 1, 0));

            peaks = maxOf(peaks * decay, magnitudes);
            bandPowers += (squares - bandPowers) * k4;
            fullPowers += (peakPower - fullPowers) * fullFactors;
            store(rows + 4 * i, bandPowers);
            fullPower[i] = fullPowers[0];

            // Dominance with hysteresis: on above the low peak, off below −3 dB of it.
            const double lowPeak = peaks[0], sibilantPeak = peaks[2];
            if (sibilantPeak > lowPeak)
                dominant = true;
            else if (sibilantPeak < 0.707 * lowPeak)
                dominant = false;
            // A transient onset: the peak power 18 dB above its 30 ms average, or the 4 ms average
            // 6 dB above it; for the next 3 ms nothing is cut.
            const double slow = fullPowers[1] + tiny;
            const bool transient = (64.0 * slow < peakPower[0]) || (4.0 * slow < fullPowers[0]);
            if (transient && !seen)
                hold = holdLength;
            seen = transient;
            bool mayCut = dominant;
            if (hold > 0) {
                --hold;
                mayCut = false;
            }
            mayCuts[i] = mayCut;
        }
    }
    first.save(bank.first);
    second.save(bank.second);
    third.save(bank.third);
    fourth.save(bank.fourth);
    fifth.save(bank.fifth);
    store(bank.bandPowers, bandPowers);
    store(bank.fullPowers, fullPowers);
    bank.peaks[0] = peaks[0];
    bank.peaks[1] = peaks[2];
    bank.transientHold = hold;
    bank.decimationPhase = phase;
    bank.sibilantDominant = dominant;
    bank.transientSeen = seen;
    *run.entries = entries;
}

/// The decisions of four samples.
inline Double4 reductions(const DeEsserTargets& run, int i) noexcept
{
    // The rows of four samples transposed: one vector per band, lanes the samples.
    const double* rows = run.bandPowers + 4 * i;
    const Double4 r0 = load<Double4>(rows), r1 = load<Double4>(rows + 4);
    const Double4 r2 = load<Double4>(rows + 8), r3 = load<Double4>(rows + 12);
    const Double4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const Double4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    const Double4 low = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    const Double4 mid = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    const Double4 s = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    const Double4 air = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    const Double4 full = load<Double4>(run.fullPower + i);
    const Double4 voicing = load<Double4>(run.voicing + i);

    // Sibilant amplitude over the low and mid bands; fricative from a balance of 1.5 on (fully at 4),
    // a meaningful share of the whole from 15 %.
    const Double4 balance = squareRoot(s / (low + 0.5 * mid + tiny));
    const Double4 fricative = (balance - 1.5) / 2.5;
    const Double4 share = (s / (full + tiny) - 0.15) / 0.4;
    const Double4 voiced = smoothstep((voicing - 0.45) / 0.45);
    const Double4 tilt = smoothstep((s / (s + air + tiny) - 0.2) / 0.45);
    const Double4 level = smoothstep((balance - 0.75) / 1.25);
    // Strongly voiced sound keeps only 5 % of the reduction unless the sibilance is clearly fricative.
    return (1.0 - 0.95 * voiced * (1.0 - smoothstep(fricative))) * tilt * level * smoothstep(share);
}

inline void targets(const DeEsserTargets& run) noexcept
{
    // −12·depth dB at a reduction of 1, as a natural exponent.
    const double exponentPerReduction = -decibelsToNepers * maxCutDb * run.depth;
    const int n = run.count;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        std::int32_t may;
        std::memcpy(&may, run.mayCut + i, sizeof may);
        if (may == 0 || run.depth == 0.0) {
            store(run.targets + i, splat<Double4>(1.0));
            continue;
        }
        const Int4 allowed{run.mayCut[i] ? -1 : 0, run.mayCut[i + 1] ? -1 : 0, run.mayCut[i + 2] ? -1 : 0,
                           run.mayCut[i + 3] ? -1 : 0};
        const Double4 reduction = select(allowed, reductions(run, i), Double4{});
        const Double4 gain = fastmath::exp(exponentPerReduction * reduction);
        store(run.targets + i,
              lanewise([](auto r, auto g) noexcept { return r == 0.0 ? decltype(g){} + 1.0 : g; }, reduction, gain));
    }
    // The last samples: the same decisions on a copy padded with the last row.
    if (i < n) {
        double bandPowers[16];
        double full[4], voicing[4], out[4];
        std::uint8_t mayCut[4] = {};
        for (int j = 0; j < 4; ++j) {
            const int at = i + j < n ? i + j : n - 1;
            std::memcpy(bandPowers + 4 * j, run.bandPowers + 4 * at, 4 * sizeof(double));
            full[j] = run.fullPower[at];
            voicing[j] = run.voicing[at];
            mayCut[j] = i + j < n ? run.mayCut[at] : 0;
        }
        targets(DeEsserTargets{4, run.depth, bandPowers, full, mayCut, voicing, out});
        for (int j = 0; i + j < n; ++j)
            run.targets[i + j] = out[j];
    }
}

inline void cut(DeEsserCut& state, const DeEsserCutRun& run) noexcept
{
    const Double2 b0{state.b0, state.b0}, a1{state.a1, state.a1}, a2{state.a2, state.a2};
    Double2 s1 = load<Double2>(state.s1), s2 = load<Double2>(state.s2);
    const double attack = state.attack, release = state.release;
    double cutGain = state.cutGain;
    const int count = run.count;
    const double* const input = run.input;
    const double* const cutBand = run.cutBand;
    const double* const targets = run.targets;
    double* const output = run.output;
    const auto flushTiny = [](Double2 v) noexcept {
        const Double2 magnitude = fastmath::bitsAs<Double2>(fastmath::bitsAs<Int2>(v) & 0x7fffffffffffffff);
        return magnitude < 1e-30 ? Double2{} : v; // |v| < 1e-30, lane by lane
    };
    const auto step = [&](int i) noexcept {
        const double m = cutGain - 1.0;
        const Double2 y1 = load<Double2>(input + 2 * i) + m * load<Double2>(cutBand + 2 * i);
        const Double2 b0x = b0 * y1;
        const Double2 band = b0x + s1;
        s1 = flushTiny(s2 - a1 * band);
        s2 = flushTiny(-(b0x + a2 * band));
        store(output + 2 * i, y1 + m * band);
    };
    if (run.deep) {
        for (int i = 0; i < count; ++i) {
            const double target = targets[i];
            cutGain += (target - cutGain) * (cutGain > target ? attack : release);
            step(i);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            cutGain = 1.0;
            step(i);
        }
    }
    store(state.s1, s1);
    store(state.s2, s2);
    state.cutGain = cutGain;
}

/// One pass of the voicing sums over `vectors` vectors of four lags: entry j of the window is
/// now[j & 1][j >> 1], entry j + lag + 2v is older[j & 1][(j >> 1) + v], and its square is
/// olderSquares[j & 1][(j >> 1) + v].
template <std::size_t vectors>
inline void voicingPass(const double* const* now, const double* const* older, const double* const* olderSquares,
                        int window, double* energies, double* crosses, int lags) noexcept
{
    Quad e[vectors], c[vectors];
    for (std::size_t v = 0; v < vectors; ++v)
        e[v] = c[v] = quad::zero();
    const auto term = [&](double h, const double* o, const double* o2) noexcept {
        for (std::size_t v = 0; v < vectors; ++v) {
            e[v] += quad::load(o2 + 4 * v);
            c[v] += h * quad::load(o + 4 * v);
        }
    };
    int i = 0;
    for (; 2 * i + 1 < window; ++i) {
        term(now[0][i], older[0] + i, olderSquares[0] + i);
        term(now[1][i], older[1] + i, olderSquares[1] + i);
    }
    if (2 * i < window)
        term(now[0][i], older[0] + i, olderSquares[0] + i);
    double es[4 * vectors], cs[4 * vectors];
    for (std::size_t v = 0; v < vectors; ++v) {
        quad::store(es + 4 * v, e[v]);
        quad::store(cs + 4 * v, c[v]);
    }
    for (int k = 0; k < lags; ++k) {
        energies[k] = es[k];
        crosses[k] = cs[k];
    }
}

/// See VoicingSums. Up to six vectors of four lags share each pass over the window (three on the
/// SSE2 path, whose sixteen registers hold no more sums); every sum still adds its terms one after
/// another in ascending j, with a separate multiply and add. The squares come from the history's
/// squares, each the same product computed once when its entry came in.
inline double voicingSums(const double* const* parity, int newest, int window, int firstLag, int lagCount,
                          double* energies, double* crosses) noexcept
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
    const double* const nowSquares[2] = {at(newest, 1), at(newest + 1, 1)};
    double energy0 = 0.0;
    int i = 0;
    for (; 2 * i + 1 < window; ++i) {
        energy0 += nowSquares[0][i];
        energy0 += nowSquares[1][i];
    }
    if (2 * i < window)
        energy0 += nowSquares[0][i];
    for (int q = 0; q < lagCount; q += lagsPerPass) {
        const int from = newest + firstLag + 2 * q;
        const double* const older[2] = {at(from, 0), at(from + 1, 0)};
        const double* const olderSquares[2] = {at(from, 1), at(from + 1, 1)};
        const int lags = lagCount - q < lagsPerPass ? lagCount - q : lagsPerPass;
        const auto pass = [&]<std::size_t vectors>() noexcept {
            voicingPass<vectors>(now, older, olderSquares, window, energies + q, crosses + q, lags);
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
    return energy0;
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::bank

#pragma GCC diagnostic pop
