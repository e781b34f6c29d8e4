#pragma once
// The attenuator kernels as templates on the vector type V (two or four doubles).

#include "dsp/simd/attenuator_kernels.h"

#include <cstddef>

#include <immintrin.h>

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

namespace zel::dsp::simd::attenuator {
inline namespace VEXLO_SIMD_ISA {

using fastmath::Double2;
using fastmath::Double4;
using ops::Float4;

/// Doubles per vector of type V.
template <class V>
inline constexpr int lanesOf = static_cast<int>(sizeof(V) / sizeof(double));

using ops::load;
using ops::store;

/// std::clamp of each lane against the bounds lo = −limit, hi = limit:
/// x < lo ? lo : (hi < x ? hi : x).
template <class V>
inline V clampLanes(V x, V lo, V hi) noexcept
{
    x = x < lo ? lo : x;
    return hi < x ? hi : x;
}

/// lanesOf<V> floats from memory, widened to double.
template <class V>
inline V widened(const float* p) noexcept
{
    if constexpr (lanesOf<V> == 4) {
#if defined(__AVX__)
        return fastmath::bitsAs<V>(_mm256_cvtps_pd(_mm_loadu_ps(p)));
#else
        return __builtin_convertvector(load<Float4>(p), V);
#endif
    } else {
        return fastmath::bitsAs<V>(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)))));
    }
}

/// The lanes of v rounded to float, stored at p.
template <class V>
inline void storeNarrowed(float* p, V v) noexcept
{
    if constexpr (lanesOf<V> == 4) {
#if defined(__AVX__)
        _mm_storeu_ps(p, _mm256_cvtpd_ps(fastmath::bitsAs<__m256d>(v)));
#else
        store(p, __builtin_convertvector(v, Float4));
#endif
    } else {
        _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(fastmath::bitsAs<__m128d>(v))));
    }
}

// Scalar helpers written out here rather than taken from the standard library: a library template
// instantiated in this file would be shared with the baseline build by the linker.
inline double clampScalar(double x, double limit) noexcept { return x < -limit ? -limit : (limit < x ? limit : x); }

/// The indices 0..Q − 1 of a Q-point transform with their log2(Q) bits reversed.
template <std::size_t Q>
struct Reversed {
    std::size_t of[Q] = {};
    constexpr Reversed() noexcept
    {
        for (std::size_t m = 0; m < Q; ++m) {
            std::size_t r = 0;
            for (std::size_t bit = 1, v = m; bit < Q; bit *= 2, v /= 2)
                r = 2 * r + (v & 1);
            of[m] = r;
        }
    }
};

/// (xr + i·xi)·e^{2πi·e/Q} as (real, imaginary), with the table's cos and sin at e. The turns by
/// i, (1 + i)/√2 and (−1 + i)/√2 are written out: i exactly, the diagonals with one multiplier for
/// both parts (the table's sin at 3Q/8, which is cos at Q/8 within rounding).
template <class V, std::size_t Q>
inline void turned(V xr, V xi, std::size_t e, const double* twiddleReal, const double* twiddleImag, V& outReal,
                   V& outImag) noexcept
{
    if (e == Q / 4) {
        outReal = -xi;
        outImag = xr;
    } else if (e == Q / 8) {
        const double c = twiddleReal[Q / 8];
        outReal = (xr - xi) * c;
        outImag = (xr + xi) * c;
    } else if (e == 3 * Q / 8) {
        const double c = twiddleImag[3 * Q / 8];
        outReal = -((xr + xi) * c);
        outImag = (xr - xi) * c;
    } else {
        const double wr = twiddleReal[e];
        const double wi = twiddleImag[e];
        outReal = xr * wr - xi * wi;
        outImag = xr * wi + xi * wr;
    }
}

/// In place, the M-point inverse transform y[s] = Σ x[m]·e^{2πi·m·s/M} of re + i·im in bit-reversed
/// order (radix-2 decimation in time), natural order out. `twiddle` holds e^{2πi·j/Q} at j.
template <class V, std::size_t M, std::size_t Q>
inline void inverseInPlace(V* re, V* im, const double* twiddleReal, const double* twiddleImag) noexcept
{
#pragma GCC unroll 64
    for (std::size_t i = 0; i < M; i += 2) {
        const V ur = re[i], ui = im[i];
        const V vr = re[i + 1], vi = im[i + 1];
        re[i] = ur + vr;
        im[i] = ui + vi;
        re[i + 1] = ur - vr;
        im[i + 1] = ui - vi;
    }
#pragma GCC unroll 8
    for (std::size_t len = 4; len <= M; len *= 2) {
        const std::size_t half = len / 2;
        const std::size_t stride = Q / len;
#pragma GCC unroll 32
        for (std::size_t start = 0; start < M; start += len) {
            {
                const V ur = re[start], ui = im[start];
                const V vr = re[start + half], vi = im[start + half];
                re[start] = ur + vr;
                im[start] = ui + vi;
                re[start + half] = ur - vr;
                im[start + half] = ui - vi;
            }
#pragma GCC unroll 32
            for (std::size_t j = 1; j < half; ++j) {
                const V ur = re[start + j], ui = im[start + j];
                V vr, vi;
                turned<V, Q>(re[start + j + half], im[start + j + half], j * stride, twiddleReal, twiddleImag, vr, vi);
                re[start + j] = ur + vr;
                im[start + j] = ui + vi;
                re[start + j + half] = ur - vr;
                im[start + j + half] = ui - vi;
            }
        }
    }
}

/// x[a] ± x[c] of the turned bins, read by slot(m, re, im), where a slot past the bins (B of them
/// a side, fixed: B > 0) is zero and left out: x[a] alone, or ±x[c] alone.
template <class V, std::size_t Q, std::size_t B, class Slot>
inline void sumAndDifference(const Slot& slot, std::size_t a, std::size_t c, V& sumR, V& sumI, V& difR,
                             V& difI) noexcept
{
    const auto empty = [](std::size_t m) { return B != 0 && m >= B && m <= Q - B; };
    if (empty(a) && empty(c)) {
        sumR = sumI = difR = difI = V{};
        return;
    }
    V ar{}, ai{}, cr{}, ci{};
    if (!empty(a))
        slot(a, ar, ai);
    if (!empty(c))
        slot(c, cr, ci);
    if (empty(c)) {
        sumR = difR = ar;
        sumI = difI = ai;
    } else if (empty(a)) {
        sumR = cr;
        sumI = ci;
        difR = -cr;
        difI = -ci;
    } else {
        sumR = ar + cr;
        sumI = ai + ci;
        difR = ar - cr;
        difI = ai - ci;
    }
}

/// The low-band inverse with Q = 4·M points over s, for lanesOf<V> columns r at a time (see
/// LowBandInverse). With m = m1 + M·m2 and s = 4·s1 + s2 the Q-point transform is M radix-4
/// butterflies over m2, each output s2 turned by e^{2πi·m1·s2/Q}, then for each s2 an M-point
/// transform over m1 that gives the outputs 4·s1 + s2. P (columns) and B (bins a side) are fixed
/// at compile time for the common frame sizes, so that every load and store has a constant
/// offset; 0 where they are read from the tables.
template <class V, std::size_t Q, std::size_t P, std::size_t B>
inline void lowBandInverse(const LowBandInverse& t, const std::complex<double>* bins, double* real,
                           double* imag) noexcept
{
    constexpr auto lanes = static_cast<std::size_t>(lanesOf<V>);
    constexpr std::size_t M = Q / 4;
    static constexpr Reversed<M> slot{};
    const std::size_t binCount = B != 0 ? B : static_cast<std::size_t>(t.binCount);
    const std::size_t columns = P != 0 ? P : static_cast<std::size_t>(t.columns);
    const double* twr = t.twiddleReal;
    const double* twi = t.twiddleImag;
    // The bins scaled by 1/N (a power of two: exact), 2·binCount − 1 ≤ Q of them.
    double scaled[2 * Q];
    const auto* b = reinterpret_cast<const double*>(bins);
    for (std::size_t i = 0; i < 2 * (2 * binCount - 1); ++i)
        scaled[i] = b[i] * t.scale;
    V xr[Q], xi[Q]; // the turned bins in natural order, zero between (without a fixed bin count)
    V zr[Q], zi[Q]; // after the radix-4 pass: s2·M + (m1 bit-reversed)
    for (std::size_t r = 0; r < columns; r += lanes) {
        // Slot m holds bin m (m < B) or bin m − Q, turned: bins k and −k share their turn
        // e^{±2πi·k·r/N} = c ± i·s. With the bin count fixed the radix-4 pass turns each bin where
        // it reads it and leaves the empty slots out; else the slots are filled first, zeros between.
        const auto turnedSlot = [&](std::size_t m, V& re, V& im) {
            if (m < binCount) {
                const std::size_t at = m * columns + r;
                const V c = load<V>(t.turnReal + at);
                const V s = load<V>(t.turnImag + at);
                const double ap = scaled[2 * m];
                const double bp = scaled[2 * m + 1];
                re = ap * c - bp * s;
                im = ap * s + bp * c;
            } else {
                const std::size_t k = Q - m;
                const std::size_t at = k * columns + r;
                const V c = load<V>(t.turnReal + at);
                const V s = load<V>(t.turnImag + at);
                const double an = scaled[2 * (binCount - 1 + k)];
                const double bn = scaled[2 * (binCount - 1 + k) + 1];
                re = an * c + bn * s;
                im = bn * c - an * s;
            }
        };
        const auto storedSlot = [&](std::size_t m, V& re, V& im) {
            re = xr[m];
            im = xi[m];
        };
        if constexpr (B == 0) {
            for (std::size_t m = 0; m < binCount; ++m)
                turnedSlot(m, xr[m], xi[m]);
            for (std::size_t m = Q - binCount + 1; m < Q; ++m)
                turnedSlot(m, xr[m], xi[m]);
            for (std::size_t m = binCount; m <= Q - binCount; ++m) {
                xr[m] = V{};
                xi[m] = V{};
            }
        }
#pragma GCC unroll 16
        for (std::size_t m1 = 0; m1 < M; ++m1) {
            // y_s2 = Σ_m2 x[m1 + M·m2]·i^{m2·s2}.
            V sumACr, sumACi, difACr, difACi, sumBDr, sumBDi, difBDr, difBDi;
            if constexpr (B == 0) {
                sumAndDifference<V, Q, B>(storedSlot, m1, m1 + 2 * M, sumACr, sumACi, difACr, difACi);
                sumAndDifference<V, Q, B>(storedSlot, m1 + M, m1 + 3 * M, sumBDr, sumBDi, difBDr, difBDi);
            } else {
                sumAndDifference<V, Q, B>(turnedSlot, m1, m1 + 2 * M, sumACr, sumACi, difACr, difACi);
                sumAndDifference<V, Q, B>(turnedSlot, m1 + M, m1 + 3 * M, sumBDr, sumBDi, difBDr, difBDi);
            }
            const std::size_t to = slot.of[m1];
            zr[to] = sumACr + sumBDr;
            zi[to] = sumACi + sumBDi;
            // s2 = 1: a + i·b − c − i·d; s2 = 2: a − b + c − d; s2 = 3: a − i·b − c + i·d.
            const V y1r = difACr - difBDi, y1i = difACi + difBDr;
            const V y2r = sumACr - sumBDr, y2i = sumACi - sumBDi;
            const V y3r = difACr + difBDi, y3i = difACi - difBDr;
            if (m1 == 0) {
                zr[M + to] = y1r;
                zi[M + to] = y1i;
                zr[2 * M + to] = y2r;
                zi[2 * M + to] = y2i;
                zr[3 * M + to] = y3r;
                zi[3 * M + to] = y3i;
            } else {
                turned<V, Q>(y1r, y1i, m1, twr, twi, zr[M + to], zi[M + to]);
                turned<V, Q>(y2r, y2i, 2 * m1, twr, twi, zr[2 * M + to], zi[2 * M + to]);
                turned<V, Q>(y3r, y3i, 3 * m1, twr, twi, zr[3 * M + to], zi[3 * M + to]);
            }
        }
#pragma GCC unroll 4
        for (std::size_t s2 = 0; s2 < 4; ++s2) {
            // On a copy of M vectors each, which the compiler can keep in registers.
            V ur[M], ui[M];
#pragma GCC unroll 16
            for (std::size_t m = 0; m < M; ++m) {
                ur[m] = zr[s2 * M + m];
                ui[m] = zi[s2 * M + m];
            }
            inverseInPlace<V, M, Q>(ur, ui, twr, twi);
#pragma GCC unroll 16
            for (std::size_t s1 = 0; s1 < M; ++s1) {
                const std::size_t at = r + (4 * s1 + s2) * columns;
                store(real + at, ur[s1]);
                store(imag + at, ui[s1]);
            }
        }
    }
}

template <class V>
inline void lowBandInverse(const LowBandInverse& t, const std::complex<double>* bins, double* real,
                           double* imag) noexcept
{
    // 2048 points at 44.1 and 48 kHz, 4096 at 88.2 and 96 kHz; 14 bins a side at 44.1 and
    // 88.2 kHz, 13 at 48 and 96 kHz.
    if (t.points == 32 && t.columns == 64 && t.binCount == 13)
        lowBandInverse<V, 32, 64, 13>(t, bins, real, imag);
    else if (t.points == 32 && t.columns == 64 && t.binCount == 14)
        lowBandInverse<V, 32, 64, 14>(t, bins, real, imag);
    else if (t.points == 32 && t.columns == 128 && t.binCount == 13)
        lowBandInverse<V, 32, 128, 13>(t, bins, real, imag);
    else if (t.points == 32 && t.columns == 128 && t.binCount == 14)
        lowBandInverse<V, 32, 128, 14>(t, bins, real, imag);
    else if (t.points == 32)
        lowBandInverse<V, 32, 0, 0>(t, bins, real, imag);
    else
        lowBandInverse<V, 64, 0, 0>(t, bins, real, imag);
}

/// overlapAddRemoved with the channels that get a removal fixed.
template <class V, bool left, bool right>
inline void overlapAddRemovedOf(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                                const double* products, double share, int count, double* removalLeft,
                                double* removalRight, double* gains, double* weights) noexcept
{
    constexpr int lanes = lanesOf<V>;
    int j = 0;
    for (; j + lanes <= count; j += lanes) {
        const V ws = load<V>(scaledSynthesis + j);
        const V p = load<V>(products + j);
        if constexpr (left)
            store(removalLeft + j, load<V>(removalLeft + j) + load<V>(lowLeft + j) * ws);
        if constexpr (right)
            store(removalRight + j, load<V>(removalRight + j) + load<V>(lowRight + j) * ws);
        store(gains + j, load<V>(gains + j) + share * p);
        store(weights + j, load<V>(weights + j) + p);
    }
    for (; j < count; ++j) {
        if constexpr (left)
            removalLeft[j] += lowLeft[j] * scaledSynthesis[j];
        if constexpr (right)
            removalRight[j] += lowRight[j] * scaledSynthesis[j];
        gains[j] += share * products[j];
        weights[j] += products[j];
    }
}

template <class V>
inline void overlapAddRemoved(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                              const double* products, double share, int count, double* removalLeft,
                              double* removalRight, double* gains, double* weights) noexcept
{
    if (removalLeft != nullptr && removalRight != nullptr)
        overlapAddRemovedOf<V, true, true>(lowLeft, lowRight, scaledSynthesis, products, share, count, removalLeft,
                                           removalRight, gains, weights);
    else if (removalLeft != nullptr)
        overlapAddRemovedOf<V, true, false>(lowLeft, lowRight, scaledSynthesis, products, share, count, removalLeft,
                                            removalRight, gains, weights);
    else if (removalRight != nullptr)
        overlapAddRemovedOf<V, false, true>(lowLeft, lowRight, scaledSynthesis, products, share, count, removalLeft,
                                            removalRight, gains, weights);
    else
        overlapAddRemovedOf<V, false, false>(lowLeft, lowRight, scaledSynthesis, products, share, count, removalLeft,
                                             removalRight, gains, weights);
}

template <class V, bool clearAlso, bool clearGains>
inline void readRemovedOf(const float* stored, double limit, double* gains, double* removal, float* out, int count,
                          double* alsoClear) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const V hi = ops::splat<V>(limit);
    const V lo = ops::splat<V>(-limit);
    int j = 0;
    for (; j + lanes <= count; j += lanes) {
        const V x = clampLanes(widened<V>(stored + j), lo, hi);
        storeNarrowed(out + j, x - (x * load<V>(gains + j) + load<V>(removal + j)));
        store(removal + j, V{});
        if constexpr (clearAlso)
            store(alsoClear + j, V{});
        if constexpr (clearGains)
            store(gains + j, V{});
    }
    for (; j < count; ++j) {
        const double x = clampScalar(static_cast<double>(stored[j]), limit);
        out[j] = static_cast<float>(x - (x * gains[j] + removal[j]));
        removal[j] = 0.0;
        if constexpr (clearAlso)
            alsoClear[j] = 0.0;
        if constexpr (clearGains)
            gains[j] = 0.0;
    }
}

template <class V>
inline void readRemoved(const float* stored, double limit, double* gains, bool clearGains, double* removal, float* out,
                        int count, double* alsoClear) noexcept
{
    if (alsoClear != nullptr && clearGains)
        readRemovedOf<V, true, true>(stored, limit, gains, removal, out, count, alsoClear);
    else if (alsoClear != nullptr)
        readRemovedOf<V, true, false>(stored, limit, gains, removal, out, count, alsoClear);
    else if (clearGains)
        readRemovedOf<V, false, true>(stored, limit, gains, removal, out, count, alsoClear);
    else
        readRemovedOf<V, false, false>(stored, limit, gains, removal, out, count, alsoClear);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::attenuator
