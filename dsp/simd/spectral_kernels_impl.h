#pragma once
// The spectral kernels as templates on the vector type V (two or four doubles).

#include "dsp/simd/spectral_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

namespace zel::dsp::simd::spectral {
inline namespace VEXLO_SIMD_ISA {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));

template <class V>
inline constexpr int lanesOf = static_cast<int>(sizeof(V) / sizeof(double));

/// The float vector with as many lanes as V.
template <class V>
using FloatsOf = std::conditional_t<lanesOf<V> == 2, Float2, Float4>;

using ops::load;
using ops::store;

/// lanesOf<V> floats from `p`, widened to doubles with one conversion (GCC widens the generic
/// four-lane form in halves, one of them through the stack). Exact either way.
template <class V>
inline V widenedFloats(const float* p) noexcept
{
#if defined(__AVX__)
    if constexpr (lanesOf<V> == 4)
        return __builtin_bit_cast(V, _mm256_cvtps_pd(_mm_loadu_ps(p)));
    else
#endif
        return __builtin_convertvector(load<FloatsOf<V>>(p), V);
}

/// std::clamp of each lane (finite lanes).
template <class V>
inline V clampLanes(V x, double limit) noexcept
{
    const V hi = V{} + limit;
    const V lo = V{} - limit;
    x = x < lo ? lo : x;
    return hi < x ? hi : x;
}

// The scalar helpers are written out here rather than taken from the standard library: a library
// template instantiated in this file would be shared with the baseline build by the linker.

/// std::clamp(x, −limit, limit).
inline double clampScalar(double x, double limit) noexcept { return x < -limit ? -limit : (limit < x ? limit : x); }

/// Stores lanes of (a, b) as interleaved pairs a0 b0 a1 b1 …
template <class V>
inline void storeInterleaved(double* out, V a, V b) noexcept
{
    if constexpr (lanesOf<V> == 2) {
        store(out, __builtin_shufflevector(a, b, 0, 2));
        store(out + 2, __builtin_shufflevector(a, b, 1, 3));
    } else {
        store(out, __builtin_shufflevector(a, b, 0, 4, 1, 5));
        store(out + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    }
}

/// Real and imaginary parts of lanesOf<V> interleaved complex values.
template <class V>
inline void loadSplit(const double* in, V& re, V& im) noexcept
{
    if constexpr (lanesOf<V> == 2) {
        const Double2 a = load<Double2>(in);
        const Double2 b = load<Double2>(in + 2);
        re = __builtin_shufflevector(a, b, 0, 2);
        im = __builtin_shufflevector(a, b, 1, 3);
    } else {
        const Double4 a = load<Double4>(in);
        const Double4 b = load<Double4>(in + 4);
        re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
}

/// As loadSplit, lanes in reverse order: lane l holds the value at in[(lanes − 1 − l)·2].
template <class V>
inline void loadSplitReversed(const double* in, V& re, V& im) noexcept
{
    if constexpr (lanesOf<V> == 2) {
        const Double2 a = load<Double2>(in);
        const Double2 b = load<Double2>(in + 2);
        re = __builtin_shufflevector(a, b, 2, 0);
        im = __builtin_shufflevector(a, b, 3, 1);
    } else {
        const Double4 a = load<Double4>(in);
        const Double4 b = load<Double4>(in + 4);
        re = __builtin_shufflevector(a, b, 6, 4, 2, 0);
        im = __builtin_shufflevector(a, b, 7, 5, 3, 1);
    }
}

template <class V, bool limited>
inline void windowPairLimited(const float* left, const float* right, const double* window, int count, double limit,
                              std::complex<double>* out) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const auto widened = [&](const float* in) {
        const V x = widenedFloats<V>(in);
        if constexpr (limited)
            return clampLanes(x, limit);
        else
            return x;
    };
    auto* o = reinterpret_cast<double*>(out);
    int j = 0;
    for (; j + lanes <= count; j += lanes) {
        const V w = load<V>(window + j);
        const V l = widened(left + j) * w;
        const V r = right != nullptr ? widened(right + j) * w : V{};
        storeInterleaved(o + 2 * j, l, r);
    }
    const auto one = [&](float x) {
        if constexpr (limited)
            return clampScalar(static_cast<double>(x), limit);
        else
            return static_cast<double>(x);
    };
    for (; j < count; ++j) {
        const double w = window[j];
        const double l = one(left[j]) * w;
        const double r = right != nullptr ? one(right[j]) * w : 0.0;
        o[2 * j] = l;
        o[2 * j + 1] = r;
    }
}

template <class V>
inline void windowPair(const float* left, const float* right, const double* window, int count, double limit,
                       std::complex<double>* out) noexcept
{
    if (limit == __builtin_inf())
        windowPairLimited<V, false>(left, right, window, count, limit, out);
    else
        windowPairLimited<V, true>(left, right, window, count, limit, out);
}

/// max(|XL|², |XR|²) of one bin from Z[k] and Z[N − k]: |XL|² = ((zr + mr)² + (zi − mi)²)/4 and
/// |XR|² = ((zi + mi)² + (zr − mr)²)/4 (the quarter taken after the maximum, exactly).
template <class V>
inline V binPowerMax(V zr, V zi, V mr, V mi) noexcept
{
    const V sr = zr + mr;
    const V si = zi - mi;
    const V dr = zr - mr;
    const V di = zi + mi;
    const V left = sr * sr + si * si;
    const V right = di * di + dr * dr;
    return (left < right ? right : left) * 0.25;
}

template <class V>
inline void pairPowerMax(const std::complex<double>* packed, int frameSize, double* power) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const int half = frameSize / 2;
    const auto* z = reinterpret_cast<const double*>(packed);
    const auto scalarBin = [&](int k) {
        const int m = k == 0 ? 0 : frameSize - k;
        power[k] = binPowerMax(z[2 * k], z[2 * k + 1], z[2 * m], z[2 * m + 1]);
    };
    scalarBin(0);
    int k = 1;
    for (; k + lanes <= half; k += lanes) {
        V zr, zi, mr, mi;
        loadSplit(z + 2 * k, zr, zi);
        loadSplitReversed(z + 2 * (frameSize - k - lanes + 1), mr, mi);
        store(power + k, binPowerMax(zr, zi, mr, mi));
    }
    for (; k <= half; ++k)
        scalarBin(k);
}

/// Lanes in reverse order.
template <class V>
inline V reversed(V v) noexcept
{
    if constexpr (lanesOf<V> == 2)
        return __builtin_shufflevector(v, v, 1, 0);
    else
        return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

template <class V>
inline void pairPowerMaxSplit(const double* re, const double* im, int frameSize, double* power) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const int half = frameSize / 2;
    const auto scalarBin = [&](int k) {
        const int m = k == 0 ? 0 : frameSize - k;
        power[k] = binPowerMax(re[k], im[k], re[m], im[m]);
    };
    scalarBin(0);
    int k = 1;
    for (; k + lanes <= half; k += lanes) {
        const int mirror = frameSize - k - lanes + 1;
        store(power + k, binPowerMax(load<V>(re + k), load<V>(im + k), reversed(load<V>(re + mirror)),
                                     reversed(load<V>(im + mirror))));
    }
    for (; k <= half; ++k)
        scalarBin(k);
}

/// (|XL|², |XR|²) of bins from Z[k] and Z[N − k] (as binPowerMax, both kept).
template <class V>
inline void binPowers(V zr, V zi, V mr, V mi, V& left, V& right) noexcept
{
    const V sr = zr + mr;
    const V si = zi - mi;
    const V dr = zr - mr;
    const V di = zi + mi;
    left = (sr * sr + si * si) * 0.25;
    right = (di * di + dr * dr) * 0.25;
}

template <class V>
inline void pairPowers(std::complex<double>* packed, int frameSize) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const int half = frameSize / 2;
    auto* z = reinterpret_cast<double*>(packed);
    // Bin k reads bins k and N − k and writes bin k only: bins above N/2 are read, never written,
    // and a step's bins up to N/2 are read before they are written.
    const auto scalarBin = [&](int k) {
        const int m = k == 0 ? 0 : frameSize - k;
        double left, right;
        binPowers(z[2 * k], z[2 * k + 1], z[2 * m], z[2 * m + 1], left, right);
        z[2 * k] = left;
        z[2 * k + 1] = right;
    };
    scalarBin(0);
    int k = 1;
    for (; k + lanes <= half; k += lanes) {
        V zr, zi, mr, mi, left, right;
        loadSplit(z + 2 * k, zr, zi);
        loadSplitReversed(z + 2 * (frameSize - k - lanes + 1), mr, mi);
        binPowers(zr, zi, mr, mi, left, right);
        storeInterleaved(z + 2 * k, left, right);
    }
    for (; k <= half; ++k)
        scalarBin(k);
}

template <class V>
inline void scaledLogSum(const double* power, int count, double scale, double offset, double* logSum,
                         double* sum) noexcept
{
    // Blocks of 16 values v = scale·power + offset as four vectors of four lanes (a two-lane
    // path takes each as two halves): lane i's product v[i]·v[i + 4]·v[i + 8]·v[i + 12] has one
    // logarithm, and the four logarithms are added in lane order. With the values at most
    // about 1e64 and at least the offset (1e-18), a product of four stays in range. The plain sums
    // go into eight partials by index mod 8 (as SpectralKernels::sum).
    constexpr std::size_t lanes = static_cast<std::size_t>(lanesOf<V>);
    constexpr std::size_t perFour = 4 / lanes; // vectors per four values
    double logs = 0.0;
    V partial[8 / lanes] = {};
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        V product[perFour];
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t h = 0; h < perFour; ++h) {
                const V v = load<V>(power + k + 4 * j + h * lanes) * scale;
                partial[(j % 2) * perFour + h] += v;
                const V shifted = v + offset;
                product[h] = j == 0 ? shifted : product[h] * shifted;
            }
        }
        for (std::size_t h = 0; h < perFour; ++h) {
            const V l = fastmath::log(product[h]);
            for (std::size_t i = 0; i < lanes; ++i)
                logs += l[i];
        }
    }
    double s[8];
    for (std::size_t v = 0; v < 8 / lanes; ++v)
        for (std::size_t l = 0; l < lanes; ++l)
            s[v * lanes + l] = partial[v][l];
    for (std::size_t i = 0; k < count; ++k, ++i) {
        const double v = power[k] * scale;
        logs += fastmath::log(v + offset);
        s[i % 8] += v;
    }
    *logSum = logs;
    *sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

/// Bit l set where lane l of the comparison result is true.
template <class M>
inline unsigned laneBits(M m) noexcept
{
    if constexpr (sizeof(M) == 16)
        return static_cast<unsigned>(_mm_movemask_pd(fastmath::bitsAs<__m128d>(m)));
    else
        return static_cast<unsigned>(_mm256_movemask_pd(fastmath::bitsAs<__m256d>(m)));
}

template <class V>
inline bool extrema(const double* p, int count, std::uint64_t* maxima, std::uint64_t* minima, double* copy) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const int words = (count + 63) / 64;
    for (int w = 0; w < words; ++w) {
        maxima[w] = 0;
        minima[w] = 0;
    }
    unsigned ties = 0;
    const auto scalarBin = [&](int k) {
        const double c = p[k];
        if (c > p[k - 1] && c > p[k + 1])
            maxima[k >> 6] |= std::uint64_t{1} << (k & 63);
        if (c < p[k - 1] && c < p[k + 1])
            minima[k >> 6] |= std::uint64_t{1} << (k & 63);
        ties |= static_cast<unsigned>(c == p[k - 1]);
    };
    // Bins 1..3 one by one; from bin 4 on whole vectors, which then never straddle two words, and
    // the bits of a word are gathered in registers.
    const int head = count < 4 ? count : 4;
    for (int j = 0; j < head; ++j)
        copy[j] = p[j];
    int k = 1;
    for (; k < head && k < count - 1; ++k)
        scalarBin(k);
    while (k + lanes <= count - 1) {
        const int word = k >> 6;
        const int limit = 64 * (word + 1) < count - lanes ? 64 * (word + 1) : count - lanes;
        std::uint64_t above = 0;
        std::uint64_t below = 0;
        for (; k < limit; k += lanes) {
            const V left = load<V>(p + k - 1);
            const V centre = load<V>(p + k);
            const V right = load<V>(p + k + 1);
            store(copy + k, centre);
            above |= std::uint64_t{laneBits((centre > left) & (centre > right))} << (k & 63);
            below |= std::uint64_t{laneBits((centre < left) & (centre < right))} << (k & 63);
            ties |= laneBits(centre == left);
        }
        maxima[word] |= above;
        minima[word] |= below;
    }
    for (int j = k > head ? k : head; j < count; ++j)
        copy[j] = p[j];
    for (; k <= count - 2; ++k)
        scalarBin(k);
    // The pairs not compared yet: from bin k − 1 on (the last pair at least).
    for (int j = k > 1 ? k : 1; j < count; ++j)
        ties |= static_cast<unsigned>(p[j] == p[j - 1]);
    return ties != 0;
}

/// windowPair (limited) of left and right followed by overlapAdd of the result plus `addend`, in
/// one pass: the same values as the two kernels one after the other.
template <class V>
inline void overlapAddWindowed(const float* left, const float* right, double limit, const std::complex<double>* addend,
                               const double* analysis, const double* synthesis, double share, int count,
                               double* removalLeft, double* removalRight, double* weights) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const auto* ad = reinterpret_cast<const double*>(addend);
    int j = 0;
    for (; j + lanes <= count; j += lanes) {
        V addRe, addIm;
        loadSplit(ad + 2 * j, addRe, addIm);
        const V wa = load<V>(analysis + j);
        const V ws = load<V>(synthesis + j);
        if (removalLeft != nullptr) {
            const V re = clampLanes(widenedFloats<V>(left + j), limit) * wa + addRe;
            store(removalLeft + j, load<V>(removalLeft + j) + share * re * ws);
        }
        if (removalRight != nullptr) {
            const V im = clampLanes(widenedFloats<V>(right + j), limit) * wa + addIm;
            store(removalRight + j, load<V>(removalRight + j) + share * im * ws);
        }
        store(weights + j, load<V>(weights + j) + wa * ws);
    }
    for (; j < count; ++j) {
        const double wa = analysis[j];
        const double ws = synthesis[j];
        if (removalLeft != nullptr)
            removalLeft[j] += share * (clampScalar(static_cast<double>(left[j]), limit) * wa + ad[2 * j]) * ws;
        if (removalRight != nullptr)
            removalRight[j] += share * (clampScalar(static_cast<double>(right[j]), limit) * wa + ad[2 * j + 1]) * ws;
        weights[j] += wa * ws;
    }
}

template <class V>
inline void overlapAdd(const std::complex<double>* x, const std::complex<double>* addend, const double* analysis,
                       const double* synthesis, double share, int count, double* removalLeft, double* removalRight,
                       double* weights) noexcept
{
    constexpr int lanes = lanesOf<V>;
    const auto* xd = reinterpret_cast<const double*>(x);
    const auto* ad = reinterpret_cast<const double*>(addend);
    int j = 0;
    for (; j + lanes <= count; j += lanes) {
        V re, im;
        loadSplit(xd + 2 * j, re, im);
        if (ad != nullptr) {
            V addRe, addIm;
            loadSplit(ad + 2 * j, addRe, addIm);
            re = re + addRe;
            im = im + addIm;
        }
        const V ws = load<V>(synthesis + j);
        if (removalLeft != nullptr)
            store(removalLeft + j, load<V>(removalLeft + j) + share * re * ws);
        if (removalRight != nullptr)
            store(removalRight + j, load<V>(removalRight + j) + share * im * ws);
        store(weights + j, load<V>(weights + j) + load<V>(analysis + j) * ws);
    }
    for (; j < count; ++j) {
        const double ws = synthesis[j];
        const double re = ad != nullptr ? xd[2 * j] + ad[2 * j] : xd[2 * j];
        const double im = ad != nullptr ? xd[2 * j + 1] + ad[2 * j + 1] : xd[2 * j + 1];
        if (removalLeft != nullptr)
            removalLeft[j] += share * re * ws;
        if (removalRight != nullptr)
            removalRight[j] += share * im * ws;
        weights[j] += analysis[j] * ws;
    }
}

template <class V>
inline double sum(const double* values, int count) noexcept
{
    constexpr std::size_t lanes = static_cast<std::size_t>(lanesOf<V>);
    constexpr std::size_t vectors = 8 / lanes;
    V partial[vectors] = {};
    int k = 0;
    for (; k + 8 <= count; k += 8)
        for (std::size_t v = 0; v < vectors; ++v)
            partial[v] += load<V>(values + k + v * lanes);
    double s[8];
    for (std::size_t v = 0; v < vectors; ++v)
        for (std::size_t l = 0; l < lanes; ++l)
            s[v * lanes + l] = partial[v][l];
    for (std::size_t i = 0; k < count; ++k, ++i)
        s[i] += values[k];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

template <class V>
inline void rangeSums(const double* values, const int* edges, int bands, double* sums) noexcept
{
    for (int b = 0; b < bands; ++b)
        sums[b] = sum<V>(values + edges[b], edges[b + 1] - edges[b]);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::spectral
