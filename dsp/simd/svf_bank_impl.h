#pragma once
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"
#include "dsp/simd/quad.h"
#include "dsp/simd/svf_bank.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsp/dsp_helpers.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// A lambda that is always inlined: GCC takes the attribute after noexcept, clang before it.
#ifndef VEXLO_INLINE_LAMBDA
#if defined(__clang__)
#define VEXLO_INLINE_LAMBDA __attribute__((always_inline)) noexcept
#else
#define VEXLO_INLINE_LAMBDA noexcept __attribute__((always_inline))
#endif
#endif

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

/// [p0, p1, q2, q3] (quad::blendHalves) as a blend, which any of the vector units runs, rather
/// than a shuffle across the halves.
inline Quad lowThenHigh(Quad p, Quad q) noexcept
{
#if defined(__AVX__)
    return _mm256_blend_pd(p, q, 0b1100);
#else
    return quad::blendHalves(p, q);
#endif
}

/// [p0 + p1, q0 + q1, p2 + p3, q2 + q3].
inline Quad pairSums(Quad p, Quad q) noexcept
{
#if defined(__AVX__)
    return _mm256_hadd_pd(p, q);
#else
    const auto half = [](Double2 a, Double2 b) noexcept {
        return __builtin_shufflevector(a, b, 0, 2) + __builtin_shufflevector(a, b, 1, 3);
    };
    return Quad{half(p.lo, q.lo), half(p.hi, q.hi)};
#endif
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
            return lowThenHigh(d - gPlusK * bp, lp);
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
    const int count = run.count;
    int i = 0;
    if (inputs[0] && inputs[1]) {
#if defined(__AVX__)
        // Eight samples a channel at a time: within each half of the register the interleave
        // gives the pairs of four samples, which widen two at a time.
        const auto finite = [](__m256 x) noexcept {
            return _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(x, x), _mm256_setzero_ps(), _CMP_EQ_OQ), x);
        };
        for (; i + 8 <= count; i += 8) {
            // A non-finite sample reads as 0.
            const __m256 left = finite(_mm256_loadu_ps(inputs[0] + i));
            const __m256 right = finite(_mm256_loadu_ps(inputs[1] + i));
            _mm256_storeu_ps(samples[0] + i, left);
            _mm256_storeu_ps(samples[1] + i, right);
            const __m256 low = _mm256_unpacklo_ps(left, right);  // samples 0, 1 | 4, 5
            const __m256 high = _mm256_unpackhi_ps(left, right); // samples 2, 3 | 6, 7
            ops::store(widened + 2 * i, _mm256_cvtps_pd(_mm256_castps256_ps128(low)));
            ops::store(widened + 2 * i + 4, _mm256_cvtps_pd(_mm256_castps256_ps128(high)));
            ops::store(widened + 2 * i + 8, _mm256_cvtps_pd(_mm256_extractf128_ps(low, 1)));
            ops::store(widened + 2 * i + 12, _mm256_cvtps_pd(_mm256_extractf128_ps(high, 1)));
        }
#endif
        for (; i + 4 <= count; i += 4) {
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
    // Smoothed powers, y = x·(1 − c) + y·c, lanes [full fast, hum slow, unused, rumble slow] and
    // beside them the pair [full slow, rumble fast]: the two the onset test compares come first,
    // where a scalar comparison reads them. The halving of the mean of the squares goes into the
    // share taken, and the full slow power is kept four times over (for the onset test): both are
    // scalings by powers of two, exact.
    Quad powers = quad::make(Double2{bank.powers[3], bank.powers[0]}, Double2{0.0, bank.powers[1]});
    Double2 pair2{4.0 * bank.powers[4], bank.powers[2]};
    const Quad keep = quad::make(Double2{bank.keep[3], bank.keep[0]}, Double2{0.0, bank.keep[1]});
    const Double2 keep2{bank.keep[4], bank.keep[2]};
    const Quad take = 0.5 * (1.0 - keep);
    const Double2 take2 = Double2{2.0, 0.5} * (1.0 - keep2);
    const int count = run.count;
    const double* const widened = run.widened;
    std::int16_t* const onsetAt = run.onsets;
    int nextCapture = run.firstCapture;
    RumbleCapture* capture = run.captures;
    int onsets = 0;
    int phase = bank.flushPhase;
    const Double2 onsetFloor{1e-8, 0.0};
    // The first cascade's output and the bands of a sample, which only a kept sample needs.
    struct Bands {
        Quad first, bands;
    };
    // The last stage of sample (at − widened)/2, found by the pointer to its input alone (its index
    // only for an onset), from its first and second cascades' outputs: the bands, the powers and the
    // onset test.
    const auto finish = [&](const double* at, Quad a, Quad b) VEXLO_INLINE_LAMBDA {
        const Quad x = quad::loadTwice(at);
        // [hum left, right, rumble left, right], the rumble band 42 minus 5 Hz low-pass.
        const Quad bands = lowThenHigh(b, a - b);
        // left² + right² of [full, hum, full, rumble] (the powers are half of these).
        const Quad squares = pairSums(x * x, bands * bands);
        powers = squares * take + powers * keep;
        pair2 = quad::high(squares) * take2 + pair2 * keep2;
        // A loud onset: the 20 ms power (lane 0) above 1e-8 and above four times the 300 ms power
        // (lane 0 of the pair), both tested as one comparison with the larger bound (the powers
        // are finite).
        const Double2 bound = __builtin_ia32_maxpd(pair2, onsetFloor);
        if (bound[0] < quad::low(powers)[0]) [[unlikely]]
            onsetAt[onsets++] = static_cast<std::int16_t>((at - widened) / 2);
        return Bands{a, bands};
    };
    // The second cascade's input: [220 output, input] of the left and right channels.
    const auto secondInput = [](Quad a, const double* at) VEXLO_INLINE_LAMBDA {
        return quad::make(quad::low(a), quad::low(quad::loadTwice(at)));
    };
    // The samples [from, to) (one or more); returns the last one's Bands. Each section's recursion
    // is a long chain of dependent operations, the four cascaded sections an even longer one; so
    // from three samples on, the sections run software-pipelined (a0 on sample t, a1 on t − 1, b0
    // on t − 2, b1 and the rest on t − 3), four independent chains in flight in one loop body.
    // Each section still sees its samples in order, with the same operations: the same bits.
    const auto stretch = [&](const double* from, const double* to) VEXLO_INLINE_LAMBDA {
        if (to - from < 6) {
            Bands last{};
            for (const double* at = from; at != to; at += 2) {
                const Quad a = a1.process(a0.process(quad::loadTwice(at))); // 220 | 42
                last = finish(at, a, b1.process(b0.process(secondInput(a, at))));
            }
            return last;
        }
        Quad u = a0.process(quad::loadTwice(from)); // a0 of sample 0
        Quad v = a1.process(u);                     // the first cascade of sample 0
        u = a0.process(quad::loadTwice(from + 2));
        Quad w = b0.process(secondInput(v, from)); // b0 of sample 0
        Quad older = v;
        v = a1.process(u);
        u = a0.process(quad::loadTwice(from + 4));
        // Here u, v, w and older belong to samples t − 1, t − 2, t − 3 and t − 3.
#pragma GCC unroll 2
        for (const double* at = from + 6; at != to; at += 2) {
            finish(at - 6, older, b1.process(w));
            w = b0.process(secondInput(v, at - 4));
            older = v;
            v = a1.process(u);
            u = a0.process(quad::loadTwice(at));
        }
        finish(to - 6, older, b1.process(w));
        w = b0.process(secondInput(v, to - 4));
        older = v;
        v = a1.process(u);
        finish(to - 4, older, b1.process(w));
        return finish(to - 2, v, b1.process(b0.process(secondInput(v, to - 2))));
    };
    // In stretches that end at the next kept sample, the next flush of the states or the run's end.
    for (int i = 0; i < count;) {
        const int toFlush = i + rumbleFlushInterval - phase;
        int end = count < toFlush ? count : toFlush;
        const bool captured = nextCapture < end;
        if (captured)
            end = nextCapture + 1;
        phase += end - i;
        const Bands kept = stretch(widened + 2 * i, widened + 2 * end);
        i = end;
        if (captured) {
            nextCapture += run.decimation;
            ops::store(capture->lowPass220, quad::low(kept.first));
            ops::store(capture->hum, quad::low(kept.bands));
            ops::store(capture->rumble, quad::high(kept.bands));
            capture->humSlow = quad::low(powers)[1];
            capture->rumbleSlow = quad::high(powers)[1];
            capture->rumbleFast = pair2[1];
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
    bank.powers[0] = quad::low(powers)[1];
    bank.powers[1] = quad::high(powers)[1];
    bank.powers[2] = pair2[1];
    bank.powers[3] = quad::low(powers)[0];
    bank.powers[4] = 0.25 * pair2[0];
    return onsets;
}

// The engaged high-pass (RumbleHighPass).

/// tan(x) by its Taylor series up to x¹¹, as dsp/prewarp.h's tanOfSmall computes it operation for
/// operation, for |x| ≤ 0.02 (V: a double, or a vector of doubles lane by lane).
template <class V>
inline V tanSeries(V x) noexcept
{
    const V z = x * x;
    const V series = 1.0 / 3.0 + z * (2.0 / 15.0 + z * (17.0 / 315.0 + z * (62.0 / 2835.0 + z * (1382.0 / 155925.0))));
    return x + x * (z * series);
}
inline constexpr double tanSeriesLimit = 0.02;

/// [*p, *p]: one load that duplicates where the instruction set has it.
inline Double2 loadDuplicated(const double* p) noexcept
{
#if defined(__AVX__)
    return _mm_loaddup_pd(p);
#else
    return Double2{*p, *p};
#endif
}

/// |v| < limit ? 0 : v, lane by lane (a NaN stays).
inline Double2 flushBelow(Double2 v, double limit) noexcept
{
    const Double2 magnitude =
        fastmath::bitsAs<Double2>(fastmath::bitsAs<ops::Int2>(v) & ops::Int2{0x7fffffffffffffff, 0x7fffffffffffffff});
    return magnitude < limit ? Double2{} : v;
}

constexpr int stretchMost = rumbleFlushInterval;

/// The designs of a stretch of samples, laid out for the filter: the first two sections run as one
/// four-lane step, section 1 one sample ahead of section 2, and section 3 two samples behind
/// section 1 as a two-lane step.
struct StretchDesigns {
    // g of sample j at g[j + 1]; g[0] and the entries after the stretch's last repeat the first and
    // the last (their designs are not read).
    alignas(32) double g[stretchMost + 12];
    // Pairs {section 1 at sample t, section 2 at sample t − 1} at [2t], [2t + 1], t = 0..n.
    alignas(32) double twiceA1[2 * stretchMost + 8];
    alignas(32) double a2[2 * stretchMost + 8];
    alignas(32) double gPlusK[2 * stretchMost + 8];
    // Section 3 at sample j.
    alignas(32) double twiceA1Last[stretchMost];
    alignas(32) double a2Last[stretchMost];
    alignas(32) double gPlusKLast[stretchMost];
};

/// [p[i0], p[i1], p[i2], p[i3]] (indices 0..3).
template <int i0, int i1, int i2, int i3>
inline Quad pick(const double* p) noexcept
{
#if defined(__AVX2__)
    return _mm256_permute4x64_pd(_mm256_loadu_pd(p), i0 | (i1 << 2) | (i2 << 4) | (i3 << 6));
#else
    return quad::make(Double2{p[i0], p[i1]}, Double2{p[i2], p[i3]});
#endif
}

/// One high-pass section (see RumbleHighPass) on two or four lanes.
template <class V>
inline V highPassSection(V x, V twiceA1, V a2, V g, V gPlusK, V& halfS1, V& s2) noexcept
{
    const V d = x - s2;
    const V bp = twiceA1 * halfS1 + a2 * d;
    const V gbp = g * bp;
    const V lp = s2 + gbp;
    halfS1 = bp - halfS1;
    s2 = lp + gbp;
    return d - gPlusK * bp;
}

/// a1 = 1/(1 + g(g + k)): the stored 2a1, a2 = g·a1 and g + k.
inline void designSection(Quad g, Quad damping, double* twiceA1, double* a2, double* gPlusK) noexcept
{
    const Quad sum = g + damping;
    const Quad a1 = quad::lanewise([](auto v) noexcept { return 1.0 / v; }, 1.0 + g * sum);
    ops::store(twiceA1, 2.0 * a1);
    ops::store(a2, g * a1);
    ops::store(gPlusK, sum);
}

/// [max(a0, b0), …] as maxpd gives it: a where a > b, else b (so b where either is a NaN).
inline Quad maxLanes(Quad a, Quad b) noexcept
{
#if defined(__AVX__)
    return _mm256_max_pd(a, b);
#else
    return quad::make(_mm_max_pd(quad::low(a), quad::low(b)), _mm_max_pd(quad::high(a), quad::high(b)));
#endif
}

/// The lanes of x above `limit` or a NaN, as bits (bit i for lane i).
inline int aboveOrNan(Quad x, double limit) noexcept
{
#if defined(__AVX__)
    return _mm256_movemask_pd(_mm256_cmp_pd(x, quad::splat(limit), _CMP_NLE_UQ));
#else
    const Double2 l{limit, limit};
    return _mm_movemask_pd(_mm_cmpnle_pd(quad::low(x), l)) | (_mm_movemask_pd(_mm_cmpnle_pd(quad::high(x), l)) << 2);
#endif
}

/// The designs of `n` (1..stretchMost) samples from their cutoffs (cutoffsHz, or if that is null
/// the glide of the run, which `glideHz` follows).
inline void designStretch(const double* cutoffsHz, double& glideHz, const RumbleHighPassRun& run, int n,
                          StretchDesigns& designs) noexcept
{
    constexpr double damping[3] = {butterworth6Damping[0], butterworth6Damping[1], butterworth6Damping[2]};
    const double radiansPerHz = run.radiansPerHz;
    // The glide's cutoffs first, the last repeated up to a whole number of four.
    alignas(32) double glided[stretchMost + 4];
    if (!cutoffsHz) {
        const double share = run.glideShareHz, keep = run.glideKeep;
        double c = glideHz;
#pragma GCC unroll 4
        for (int j = 0; j < n; ++j) {
            c = share + keep * c;
            glided[j] = c;
        }
        for (int j = n; j < n + 3; ++j)
            glided[j] = c;
        glideHz = c;
        cutoffsHz = glided;
    }
    // The prewarp's arguments, four samples at a time, and whether any lies outside the series'
    // range (rates below those served); then the prewarped cutoffs and the last section's designs,
    // in a loop of their own that calls nothing in the common case.
    alignas(32) double arguments[stretchMost + 4];
    const auto argumentsOf = [&](int at, Quad cutoffs) noexcept {
        // Below 1e-9 Hz as 1e-9 Hz (a NaN stays).
        const Quad x = radiansPerHz * maxLanes(quad::splat(1e-9), cutoffs);
        quad::store(arguments + at, x);
        return aboveOrNan(x, tanSeriesLimit);
    };
    // The glide's cutoffs are padded to a whole number of four.
    const int whole = cutoffsHz == glided ? (n + 3) & ~3 : n & ~3;
    int outside = 0;
    int j = 0;
    for (; j < whole; j += 4)
        outside |= argumentsOf(j, quad::load(cutoffsHz + j));
    if (j < n) {
        // The last lanes repeat the last cutoff.
        double lanes[4];
        for (int l = 0; l < 4; ++l)
            lanes[l] = cutoffsHz[j + l < n ? j + l : n - 1];
        outside |= argumentsOf(j, quad::load(lanes));
    }
    const auto designLast = [&](int at, Quad g) noexcept {
        quad::store(designs.g + 1 + at, g);
        designSection(g, quad::splat(damping[2]), designs.twiceA1Last + at, designs.a2Last + at,
                      designs.gPlusKLast + at);
    };
    if (outside) [[unlikely]] {
        for (j = 0; j < n; j += 4) {
            double lanes[4];
            for (int l = 0; l < 4; ++l) {
                const double v = arguments[j + l];
                lanes[l] = std::fabs(v) <= tanSeriesLimit ? tanSeries(v) : std::tan(v);
            }
            designLast(j, quad::load(lanes));
        }
    } else {
        for (j = 0; j < n; j += 4)
            designLast(j, tanSeries(quad::load(arguments + j)));
    }
    designs.g[0] = designs.g[1];
    const Quad last = quad::splat(designs.g[n]);
    quad::store(designs.g + n + 1, last);
    quad::store(designs.g + n + 5, last);
    // Sections 1 and 2 for two steps at a time: [g(t), g(t − 1), g(t + 1), g(t)].
    const Quad damping12 = quad::make(Double2{damping[0], damping[1]}, Double2{damping[0], damping[1]});
#pragma GCC unroll 2
    for (int t = 0; t <= n; t += 2)
        designSection(pick<1, 0, 2, 1>(designs.g + t), damping12, designs.twiceA1 + 2 * t, designs.a2 + 2 * t,
                      designs.gPlusK + 2 * t);
}

/// The outputs of samples from .. from + n − 1 of the run from their filtered values (`filtered`,
/// 2n: left and right of each sample side by side): x + (y − x)·weight, finite, limited to
/// ±FLT_MAX, as floats.
template <bool weighted, bool stereo>
inline void writeOutputs(const RumbleHighPassRun& run, const double* filtered, int from, int n) noexcept
{
    float* const outputLeft = run.outputLeft;
    float* const outputRight = run.outputRight;
    int j = 0;
#if defined(__AVX2__)
    // Four samples at a time, two to a register.
    const Quad highest = quad::splat(static_cast<double>(FLT_MAX));
    const Quad lowest = quad::splat(-static_cast<double>(FLT_MAX));
    for (; j + 4 <= n; j += 4) {
        __m128 f[2];
        for (int h = 0; h < 2; ++h) {
            const int k = from + j + 2 * h;
            const Quad x = quad::load(run.widened + 2 * k);
            const Quad y = quad::load(filtered + 2 * (j + 2 * h));
            Quad v;
            if constexpr (weighted)
                v = x + (y - x) * _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(run.weights + k)), 0x50);
            else
                v = x + (y - x);
            v = _mm256_min_pd(highest, _mm256_max_pd(lowest, ops::finiteOrZero(v)));
            f[h] = _mm256_cvtpd_ps(v); // left, right, left, right
        }
        const __m128 left = _mm_shuffle_ps(f[0], f[1], _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(f[0], f[1], _MM_SHUFFLE(3, 1, 3, 1));
        if (stereo || outputLeft)
            _mm_storeu_ps(outputLeft + from + j, left);
        if (stereo || outputRight)
            _mm_storeu_ps(outputRight + from + j, right);
    }
#endif
    for (; j < n; ++j) {
        const int k = from + j;
        const Double2 x = ops::load<Double2>(run.widened + 2 * k);
        const Double2 y = ops::load<Double2>(filtered + 2 * j);
        // x + (y − x)·1 is x + (y − x) exactly.
        Double2 v;
        if constexpr (weighted)
            v = x + (y - x) * loadDuplicated(run.weights + k);
        else
            v = x + (y - x);
        // Finite, limited to ±FLT_MAX (on a finite value max and min choose as those comparisons
        // do), as floats.
        v = ops::finiteOrZero(v);
        v = __builtin_ia32_minpd(Double2{} + static_cast<double>(FLT_MAX),
                                 __builtin_ia32_maxpd(Double2{} - static_cast<double>(FLT_MAX), v));
        const ops::Float4 f = __builtin_ia32_cvtpd2ps(v);
        if (stereo || outputLeft)
            outputLeft[k] = f[0];
        if (stereo || outputRight)
            outputRight[k] = f[1];
    }
}

template <bool weighted, bool stereo>
inline void highPass(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept
{
    Double2 halfS1[3], s2[3];
    for (int s = 0; s < 3; ++s) {
        halfS1[s] = ops::load<Double2>(state.halfS1[s]);
        s2[s] = ops::load<Double2>(state.s2[s]);
    }
    StretchDesigns designs;
    // The filtered samples of a stretch, written out once it is done.
    alignas(32) double filtered[2 * stretchMost];
    int stretchFrom = 0;
    const auto input = [&run](int k) noexcept { return ops::load<Double2>(run.widened + 2 * k); };
    const auto emit = [&](int k, Double2 y) noexcept { ops::store(filtered + 2 * (k - stretchFrom), y); };
    // Section s (0..2) alone at sample j of the stretch.
    const auto section = [&](int s, int j, Double2 x) noexcept {
        const Double2 g = loadDuplicated(designs.g + 1 + j);
        if (s == 2)
            return highPassSection(x, loadDuplicated(designs.twiceA1Last + j), loadDuplicated(designs.a2Last + j), g,
                                   loadDuplicated(designs.gPlusKLast + j), halfS1[2], s2[2]);
        const int at = s == 0 ? 2 * j : 2 * j + 3;
        return highPassSection(x, loadDuplicated(designs.twiceA1 + at), loadDuplicated(designs.a2 + at), g,
                               loadDuplicated(designs.gPlusK + at), halfS1[s], s2[s]);
    };
    int phase = state.flushPhase;
    double glideHz = run.cutoffsHz ? 0.0 : *run.glideHz;
    // In stretches that end at the next flush of the states or at the run's end: first the
    // stretch's designs, then the filter, which leaves every section at the stretch's end.
    for (int i = 0; i < run.count;) {
        const int toFlush = i + stretchMost - phase;
        const int end = run.count < toFlush ? run.count : toFlush;
        const int n = end - i;
        stretchFrom = i;
        designStretch(run.cutoffsHz ? run.cutoffsHz + i : nullptr, glideHz, run, n, designs);
        if (n < 3) {
            for (int j = 0; j < n; ++j)
                emit(i + j, section(2, j, section(1, j, section(0, j, input(i + j)))));
        } else {
            // Step t runs section 1 at sample t and section 2 at t − 1 as one four-lane step, and
            // section 3 at t − 2: first section 1 alone, then the first two.
            const Double2 first = section(0, 0, input(i));
            Quad paired = quad::make(halfS1[0], halfS1[1]), pairedS2 = quad::make(s2[0], s2[1]);
            const auto pairedStep = [&](int t, Double2 x, Double2 fromFirst) noexcept {
                return highPassSection(quad::make(x, fromFirst), pick<0, 0, 1, 1>(designs.twiceA1 + 2 * t),
                                       pick<0, 0, 1, 1>(designs.a2 + 2 * t), pick<1, 1, 0, 0>(designs.g + t),
                                       pick<0, 0, 1, 1>(designs.gPlusK + 2 * t), paired, pairedS2);
            };
            Quad y = pairedStep(1, input(i + 1), first);
#pragma GCC unroll 2
            for (int t = 2; t < n; ++t) {
                const Double2 toLast = quad::high(y);
                y = pairedStep(t, input(i + t), quad::low(y));
                emit(i + t - 2, section(2, t - 2, toLast));
            }
            // Then sections 2 and 3 finish the stretch.
            halfS1[0] = quad::low(paired);
            halfS1[1] = quad::high(paired);
            s2[0] = quad::low(pairedS2);
            s2[1] = quad::high(pairedS2);
            const Double2 second = section(1, n - 1, quad::low(y));
            emit(end - 2, section(2, n - 2, quad::high(y)));
            emit(end - 1, section(2, n - 1, second));
        }
        writeOutputs<weighted, stereo>(run, filtered, i, n);
        phase += n;
        i = end;
        if (phase == stretchMost) {
            phase = 0;
            for (int s = 0; s < 3; ++s) {
                halfS1[s] = flushBelow(halfS1[s], 0.5e-25);
                s2[s] = flushBelow(s2[s], 1e-25);
            }
        }
    }
    state.flushPhase = phase;
    for (int s = 0; s < 3; ++s) {
        ops::store(state.halfS1[s], halfS1[s]);
        ops::store(state.s2[s], s2[s]);
    }
    if (!run.cutoffsHz)
        *run.glideHz = glideHz;
}

inline void highPass(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept
{
    const bool stereo = run.outputLeft && run.outputRight;
    if (run.weights)
        stereo ? highPass<true, true>(state, run) : highPass<true, false>(state, run);
    else
        stereo ? highPass<false, true>(state, run) : highPass<false, false>(state, run);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::svfbank

#pragma GCC diagnostic pop
