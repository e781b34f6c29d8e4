#pragma once
// The FFT passes as templates on the vector type; included by one file per instruction set.

#include "dsp/simd/fft_kernels.h"

#include <cstring>
#include <type_traits>

#include "dsp/simd/isa.h"

namespace zel::dsp::simd::kernels {
inline namespace VEXLO_SIMD_ISA {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

template <class T>
inline T load(const double* p) noexcept
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(double* p, T v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// One radix-2 stage of length 2·half: (a, b) → (a + w·b, a − w·b) for b = a + half.
template <class T>
inline void radix2Pass(double* re, double* im, std::size_t n, std::size_t half, const double* wRe,
                       const double* wIm) noexcept
{
    constexpr std::size_t step = sizeof(T) / sizeof(double);
    for (std::size_t block = 0; block < n; block += 2 * half) {
        double* ar = re + block;
        double* ai = im + block;
        double* br = ar + half;
        double* bi = ai + half;
        for (std::size_t j = 0; j < half; j += step) {
            const T wr = load<T>(wRe + j);
            const T wi = load<T>(wIm + j);
            const T xr = load<T>(br + j);
            const T xi = load<T>(bi + j);
            const T vr = xr * wr - xi * wi;
            const T vi = xr * wi + xi * wr;
            const T ur = load<T>(ar + j);
            const T ui = load<T>(ai + j);
            store<T>(ar + j, ur + vr);
            store<T>(ai + j, ui + vi);
            store<T>(br + j, ur - vr);
            store<T>(bi + j, ui - vi);
        }
    }
}

// The four points of one group of two fused radix-2 stages: (0, 1) and (2, 3) with w1, then
// (0, 2) with w2 and (1, 3) with w3.
template <class T>
struct Radix4Group {
    T r0, i0, r1, i1, r2, i2, r3, i3;

    void butterflies(T w1r, T w1i, T w2r, T w2i, T w3r, T w3i) noexcept
    {
        const T v1r = r1 * w1r - i1 * w1i;
        const T v1i = r1 * w1i + i1 * w1r;
        const T v3r = r3 * w1r - i3 * w1i;
        const T v3i = r3 * w1i + i3 * w1r;
        const T y0r = r0 + v1r;
        const T y0i = i0 + v1i;
        const T y1r = r0 - v1r;
        const T y1i = i0 - v1i;
        const T y2r = r2 + v3r;
        const T y2i = i2 + v3i;
        const T y3r = r2 - v3r;
        const T y3i = i2 - v3i;
        const T u2r = y2r * w2r - y2i * w2i;
        const T u2i = y2r * w2i + y2i * w2r;
        const T u3r = y3r * w3r - y3i * w3i;
        const T u3i = y3r * w3i + y3i * w3r;
        r0 = y0r + u2r;
        i0 = y0i + u2i;
        r2 = y0r - u2r;
        i2 = y0i - u2i;
        r1 = y1r + u3r;
        i1 = y1i + u3i;
        r3 = y1r - u3r;
        i3 = y1i - u3i;
    }
};

// Two radix-2 stages, of lengths 2·half and 4·half, in one pass over memory.
template <class T>
inline void fusedPass(double* re, double* im, std::size_t n, std::size_t half, const double* w1Re, const double* w1Im,
                      const double* w2Re, const double* w2Im) noexcept
{
    constexpr std::size_t step = sizeof(T) / sizeof(double);
    for (std::size_t block = 0; block < n; block += 4 * half) {
        double* r0 = re + block;
        double* i0 = im + block;
        double* r1 = r0 + half;
        double* i1 = i0 + half;
        double* r2 = r1 + half;
        double* i2 = i1 + half;
        double* r3 = r2 + half;
        double* i3 = i2 + half;
        for (std::size_t j = 0; j < half; j += step) {
            Radix4Group<T> g{load<T>(r0 + j), load<T>(i0 + j), load<T>(r1 + j), load<T>(i1 + j),
                             load<T>(r2 + j), load<T>(i2 + j), load<T>(r3 + j), load<T>(i3 + j)};
            g.butterflies(load<T>(w1Re + j), load<T>(w1Im + j), load<T>(w2Re + j), load<T>(w2Im + j),
                          load<T>(w2Re + j + half), load<T>(w2Im + j + half));
            store<T>(r0 + j, g.r0);
            store<T>(i0 + j, g.i0);
            store<T>(r1 + j, g.r1);
            store<T>(i1 + j, g.i1);
            store<T>(r2 + j, g.r2);
            store<T>(i2 + j, g.i2);
            store<T>(r3 + j, g.r3);
            store<T>(i3 + j, g.i3);
        }
    }
}

// Lane access to a vector or a plain double.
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

// The bit-reversal permutation with the first two stages (lengths 2 and 4): each lane runs one
// group of four points, lanes of one vector neighbouring groups. The twiddles of these stages are
// the same in every group, so every lane does exactly what one group alone does.
template <class T>
inline void permuteAndFirstPass(const std::complex<double>* data, const std::uint32_t* reversed, double* re, double* im,
                                std::size_t n, const double* wRe, const double* wIm) noexcept
{
    constexpr std::size_t lanes = lanesOf<T>;
    const T w1r = T{} + wRe[0], w1i = T{} + wIm[0];
    const T w2r = T{} + wRe[1], w2i = T{} + wIm[1];
    const T w3r = T{} + wRe[2], w3i = T{} + wIm[2];
    for (std::size_t block = 0; block < n; block += 4 * lanes) {
        Radix4Group<T> g{};
        for (std::size_t l = 0; l < lanes; ++l) {
            const std::uint32_t* r = reversed + block + 4 * l;
            const std::complex<double> x0 = data[r[0]], x1 = data[r[1]], x2 = data[r[2]], x3 = data[r[3]];
            lane(g.r0, l) = x0.real();
            lane(g.i0, l) = x0.imag();
            lane(g.r1, l) = x1.real();
            lane(g.i1, l) = x1.imag();
            lane(g.r2, l) = x2.real();
            lane(g.i2, l) = x2.imag();
            lane(g.r3, l) = x3.real();
            lane(g.i3, l) = x3.imag();
        }
        g.butterflies(w1r, w1i, w2r, w2i, w3r, w3i);
        for (std::size_t l = 0; l < lanes; ++l) {
            double* pr = re + block + 4 * l;
            double* pi = im + block + 4 * l;
            pr[0] = lane(g.r0, l);
            pi[0] = lane(g.i0, l);
            pr[1] = lane(g.r1, l);
            pi[1] = lane(g.i1, l);
            pr[2] = lane(g.r2, l);
            pi[2] = lane(g.i2, l);
            pr[3] = lane(g.r3, l);
            pi[3] = lane(g.i3, l);
        }
    }
}

// A pass at `half` with the widest vector that fits it: the same butterflies either way.
template <class Wide>
inline void fusedPassAnyWidth(double* re, double* im, std::size_t n, std::size_t half, const double* w1Re,
                              const double* w1Im, const double* w2Re, const double* w2Im) noexcept
{
    constexpr std::size_t lanes = sizeof(Wide) / sizeof(double);
    if (half % lanes == 0)
        fusedPass<Wide>(re, im, n, half, w1Re, w1Im, w2Re, w2Im);
    else if (half % 2 == 0)
        fusedPass<Double2>(re, im, n, half, w1Re, w1Im, w2Re, w2Im);
    else
        fusedPass<double>(re, im, n, half, w1Re, w1Im, w2Re, w2Im);
}

template <class Wide>
inline void radix2PassAnyWidth(double* re, double* im, std::size_t n, std::size_t half, const double* wRe,
                               const double* wIm) noexcept
{
    constexpr std::size_t lanes = sizeof(Wide) / sizeof(double);
    if (half % lanes == 0)
        radix2Pass<Wide>(re, im, n, half, wRe, wIm);
    else if (half % 2 == 0)
        radix2Pass<Double2>(re, im, n, half, wRe, wIm);
    else
        radix2Pass<double>(re, im, n, half, wRe, wIm);
}

template <class Wide>
inline void transform(const FftTables& t, std::complex<double>* data, bool inverse) noexcept
{
    const std::size_t n = t.size;
    if (n <= 1 || data == nullptr)
        return;
    double* re = t.workReal;
    double* im = t.workImag;
    const double* wRe = t.twiddleReal;
    const double* wIm = t.twiddleImag;
    std::size_t offset = 0; // of the stage of length 2·half in the twiddle tables
    std::size_t half = 1;
    if (n >= 4 * lanesOf<Wide>) {
        permuteAndFirstPass<Wide>(data, t.reversed, re, im, n, wRe, wIm);
        offset = 3;
        half = 4;
    } else if (n >= 4) {
        permuteAndFirstPass<double>(data, t.reversed, re, im, n, wRe, wIm);
        offset = 3;
        half = 4;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::complex<double> v = data[t.reversed[i]];
            re[i] = v.real();
            im[i] = v.imag();
        }
    }
    for (; 4 * half <= n; half *= 4) {
        const std::size_t next = offset + half;
        fusedPassAnyWidth<Wide>(re, im, n, half, wRe + offset, wIm + offset, wRe + next, wIm + next);
        offset = next + 2 * half;
    }
    if (2 * half <= n)
        radix2PassAnyWidth<Wide>(re, im, n, half, wRe + offset, wIm + offset);

    // Back to interleaved complex values, scaled by 1/N for the inverse.
    double* out = reinterpret_cast<double*>(data);
    const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = inverse ? re[i] * scale : re[i];
        out[2 * i + 1] = inverse ? im[i] * scale : im[i];
    }
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::kernels
