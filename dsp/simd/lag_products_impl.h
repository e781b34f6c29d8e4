/*
 * Computes sums of products of a signal with delayed copies of itself, many lags at once, and the
 * energy of a stereo pair. The lag templates give each vector lane its own lag and step all lanes
 * through the samples together, so a lane adds its terms in the order a scalar loop would. Lanes
 * are then copied to plain doubles, and scalar loops finish the terms or lags that don't fill a
 * pass. Nothing is kept between calls; results go to the caller's arrays or the return value.
 */
#pragma once
// The lag sums as templates on the vector type V and the number of vectors per pass.

#include "dsp/simd/lag_products.h"

#include <cstddef>
#include <cstring>

#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace zel::dsp::simd::lags {
inline namespace VEXLO_SIMD_ISA {

using fastmath::Double2;
using fastmath::Double4;
using ops::load;

/// [*p, *p, …]: one broadcasting load where the instruction set has it.
template <class V>
inline V broadcast(const double* p) noexcept
{
#if defined(__AVX__)
    if constexpr (sizeof(V) == 32)
        return _mm256_broadcast_sd(p);
    else
        return _mm_loaddup_pd(p);
#else
    // Fills exactly two lanes, so a build without AVX can use this only with a two-lane V.
    return V{*p, *p};
#endif
}

// Needs n to be at least highLag, so that shared doesn't go negative in the last full pass.
template <class V, std::size_t vectors>
inline void lagDots(const double* d, int n, int lowLag, int highLag, double* dots) noexcept
{
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    constexpr std::size_t count = lanes * vectors;
    constexpr int perPass = static_cast<int>(count);
    int lag = lowLag;
    for (; lag + perPass - 1 <= highLag; lag += perPass) {
        V s[vectors] = {};
        // With n = 100, lag = 0 and 16 lags per pass, shared is 85: lag 15 is then complete, while
        // lag 0 still lacks i = 85..99.
        const int shared = n - (lag + perPass - 1); // every lag of the pass has a term for i < shared
        for (int i = 0; i < shared; ++i) {
            const V a = V{} + d[i];
            const double* b = d + i + lag;
            for (std::size_t v = 0; v < vectors; ++v)
                s[v] += a * load<V>(b + v * lanes);
        }
        double sum[count];
        std::memcpy(sum, s, sizeof sum);
        for (int j = 0; j < perPass; ++j) {
            // Continuing from the lane's own sum, rather than adding up the tail apart, keeps the
            // additions in ascending i and so the rounding of the scalar loop.
            double& total = sum[static_cast<std::size_t>(j)];
            for (int i = shared; i + lag + j < n; ++i)
                total += d[i] * d[i + lag + j];
            dots[lag + j] = total;
        }
    }
    for (; lag <= highLag; ++lag) {
        double sum = 0.0;
        for (int i = 0; i + lag < n; ++i)
            sum += d[i] * d[i + lag];
        dots[lag] = sum;
    }
}

template <class V, std::size_t vectors>
inline void stereoLagDots(const double* l, const double* r, int n, int lowLag, int highLag, double* crosses) noexcept
{
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    constexpr std::size_t count = lanes * vectors;
    constexpr int perPass = static_cast<int>(count);
    int lag = lowLag;
    // A last pass with fewer lags than a full one still runs in vectors (while the data holds all
    // its lags); the lags beyond highLag are left unwritten.
    for (; lag <= highLag && lag + perPass - 1 < n; lag += perPass) {
        V s[vectors] = {};
        // At least 1, because the loop condition keeps lag + perPass - 1 below n.
        const int shared = n - (lag + perPass - 1);
#pragma GCC unroll 4
        for (int i = 0; i < shared; ++i) {
            const V a = broadcast<V>(l + i);
            const V b = broadcast<V>(r + i);
            for (std::size_t v = 0; v < vectors; ++v)
                s[v] += a * load<V>(l + i + lag + v * lanes) + b * load<V>(r + i + lag + v * lanes);
        }
        double sum[count];
        std::memcpy(sum, s, sizeof sum);
        // For lags 0..9 at eight per pass, the second pass starts at lag 8 and stores two results,
        // crosses[8] and crosses[9].
        const int passLags = highLag - lag + 1 < perPass ? highLag - lag + 1 : perPass;
        for (int j = 0; j < passLags; ++j) {
            double& total = sum[static_cast<std::size_t>(j)];
            for (int i = shared; i + lag + j < n; ++i)
                total += l[i] * l[i + lag + j] + r[i] * r[i + lag + j];
            crosses[lag + j] = total;
        }
    }
    // Reached by lags too close to n for a full-width pass; a lag of n or more has no terms and
    // gets 0.0.
    for (; lag <= highLag; ++lag) {
        double sum = 0.0;
        for (int i = 0; i + lag < n; ++i)
            sum += l[i] * l[i + lag] + r[i] * r[i + lag];
        crosses[lag] = sum;
    }
}

/// See StereoEnergy; V holds four lanes (Double4) or two (Double2, two of them side by side).
template <class V>
inline double stereoEnergy(const double* l, const double* r, int from, int to) noexcept
{
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    // One Double4 or two Double2, so there are four running sums either way.
    constexpr std::size_t vectors = 4 / lanes;
    V s[vectors] = {};
    int i = from;
    for (; i + 4 <= to; i += 4)
        for (std::size_t v = 0; v < vectors; ++v) {
            const V a = load<V>(l + i + v * lanes);
            const V b = load<V>(r + i + v * lanes);
            s[v] += a * a + b * b;
        }
    double sum[4];
    std::memcpy(sum, s, sizeof sum);
    // The fixed pairing makes the rounding independent of the vector width. For from = 0 and to =
    // 10, the lanes cover 0..7 and the loop below adds 8 and 9.
    double total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; i < to; ++i)
        total += l[i] * l[i] + r[i] * r[i];
    return total;
}

template <class V, std::size_t vectors>
inline void steppedLagSums(const double* h, int window, int firstLag, int lastLag, double* energies,
                           double* crosses) noexcept
{
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    constexpr std::size_t count = lanes * vectors;
    constexpr int perPass = static_cast<int>(count);
    // h split by parity: for one j the lags lag, lag + 2, … read neighbouring entries of one half.
    constexpr int most = 512;
    double halves[2][most / 2 + count];
    const int length = window + lastLag;
    // Beyond 512 values the halves can't hold h, and the call returns with energies and crosses
    // untouched.
    if (length > most)
        return;
    for (int i = 0; i < length; ++i)
        halves[i & 1][i >> 1] = h[i];
    // Lags 10 to 17 give 7 / 2 + 1 = 4 entries: 10, 12, 14 and 16.
    const int lags = (lastLag - firstLag) / 2 + 1;
    int q = 0;
    for (; q + perPass <= lags; q += perPass) {
        const int lag = firstLag + 2 * q;
        V e[vectors] = {};
        V c[vectors] = {};
        for (int j = 0; j < window; ++j) {
            const int at = j + lag;
            // For at = 7 this points to halves[1][3], which is h[7]; the next entry is h[9], the
            // value for the lag two higher. The half alternates with each j.
            const double* older = &halves[at & 1][at >> 1];
            const V now = V{} + h[j];
            for (std::size_t v = 0; v < vectors; ++v) {
                const V o = load<V>(older + v * lanes);
                e[v] += o * o;
                c[v] += now * o;
            }
        }
        std::memcpy(energies + q, e, sizeof e);
        std::memcpy(crosses + q, c, sizeof c);
    }
    for (; q < lags; ++q) {
        const int lag = firstLag + 2 * q;
        double energy = 0.0, cross = 0.0;
        for (int j = 0; j < window; ++j) {
            const double older = h[j + lag];
            energy += older * older;
            cross += h[j] * older;
        }
        energies[q] = energy;
        crosses[q] = cross;
    }
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::lags
