#pragma once
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"
#include "dsp/simd/svf_bank.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::svfbank {
inline namespace VEXLO_SIMD_ISA {

using ops::Double2;
using ops::Double4;
using ops::Int4;
using ops::load;
using ops::store;

/// |v| < 1e-25 ? 0 : v, lane by lane (a NaN stays).
inline Double4 magnitude(Double4 v) noexcept
{
    return fastmath::bitsAs<Double4>(fastmath::bitsAs<Int4>(v) & 0x7fffffffffffffff);
}
inline Double4 flushTiny(Double4 v) noexcept
{
    return ops::lanewise([](auto m, auto x) noexcept { return m < 1e-25 ? decltype(x){} : x; }, magnitude(v), v);
}
inline Double4 smaller(Double4 a, Double4 b) noexcept
{
    return ops::lanewise([](auto x, auto y) noexcept { return x < y ? x : y; }, a, b);
}

/// One four-lane section. `anyHighPass`: some lanes pass their high-pass output on. The states'
/// flush below 1e-25 is left to the caller (flush), which tests all sections at once.
template <bool anyHighPass>
struct Section {
    Double4 a1, a2, a3, k;
    Int4 highPass; // all ones in a high-pass lane
    Double4 s1, s2;

    explicit Section(const QuadSvf& q) noexcept
        : a1(load<Double4>(q.a1)), a2(load<Double4>(q.a2)), a3(load<Double4>(q.a3)), k(load<Double4>(q.k)),
          highPass(ops::lanewise([](auto h) noexcept { return h != 0.0; }, load<Double4>(q.highPass))),
          s1(load<Double4>(q.s1)), s2(load<Double4>(q.s2))
    {}
    void save(QuadSvf& q) const noexcept
    {
        store(q.s1, s1);
        store(q.s2, s2);
    }
    Double4 process(Double4 x) noexcept
    {
        const Double4 d = x - s2;
        const Double4 bp = a1 * s1 + a2 * d;
        const Double4 lp = s2 + a2 * s1 + a3 * d;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        if constexpr (anyHighPass) {
            const Double4 hp = x - k * bp - lp;
            return ops::select(highPass, hp, lp);
        } else {
            return lp;
        }
    }
    /// At most the squares of the states' magnitudes, lane by lane: a square at most 1e-25² is
    /// where a state may need its flush (the square is rounded, so this takes in a few values just
    /// above 1e-25 too, which the exact flush then keeps).
    Double4 smallestSquare() const noexcept { return smaller(s1 * s1, s2 * s2); }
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
            store(widened + 2 * i, __builtin_convertvector(low, Double4));
            store(widened + 2 * i + 4, __builtin_convertvector(high, Double4));
        }
    }
    for (; i < run.count; ++i)
        for (int c = 0; c < 2; ++c) {
            const float x = inputs[c] ? inputs[c][i] : 0.0f;
            samples[c][i] = __builtin_isfinite(x) ? x : 0.0f;
            widened[2 * i + c] = samples[c][i];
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
    // Smoothed powers, y = x·(1 − c) + y·c, lanes [hum slow, rumble slow, rumble fast, full fast],
    // and the full slow power on its own. The halving of the mean of the squares goes into the
    // share taken, and the slow power is kept four times over (for the onset test): both are
    // scalings by powers of two, exact.
    Double4 powersFast = load<Double4>(bank.powers);
    double fullSlow = 4.0 * bank.powers[4];
    const Double4 keepFast = load<Double4>(bank.keep);
    const double keepSlow = bank.keep[4];
    const Double4 takeFast = 0.5 * (1.0 - keepFast);
    const double takeSlow = 2.0 * (1.0 - keepSlow);
    int nextCapture = run.firstCapture;
    RumbleCapture* capture = run.captures;
    int onsets = 0;
    for (int i = 0; i < run.count; ++i) {
        const Double2 pair = load<Double2>(run.widened + 2 * i);
        const Double4 x = __builtin_shufflevector(pair, pair, 0, 1, 0, 1);
        const Double4 a = a1.process(a0.process(x));                                         // 220 | 42
        const Double4 b = b1.process(b0.process(__builtin_shufflevector(a, x, 0, 1, 4, 5))); // hum | 5
        // A state below 1e-25 in magnitude is stored as 0: tested for all sections at once.
        const Double4 smallest = smaller(smaller(a0.smallestSquare(), a1.smallestSquare()),
                                         smaller(b0.smallestSquare(), b1.smallestSquare()));
        if (ops::anyLane(ops::lanewise([](auto v) noexcept { return v <= 1e-25 * 1e-25; }, smallest))) [[unlikely]]
            flushAll(a0, a1, b0, b1);
        // [hum left, right, rumble left, right], the rumble band 42 minus 5 Hz low-pass.
        const Double4 bands = __builtin_shufflevector(b, a - b, 0, 1, 6, 7);
        // left² + right² of each: [hum, rumble, rumble, full] (the powers are half of these).
        const Double4 squares = bands * bands;
        const Double4 inputSquares = x * x;
        const Double4 powers = __builtin_shufflevector(squares, inputSquares, 0, 2, 2, 4) +
                               __builtin_shufflevector(squares, inputSquares, 1, 3, 3, 5);
        powersFast = powers * takeFast + powersFast * keepFast;
        fullSlow = powers[3] * takeSlow + fullSlow * keepSlow;
        // A loud onset: the 20 ms power above 1e-8 and four times the 300 ms power.
        const double fullFast = powersFast[3];
        if (fullFast > 1e-8 && fullFast > fullSlow) [[unlikely]]
            run.onsets[onsets++] = static_cast<std::int16_t>(i);
        if (i == nextCapture) {
            nextCapture += run.decimation;
            capture->lowPass220[0] = a[0];
            capture->lowPass220[1] = a[1];
            capture->hum[0] = bands[0];
            capture->hum[1] = bands[1];
            capture->rumble[0] = bands[2];
            capture->rumble[1] = bands[3];
            capture->humSlow = powersFast[0];
            capture->rumbleSlow = powersFast[1];
            capture->rumbleFast = powersFast[2];
            ++capture;
        }
    }
    a0.save(bank.first[0]);
    a1.save(bank.first[1]);
    b0.save(bank.second[0]);
    b1.save(bank.second[1]);
    store(bank.powers, powersFast);
    bank.powers[4] = 0.25 * fullSlow;
    return onsets;
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::svfbank

#pragma GCC diagnostic pop
