#pragma once
// A faster FFT for the spectral stages: decimation in time on split real and imaginary work
// arrays, a first pass of radix 8 (N = 2^odd) or 4 (N = 2^even) that reads its input in order and
// stores it bit-reversed, then radix-4 passes (three complex products per four points), the last of which writes the
// interleaved complex result. Templates on the vector type; one file per instruction set includes
// this. Every lane runs the same operations in the same order, so the SSE2 and AVX2 builds give
// the same bits.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

namespace zel::dsp::simd::radix4 {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

/// The tables of one size, made by fft_radix4.cpp.
struct Tables {
    std::size_t size = 0;
    const std::uint32_t* reversed = nullptr;
    // Per radix-4 pass of quarter length h (h = 4 or 8, then ×4): w, w², w³ for j < h, as six
    // arrays of h one after another (w = exp(∓2πi·j/4h)); passes one after another.
    const double* twiddles = nullptr;
    double* workReal = nullptr;
    double* workImag = nullptr;
    // True when the input is a spectrum with X[N − k] = X[k] of which only bins 0..N/2 are read:
    // the first pass then reads the upper half mirrored.
    bool evenSpectrum = false;
};

/// A stereo frame of floats, each sample times its window value, as the transform input
/// left[j]·window[j] + i·right[j]·window[j] (the products in double).
struct WindowedPair {
    const float* left = nullptr;
    const float* right = nullptr;
    const double* window = nullptr;
};

inline namespace VEXLO_SIMD_ISA {

using ops::load;
using ops::store;

template <class T>
inline constexpr std::size_t lanesOf = sizeof(T) / sizeof(double);

template <class T>
inline double& lane(T& v, std::size_t i) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return v;
    else
        return reinterpret_cast<double*>(&v)[i];
}

/// A complex value per lane, as two vectors.
template <class T>
struct Cx {
    T r, i;
};

template <class T>
inline Cx<T> operator+(Cx<T> a, Cx<T> b) noexcept
{
    return {a.r + b.r, a.i + b.i};
}
template <class T>
inline Cx<T> operator-(Cx<T> a, Cx<T> b) noexcept
{
    return {a.r - b.r, a.i - b.i};
}
template <class T>
inline Cx<T> times(Cx<T> a, T wr, T wi) noexcept
{
    return {a.r * wr - a.i * wi, a.r * wi + a.i * wr};
}
/// a·(−i) for the forward transform, a·(+i) for the inverse: a swap and a sign, exact.
template <class T, bool inverse>
inline Cx<T> quarterTurn(Cx<T> a) noexcept
{
    if constexpr (inverse)
        return {-a.i, a.r};
    else
        return {a.i, -a.r};
}

/// Four points a0..a3 (positions j, j + h, j + 2h, j + 3h after the earlier stages) into the four
/// outputs of the next two stages: B = w²·a1, C = w·a2, D = w³·a3.
template <class T, bool inverse>
inline void butterfly4(Cx<T>& a0, Cx<T>& a1, Cx<T>& a2, Cx<T>& a3, Cx<T> b, Cx<T> c, Cx<T> d) noexcept
{
    const Cx<T> t0 = a0 + b;
    const Cx<T> t1 = a0 - b;
    const Cx<T> t2 = c + d;
    const Cx<T> t3 = quarterTurn<T, inverse>(c - d);
    a0 = t0 + t2;
    a2 = t0 - t2;
    a1 = t1 + t3;
    a3 = t1 - t3;
}

/// Writes four points per lane (lane l: group l) to `out`, group after group, `stride` apart:
/// a transpose of the four vectors.
/// With `swapMiddle`, lanes 1 and 2 go to each other's rows.
template <class T, bool swapMiddle = false>
inline void storeTransposed(double* out, std::size_t stride, T a, T b, T c, T d) noexcept
{
    const std::size_t row1 = swapMiddle ? 2 * stride : stride;
    const std::size_t row2 = swapMiddle ? stride : 2 * stride;
    if constexpr (std::is_same_v<T, double>) {
        out[0] = a;
        out[1] = b;
        out[2] = c;
        out[3] = d;
    } else if constexpr (lanesOf<T> == 2) {
        store(out, __builtin_shufflevector(a, b, 0, 2));
        store(out + 2, __builtin_shufflevector(c, d, 0, 2));
        store(out + stride, __builtin_shufflevector(a, b, 1, 3));
        store(out + stride + 2, __builtin_shufflevector(c, d, 1, 3));
    } else {
        const T t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        const T t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
        const T t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
        const T t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
        store(out, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
        store(out + row1, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
        store(out + row2, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
        store(out + 3 * stride, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    }
}

/// The first radix-2 stages (lengths 2 and 4, and 8 for eight points) on the points of one group
/// per lane, in registers. With `zeroTail` (eight points) the points read from the last three
/// eighths of the input, x[3], x[5] and x[7], are zero and not looked at: the sums and differences
/// with them are left out, which gives the same values (up to the sign of a zero result).
template <class T, bool inverse, std::size_t points, bool zeroTail = false>
inline void firstStages(Cx<T> (&x)[points]) noexcept
{
    const T c = T{} + 0.70710678118654752440; // cos(π/4)
    if constexpr (zeroTail) {
        static_assert(points == 8);
        const Cx<T> t0 = x[0] + x[1];
        const Cx<T> t1 = x[0] - x[1];
        const Cx<T> q2 = quarterTurn<T, inverse>(x[2]);
        x[0] = t0 + x[2];
        x[2] = t0 - x[2];
        x[1] = t1 + q2;
        x[3] = t1 - q2;
        const Cx<T> a = x[4];
        const Cx<T> q6 = quarterTurn<T, inverse>(x[6]);
        x[4] = a + x[6];
        x[6] = a - x[6];
        x[5] = a + q6;
        x[7] = a - q6;
    } else {
        // Length 2 and 4: each four points as one radix-4 group with w = 1.
        for (std::size_t g = 0; g < points; g += 4)
            butterfly4<T, inverse>(x[g], x[g + 1], x[g + 2], x[g + 3], x[g + 1], x[g + 2], x[g + 3]);
    }
    if constexpr (points == 8) {
        // Length 8: (k, k + 4) with w8^k, w8 = exp(∓iπ/4).
        Cx<T> u[4] = {x[4], x[5], quarterTurn<T, inverse>(x[6]), x[7]};
        const Cx<T> s5 = inverse ? Cx<T>{x[5].r - x[5].i, x[5].r + x[5].i} : Cx<T>{x[5].r + x[5].i, x[5].i - x[5].r};
        u[1] = {s5.r * c, s5.i * c};
        const Cx<T> s7 = inverse ? Cx<T>{-x[7].r - x[7].i, x[7].r - x[7].i} : Cx<T>{x[7].i - x[7].r, -x[7].r - x[7].i};
        u[3] = {s7.r * c, s7.i * c};
        for (std::size_t k = 0; k < 4; ++k) {
            const Cx<T> a = x[k];
            x[k] = a + u[k];
            x[k + 4] = a - u[k];
        }
    }
}

/// Neighbouring complex values as lanes: data[at + 0..lanes − 1] in the lane order the
/// deinterleave gives, which is (0, 2, 1, 3) for four lanes, the bit reversal of the lane number.
struct InterleavedInput {
    const std::complex<double>* data;

    /// Lane q of a load holds value at + order(q); true: order is the identity.
    static constexpr bool lanesInOrder = false;

    template <class T>
    Cx<T> load(std::size_t at) const noexcept
    {
        const double* p = reinterpret_cast<const double*>(data + at);
        if constexpr (std::is_same_v<T, double>) {
            return {p[0], p[1]};
        } else {
            const T a = ops::load<T>(p);
            const T b = ops::load<T>(p + lanesOf<T>);
            if constexpr (lanesOf<T> == 2)
                return {__builtin_shufflevector(a, b, 0, 2), __builtin_shufflevector(a, b, 1, 3)};
            else
                return {__builtin_shufflevector(a, b, 0, 4, 2, 6), __builtin_shufflevector(a, b, 1, 5, 3, 7)};
        }
    }
};

/// An even spectrum (X[N − k] = X[k]) of complex values, read from bins 0..N/2 only, as lanes in
/// the order of InterleavedInput: values from N/2 on are their mirror images, read as the
/// neighbouring values below N − at, lanes reversed.
struct EvenSpectrumInput {
    const std::complex<double>* data;
    std::size_t size;

    static constexpr bool lanesInOrder = false;

    template <class T>
    Cx<T> load(std::size_t at) const noexcept
    {
        const InterleavedInput direct{data};
        if constexpr (std::is_same_v<T, double>) {
            return direct.load<T>(at < size / 2 ? at : (size - at) & (size - 1));
        } else {
            if (at < size / 2)
                return direct.load<T>(at);
            // Lane l must hold value at + order(l), the mirror N − at − order(l); a load from
            // N − at − (lanes − 1) holds N − at − (lanes − 1) + order(l), the reversal of that.
            const Cx<T> v = direct.load<T>(size - at - (lanesOf<T> - 1));
            if constexpr (lanesOf<T> == 2)
                return {__builtin_shufflevector(v.r, v.r, 1, 0), __builtin_shufflevector(v.i, v.i, 1, 0)};
            else
                return {__builtin_shufflevector(v.r, v.r, 3, 2, 1, 0), __builtin_shufflevector(v.i, v.i, 3, 2, 1, 0)};
        }
    }
};

/// lanesOf<T> floats from `p`, widened to doubles with one conversion (GCC widens the generic
/// four-lane form in halves, one of them through the stack). Exact either way.
template <class T>
inline T widenedFloats(const float* p) noexcept
{
#if defined(__AVX__)
    if constexpr (lanesOf<T> == 4)
        return __builtin_bit_cast(T, _mm256_cvtps_pd(_mm_loadu_ps(p)));
    else
#endif
    {
        typedef float Float2 __attribute__((vector_size(8)));
        typedef float Float4 __attribute__((vector_size(16)));
        using F = std::conditional_t<lanesOf<T> == 2, Float2, Float4>;
        return __builtin_convertvector(ops::load<F>(p), T);
    }
}

/// A windowed stereo frame of floats as lanes in order: lane q is value at + q.
struct WindowedPairInput {
    WindowedPair pair;

    static constexpr bool lanesInOrder = true;

    template <class T>
    Cx<T> load(std::size_t at) const noexcept
    {
        if constexpr (std::is_same_v<T, double>) {
            const double w = pair.window[at];
            return {static_cast<double>(pair.left[at]) * w, static_cast<double>(pair.right[at]) * w};
        } else {
            const T w = ops::load<T>(pair.window + at);
            return {widenedFloats<T>(pair.left + at) * w, widenedFloats<T>(pair.right + at) * w};
        }
    }
};

/// The first pass reading its input in order (the plain bit reversal). Group g takes the values
/// rev(g) + (n/points)·rev(k), k < points; the lanes of one step are the groups a + (n/points/lanes)·c,
/// c < lanes, whose rev(g) are lanes·rev(a) + rev(c): neighbouring values, one vector load per
/// point. With `zeroTail` (eight points) the input's values from 5n/8 on are zero and not read.
template <class T, bool inverse, std::size_t points, class Input, bool zeroTail = false>
inline void firstPassInOrder(const Input& input, const std::uint32_t* reversed, double* re, double* im,
                             std::size_t n) noexcept
{
    constexpr std::size_t lanes = lanesOf<T>;
    // Lane q loads value rev(a)·lanes + order(q), so it is group a + (n/points/lanes)·c with
    // rev(c) = order(q): c = q when order is the bit reversal, rev(q) when it is the identity.
    constexpr bool swapMiddle = lanes == 4 && Input::lanesInOrder;
    constexpr std::size_t pointOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // rev(k) in three bits
    const std::size_t laneRows = n / lanes; // the distance of neighbouring lanes' groups in the output
    const std::size_t spread = n / points;
    for (std::size_t row = 0; row < laneRows; row += points) {
        const std::size_t base = reversed[row]; // rev(a)·lanes: the group of row/points, point 0
        Cx<T> x[points];
        for (std::size_t k = 0; k < points; ++k)
            if (!zeroTail || pointOrder[k] < 5)
                x[k] = input.template load<T>(base + spread * (points == 8 ? pointOrder[k] : pointOrder[k] / 2));
        firstStages<T, inverse, points, zeroTail>(x);
        for (std::size_t g = 0; g < points; g += 4) {
            storeTransposed<T, swapMiddle>(re + row + g, laneRows, x[g].r, x[g + 1].r, x[g + 2].r, x[g + 3].r);
            storeTransposed<T, swapMiddle>(im + row + g, laneRows, x[g].i, x[g + 1].i, x[g + 2].i, x[g + 3].i);
        }
    }
}

/// Interleaves `lanes` complex values from (re, im) vectors, scaled, into `out`.
template <class T>
inline void storeInterleaved(double* out, T re, T im) noexcept
{
    if constexpr (std::is_same_v<T, double>) {
        out[0] = re;
        out[1] = im;
    } else if constexpr (lanesOf<T> == 2) {
        store(out, __builtin_shufflevector(re, im, 0, 2));
        store(out + 2, __builtin_shufflevector(re, im, 1, 3));
    } else {
        // In-half unpacks, then the halves exchanged: four shuffles for two vectors.
        const T low = __builtin_shufflevector(re, im, 0, 4, 2, 6);
        const T high = __builtin_shufflevector(re, im, 1, 5, 3, 7);
        store(out, __builtin_shufflevector(low, high, 0, 1, 4, 5));
        store(out + 4, __builtin_shufflevector(low, high, 2, 3, 6, 7));
    }
}

/// One radix-4 pass of quarter length h; the last pass writes interleaved complex values to `out`
/// (scaled by `scale` when `scaled`), the others back into the work arrays. The last pass covers the
/// whole transform (4h = n) and writes only the outputs below `outputs`, rounded up to a whole
/// vector; with `outputs` ≤ h only the first of the four butterfly results is formed. A forward
/// last pass with `outputs` ≤ h instead writes the first and the last quarter, the outputs
/// j < h and 3h + j, and forms only those two results. A `fixedH`
/// other than 0 is h known at compile time: every access then is one base register plus a
/// constant, which leaves the registers to the data (the same operations, the same bits).
template <class T, bool inverse, bool last, bool scaled, std::size_t fixedH = 0>
inline void radix4Pass(double* re, double* im, std::size_t n, std::size_t runtimeH, const double* w, double* out,
                       double scale, std::size_t outputs) noexcept
{
    const std::size_t h = fixedH != 0 ? fixedH : runtimeH;
    constexpr std::size_t step = lanesOf<T>;
    const double* w1r = w;
    const double* w1i = w + h;
    const double* w2r = w + 2 * h;
    const double* w2i = w + 3 * h;
    const double* w3r = w + 4 * h;
    const double* w3i = w + 5 * h;
    const T s = T{} + scale;
    const auto scaledBy = [&](T v) {
        if constexpr (scaled)
            return v * s;
        else
            return v;
    };
    // The four inputs of butterfly j, the last three turned by their twiddles, for the pruned
    // last passes below.
    struct Twiddled {
        Cx<T> a0, b, c, d;
    };
    [[maybe_unused]] const auto twiddledAt = [&](std::size_t j) {
        return Twiddled{
            Cx<T>{load<T>(re + j), load<T>(im + j)},
            times(Cx<T>{load<T>(re + j + h), load<T>(im + j + h)}, load<T>(w2r + j), load<T>(w2i + j)),
            times(Cx<T>{load<T>(re + j + 2 * h), load<T>(im + j + 2 * h)}, load<T>(w1r + j), load<T>(w1i + j)),
            times(Cx<T>{load<T>(re + j + 3 * h), load<T>(im + j + 3 * h)}, load<T>(w3r + j), load<T>(w3i + j))};
    };
    if constexpr (last && !inverse) {
        if (outputs <= h) {
            // Forward: only the outputs j < h and 3h + j, the first and the last quarter (both
            // ends of the spectrum), formed as the full butterfly forms them.
            for (std::size_t j = 0; j < h; j += step) {
                const Twiddled q = twiddledAt(j);
                const Cx<T> a0 = q.a0, b = q.b, c = q.c, d = q.d;
                const Cx<T> t0 = a0 + b;
                const Cx<T> t1 = a0 - b;
                const Cx<T> t2 = c + d;
                const Cx<T> t3 = quarterTurn<T, inverse>(c - d);
                const Cx<T> y0 = t0 + t2;
                const Cx<T> y3 = t1 - t3;
                storeInterleaved(out + 2 * j, y0.r, y0.i);
                storeInterleaved(out + 2 * (j + 3 * h), y3.r, y3.i);
            }
            return;
        }
    }
    if constexpr (last && inverse) {
        if (outputs <= h) {
            // Only outputs j < h: a0 + w²·a1 + w·a2 + w³·a3, as the full butterfly forms it.
            for (std::size_t j = 0; j < outputs; j += step) {
                const Twiddled q = twiddledAt(j);
                const Cx<T> a0 = q.a0, b = q.b, c = q.c, d = q.d;
                const Cx<T> y = (a0 + b) + (c + d);
                storeInterleaved(out + 2 * j, scaledBy(y.r), scaledBy(y.i));
            }
            return;
        }
    }
    if constexpr (!last && fixedH != 0 && fixedH <= 32) {
        // Few twiddles: each vector of them is loaded once and serves every block (the same
        // butterflies, in another order).
        for (std::size_t j = 0; j < h; j += step) {
            const T v1r = load<T>(w1r + j), v1i = load<T>(w1i + j);
            const T v2r = load<T>(w2r + j), v2i = load<T>(w2i + j);
            const T v3r = load<T>(w3r + j), v3i = load<T>(w3i + j);
            for (std::size_t block = 0; block < n; block += 4 * h) {
                const std::size_t p = block + j;
                Cx<T> a0{load<T>(re + p), load<T>(im + p)};
                Cx<T> a1{load<T>(re + p + h), load<T>(im + p + h)};
                Cx<T> a2{load<T>(re + p + 2 * h), load<T>(im + p + 2 * h)};
                Cx<T> a3{load<T>(re + p + 3 * h), load<T>(im + p + 3 * h)};
                const Cx<T> b = times(a1, v2r, v2i);
                const Cx<T> c = times(a2, v1r, v1i);
                const Cx<T> d = times(a3, v3r, v3i);
                butterfly4<T, inverse>(a0, a1, a2, a3, b, c, d);
                store(re + p, a0.r);
                store(im + p, a0.i);
                store(re + p + h, a1.r);
                store(im + p + h, a1.i);
                store(re + p + 2 * h, a2.r);
                store(im + p + 2 * h, a2.i);
                store(re + p + 3 * h, a3.r);
                store(im + p + 3 * h, a3.i);
            }
        }
        return;
    }
    const auto run = [&](auto allOutputs) {
        for (std::size_t block = 0; block < n; block += 4 * h) {
            for (std::size_t j = 0; j < h; j += step) {
                const std::size_t p = block + j;
                Cx<T> a0{load<T>(re + p), load<T>(im + p)};
                Cx<T> a1{load<T>(re + p + h), load<T>(im + p + h)};
                Cx<T> a2{load<T>(re + p + 2 * h), load<T>(im + p + 2 * h)};
                Cx<T> a3{load<T>(re + p + 3 * h), load<T>(im + p + 3 * h)};
                const Cx<T> b = times(a1, load<T>(w2r + j), load<T>(w2i + j));
                const Cx<T> c = times(a2, load<T>(w1r + j), load<T>(w1i + j));
                const Cx<T> d = times(a3, load<T>(w3r + j), load<T>(w3i + j));
                butterfly4<T, inverse>(a0, a1, a2, a3, b, c, d);
                if constexpr (last) {
                    const Cx<T> y[4] = {a0, a1, a2, a3};
                    for (std::size_t q = 0; q < 4; ++q)
                        if (decltype(allOutputs)::value || p + q * h < outputs)
                            storeInterleaved(out + 2 * (p + q * h), scaledBy(y[q].r), scaledBy(y[q].i));
                } else {
                    store(re + p, a0.r);
                    store(im + p, a0.i);
                    store(re + p + h, a1.r);
                    store(im + p + h, a1.i);
                    store(re + p + 2 * h, a2.r);
                    store(im + p + 2 * h, a2.i);
                    store(re + p + 3 * h, a3.r);
                    store(im + p + 3 * h, a3.i);
                }
            }
        }
    };
    if (!last || outputs >= n)
        run(std::true_type{});
    else
        run(std::false_type{});
}

template <class T, bool inverse, std::size_t fixedH>
inline void passOf(double* re, double* im, std::size_t n, std::size_t h, const double* w, double* out, bool last,
                   std::size_t outputs) noexcept
{
    const double scale = 1.0 / static_cast<double>(n);
    if (!last)
        radix4Pass<T, inverse, false, false, fixedH>(re, im, n, h, w, out, scale, outputs);
    else if (inverse)
        radix4Pass<T, inverse, true, true, fixedH>(re, im, n, h, w, out, scale, outputs);
    else
        radix4Pass<T, inverse, true, false, fixedH>(re, im, n, h, w, out, scale, outputs);
}

/// The pass of quarter length h: compiled for each h the spectral stages and the detector use
/// (transforms of 256 to 4096 points), the general form for the others.
template <class T, bool inverse>
inline void pass(double* re, double* im, std::size_t n, std::size_t h, const double* w, double* out, bool last,
                 std::size_t outputs) noexcept
{
    switch (h) {
    case 4:
        passOf<T, inverse, 4>(re, im, n, h, w, out, last, outputs);
        break;
    case 8:
        passOf<T, inverse, 8>(re, im, n, h, w, out, last, outputs);
        break;
    case 16:
        passOf<T, inverse, 16>(re, im, n, h, w, out, last, outputs);
        break;
    case 32:
        passOf<T, inverse, 32>(re, im, n, h, w, out, last, outputs);
        break;
    case 64:
        passOf<T, inverse, 64>(re, im, n, h, w, out, last, outputs);
        break;
    case 128:
        passOf<T, inverse, 128>(re, im, n, h, w, out, last, outputs);
        break;
    case 256:
        passOf<T, inverse, 256>(re, im, n, h, w, out, last, outputs);
        break;
    case 512:
        passOf<T, inverse, 512>(re, im, n, h, w, out, last, outputs);
        break;
    case 1024:
        passOf<T, inverse, 1024>(re, im, n, h, w, out, last, outputs);
        break;
    default:
        passOf<T, inverse, 0>(re, im, n, h, w, out, last, outputs);
        break;
    }
}

/// With `leading` below n, the input's values from `leading` on are zero (and may be left unread).
template <class Wide, bool inverse, class Input>
inline void transformDirection(const Tables& t, const Input& input, std::complex<double>* out, std::size_t outputs,
                               bool keepSplit, std::size_t leading = ~std::size_t{0}) noexcept
{
    const std::size_t n = t.size;
    double* re = t.workReal;
    double* im = t.workImag;
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    // The first pass takes three stages for an odd number of stages, two for an even one.
    const bool odd = (bits & 1) != 0;
    const std::size_t firstH = odd ? 8 : 4;
    // The first pass spreads its lanes over the whole transform, so it runs over everything first.
    if (odd && 8 * leading <= 5 * n)
        firstPassInOrder<Wide, inverse, 8, Input, true>(input, t.reversed, re, im, n);
    else if (odd)
        firstPassInOrder<Wide, inverse, 8>(input, t.reversed, re, im, n);
    else
        firstPassInOrder<Wide, inverse, 4>(input, t.reversed, re, im, n);
    const auto passAt = [&](std::size_t at, std::size_t count, std::size_t h, const double* w, bool last) {
        if (h % lanesOf<Wide> == 0)
            pass<Wide, inverse>(re + at, im + at, count, h, w, reinterpret_cast<double*>(out), last, outputs);
        else
            pass<Double2, inverse>(re + at, im + at, count, h, w, reinterpret_cast<double*>(out), last, outputs);
    };
    // Depth first: the stages that stay inside blocks of `block` points run block after block,
    // while a block is still in the first-level cache; the wider ones then run over everything.
    constexpr std::size_t block = 1024;
    std::size_t h = firstH;
    const double* w = t.twiddles;
    if (n > block) {
        std::size_t innerH = firstH;
        const double* innerW = w;
        for (std::size_t at = 0; at < n; at += block) {
            innerH = firstH;
            innerW = w;
            for (; 4 * innerH <= block; innerH *= 4) {
                passAt(at, block, innerH, innerW, false);
                innerW += 6 * innerH;
            }
        }
        h = innerH;
        w = innerW;
    }
    for (; 4 * h <= n; h *= 4) {
        passAt(0, n, h, w, 4 * h == n && !keepSplit);
        w += 6 * h;
    }
}

/// Sizes 16 and up (a power of two); the tables of the direction wanted. `in` is read in full
/// before `out` is written (they may be the same array); outputs 0..outputs − 1 are written, with
/// `outputs` a multiple of 4 of at most the size. With `keepSplit` (forward only) nothing is
/// written to `out`: the result stays in the work arrays, in order.
/// A forward `leading` below the size: the input's values from there on are zero (they may be
/// left unread).
template <class Wide>
inline void transform(const Tables& t, const std::complex<double>* in, std::complex<double>* out, std::size_t outputs,
                      bool inverse, bool keepSplit, std::size_t leading) noexcept
{
    const InterleavedInput input{in};
    if (inverse && t.evenSpectrum)
        transformDirection<Wide, true>(t, EvenSpectrumInput{in, t.size}, out, outputs, false);
    else if (inverse)
        transformDirection<Wide, true>(t, input, out, outputs, false);
    else
        transformDirection<Wide, false>(t, input, out, outputs, keepSplit, leading);
}

/// The forward transform of a windowed stereo frame, left split in the work arrays (as
/// transform() with `keepSplit`): the same bits as windowing the frame into complex values first.
template <class Wide>
inline void transformWindowedPair(const Tables& t, const WindowedPair& pair) noexcept
{
    transformDirection<Wide, false>(t, WindowedPairInput{pair}, nullptr, t.size, true);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::radix4
