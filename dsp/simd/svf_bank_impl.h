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
using quad::QuadMask;

/// |v| < 1e-25 ? 0 : v, lane by lane (a NaN stays).
inline Quad flushTiny(Quad v) noexcept
{
    return quad::lanewise([](auto m, auto x) noexcept { return m < 1e-25 ? decltype(x){} : x; }, quad::magnitude(v), v);
}
inline Quad smaller(Quad a, Quad b) noexcept
{
    return quad::lanewise([](auto x, auto y) noexcept { return x < y ? x : y; }, a, b);
}

/// One four-lane section. `anyHighPass`: some lanes pass their high-pass output on. The states'
/// flush below 1e-25 is left to the caller (flush), which tests all sections at once.
template <bool anyHighPass>
struct Section {
    Quad a1, a2, a3, k;
    QuadMask highPass; // all ones in a high-pass lane
    Quad s1, s2;

    explicit Section(const QuadSvf& q) noexcept
        : a1(quad::load(q.a1)), a2(quad::load(q.a2)), a3(quad::load(q.a3)), k(quad::load(q.k)),
          highPass(quad::lanewise([](auto h) noexcept { return h != 0.0; }, quad::load(q.highPass))),
          s1(quad::load(q.s1)), s2(quad::load(q.s2))
    {}
    void save(QuadSvf& q) const noexcept
    {
        quad::store(q.s1, s1);
        quad::store(q.s2, s2);
    }
    Quad process(Quad x) noexcept
    {
        const Quad d = x - s2;
        const Quad bp = a1 * s1 + a2 * d;
        const Quad lp = s2 + a2 * s1 + a3 * d;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        if constexpr (anyHighPass) {
            const Quad hp = x - k * bp - lp;
            return quad::select(highPass, hp, lp);
        } else {
            return lp;
        }
    }
    /// At most the squares of the states' magnitudes, lane by lane: a square at most 1e-25² is
    /// where a state may need its flush (the square is rounded, so this takes in a few values just
    /// above 1e-25 too, which the exact flush then keeps).
    Quad smallestSquare() const noexcept { return smaller(s1 * s1, s2 * s2); }
    void flush() noexcept
    {
        s1 = flushTiny(s1);
        s2 = flushTiny(s2);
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

inline void flushAll(Section<false>& a0, Section<false>& a1, Section<true>& b0, Section<true>& b1) noexcept
{
    a0.flush();
    a1.flush();
    b0.flush();
    b1.flush();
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
    int nextCapture = run.firstCapture;
    RumbleCapture* capture = run.captures;
    int onsets = 0;
    for (int i = 0; i < run.count; ++i) {
        const Quad x = quad::loadTwice(run.widened + 2 * i);
        const Quad a = a1.process(a0.process(x));                                      // 220 | 42
        const Quad b = b1.process(b0.process(quad::make(quad::low(a), quad::low(x)))); // hum | 5
        // A state below 1e-25 in magnitude is stored as 0: tested for all sections at once.
        const Quad smallest = smaller(smaller(a0.smallestSquare(), a1.smallestSquare()),
                                      smaller(b0.smallestSquare(), b1.smallestSquare()));
        if (quad::anyLane(quad::lanewise([](auto v) noexcept { return v <= 1e-25 * 1e-25; }, smallest))) [[unlikely]]
            flushAll(a0, a1, b0, b1);
        // [hum left, right, rumble left, right], the rumble band 42 minus 5 Hz low-pass.
        const Quad bands = quad::blendHalves(b, a - b);
        // left² + right² of [hum, full, rumble, full] (the powers are half of these).
        const Quad left = quad::evenLanes(bands, x), right = quad::oddLanes(bands, x);
        const Quad squares = left * left + right * right;
        powers = squares * take + powers * keep;
        pair2 = quad::high(squares) * take2 + pair2 * keep2;
        // A loud onset: the 20 ms power above 1e-8 and four times the 300 ms power.
        const double fullFast = quad::low(powers)[1];
        if (fullFast > 1e-8 && fullFast > pair2[1]) [[unlikely]]
            run.onsets[onsets++] = static_cast<std::int16_t>(i);
        if (i == nextCapture) {
            nextCapture += run.decimation;
            ops::store(capture->lowPass220, quad::low(a));
            ops::store(capture->hum, quad::low(bands));
            ops::store(capture->rumble, quad::high(bands));
            capture->humSlow = quad::low(powers)[0];
            capture->rumbleSlow = quad::high(powers)[0];
            capture->rumbleFast = pair2[0];
            ++capture;
        }
    }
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
