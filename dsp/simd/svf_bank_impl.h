#pragma once
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"
#include "dsp/simd/quad.h"
#include "dsp/simd/svf_bank.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::svfbank {
inline namespace VEXLO_SIMD_ISA {

using ops::Double2;
using ops::Double4;
using quad::Quad;

/// |v| < limit ? 0 : v, lane by lane (a NaN stays).
inline Quad flushBelow(Quad v, double limit) noexcept
{
    return quad::lanewise([limit](auto m, auto x) noexcept { return m < limit ? decltype(x){} : x; },
                          quad::magnitude(v), v);
}

/// One four-lane section (see QuadSvf). `highPassLow`: lanes 0 and 1 pass their high-pass output
/// on (lanes 2 and 3 always their low-pass one). The states' flush below 1e-25 is left to the
/// caller (flush), on a fixed grid of samples.
template <bool highPassLow>
struct Section {
    Quad twiceA1, a2, g, gPlusK;
    Quad halfS1, s2;

    explicit Section(const QuadSvf& q) noexcept
        : twiceA1(quad::load(q.twiceA1)), a2(quad::load(q.a2)), g(quad::load(q.g)), gPlusK(quad::load(q.gPlusK)),
          halfS1(quad::load(q.halfS1)), s2(quad::load(q.s2))
    {}
    void save(QuadSvf& q) const noexcept
    {
        quad::store(q.halfS1, halfS1);
        quad::store(q.s2, s2);
    }
    Quad process(Quad x) noexcept
    {
        const Quad d = x - s2;
        const Quad bp = twiceA1 * halfS1 + a2 * d;
        const Quad gbp = g * bp;
        const Quad lp = s2 + gbp;
        halfS1 = bp - halfS1;
        s2 = lp + gbp;
        if constexpr (highPassLow)
            return quad::blendHalves(d - gPlusK * bp, lp);
        else
            return lp;
    }
    /// Both states below 1e-25 stored as 0 (the first integrator is kept halved).
    void flush() noexcept
    {
        halfS1 = flushBelow(halfS1, 0.5e-25);
        s2 = flushBelow(s2, 1e-25);
    }
};

/// The input read as finite floats (what the pass-through copies) and as doubles, left and right
/// of each sample side by side.
inline void readInput(const RumbleRun& run) noexcept
{
    const float* inputs[2] = {run.inputLeft, run.inputRight};
    float* const samples[2] = {run.samplesLeft, run.samplesRight};
    double* const widened = run.widened;
    int i = 0;
    if (inputs[0] && inputs[1]) {
        for (; i + 4 <= run.count; i += 4) {
            ops::Float4 x[2];
            for (int c = 0; c < 2; ++c) {
                std::memcpy(&x[c], inputs[c] + i, sizeof x[c]);
                x[c] = (x[c] - x[c]) == 0.0f ? x[c] : ops::Float4{}; // a non-finite sample reads as 0
                std::memcpy(samples[c] + i, &x[c], sizeof x[c]);
            }
            const ops::Float4 low = __builtin_shufflevector(x[0], x[1], 0, 4, 1, 5);
            const ops::Float4 high = __builtin_shufflevector(x[0], x[1], 2, 6, 3, 7);
            ops::store(widened + 2 * i, __builtin_convertvector(low, Double4));
            ops::store(widened + 2 * i + 4, __builtin_convertvector(high, Double4));
        }
    }
    for (; i < run.count; ++i)
        for (int c = 0; c < 2; ++c) {
            const float x = inputs[c] ? inputs[c][i] : 0.0f;
            samples[c][i] = __builtin_isfinite(x) ? x : 0.0f;
            widened[2 * i + c] = static_cast<double>(samples[c][i]);
        }
}

inline int analyse(RumbleBank& bank, const RumbleRun& run) noexcept
{
    readInput(run);
    Section<false> a0(bank.first[0]), a1(bank.first[1]);
    Section<true> b0(bank.second[0]), b1(bank.second[1]);
    // Smoothed powers, y = x·(1 − c) + y·c, lanes [hum slow, full fast, rumble slow, unused] and
    // beside them the pair [rumble fast, full slow]. The halving of the mean of the squares goes
    // into the share taken, and the full slow power is kept four times over (for the onset test):
    // both are scalings by powers of two, exact.
    Quad powers = quad::make(Double2{bank.powers[0], bank.powers[3]}, Double2{bank.powers[1], 0.0});
    Double2 pair2{bank.powers[2], 4.0 * bank.powers[4]};
    const Quad keep = quad::make(Double2{bank.keep[0], bank.keep[3]}, Double2{bank.keep[1], 0.0});
    const Double2 keep2{bank.keep[2], bank.keep[4]};
    const Quad take = 0.5 * (1.0 - keep);
    const Double2 take2 = Double2{0.5, 2.0} * (1.0 - keep2);
    const int count = run.count;
    const double* const widened = run.widened;
    std::int16_t* const onsetAt = run.onsets;
    int nextCapture = run.firstCapture;
    RumbleCapture* capture = run.captures;
    int onsets = 0;
    int phase = bank.flushPhase;
    Quad a{}, bands{};
    const auto step = [&](int i) noexcept {
        const Quad x = quad::loadTwice(widened + 2 * i);
        a = a1.process(a0.process(x));                                                 // 220 | 42
        const Quad b = b1.process(b0.process(quad::make(quad::low(a), quad::low(x)))); // hum | 5
        // [hum left, right, rumble left, right], the rumble band 42 minus 5 Hz low-pass.
        bands = quad::blendHalves(b, a - b);
        // left² + right² of [hum, full, rumble, full] (the powers are half of these).
        const Quad left = quad::evenLanes(bands, x), right = quad::oddLanes(bands, x);
        const Quad squares = left * left + right * right;
        powers = squares * take + powers * keep;
        pair2 = quad::high(squares) * take2 + pair2 * keep2;
        // A loud onset: the 20 ms power above 1e-8 and four times the 300 ms power.
        const double fullFast = quad::low(powers)[1];
        if (fullFast > 1e-8 && fullFast > pair2[1]) [[unlikely]]
            onsetAt[onsets++] = static_cast<std::int16_t>(i);
    };
    // In stretches that end at the next kept sample, the next flush of the states or the run's end.
    for (int i = 0; i < count;) {
        const int toFlush = i + rumbleFlushInterval - phase;
        int end = count < toFlush ? count : toFlush;
        const bool captured = nextCapture < end;
        if (captured)
            end = nextCapture + 1;
        phase += end - i;
#pragma GCC unroll 2
        for (; i < end; ++i)
            step(i);
        if (captured) {
            nextCapture += run.decimation;
            ops::store(capture->lowPass220, quad::low(a));
            ops::store(capture->hum, quad::low(bands));
            ops::store(capture->rumble, quad::high(bands));
            capture->humSlow = quad::low(powers)[0];
            capture->rumbleSlow = quad::high(powers)[0];
            capture->rumbleFast = pair2[0];
            ++capture;
        }
        if (phase == rumbleFlushInterval) {
            phase = 0;
            a0.flush();
            a1.flush();
            b0.flush();
            b1.flush();
        }
    }
    bank.flushPhase = phase;
    a0.save(bank.first[0]);
    a1.save(bank.first[1]);
    b0.save(bank.second[0]);
    b1.save(bank.second[1]);
    bank.powers[0] = quad::low(powers)[0];
    bank.powers[1] = quad::high(powers)[0];
    bank.powers[2] = pair2[0];
    bank.powers[3] = quad::low(powers)[1];
    bank.powers[4] = 0.25 * pair2[1];
    return onsets;
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::svfbank

#pragma GCC diagnostic pop
