#pragma once
// The detector's transform kernels, on four-lane values (two bins of both channels each): one
// AVX2 register, or two SSE2 ones in the baseline build. Every lane computes what the two-lane
// form computes, so both builds give the same bits.

#include "dsp/simd/detector_transforms.h"

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

// Four-lane values stay inside the kernels' files; the calling convention warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::detector {
inline namespace VEXLO_SIMD_ISA {

using fastmath::Double2;
using fastmath::Double4;
using ops::load;
using ops::store;

// The two complex values of v in the other order.
inline Double4 swapped(Double4 v) noexcept { return __builtin_shufflevector(v, v, 2, 3, 0, 1); }

// Both channels' powers (|XL|², |XR|²)·scale of the packed bins z = Z[k] and m = Z[N − k]:
// XL = (z + conj m)/2, XR = (z − conj m)/(2i); scale includes the quarter. Per complex value.
inline Double2 powers(Double2 z, Double2 m, double scale) noexcept
{
    const Double2 conjugate = m * Double2{1.0, -1.0};
    const Double2 s = z + conjugate;
    const Double2 d = z - conjugate;
    const Double2 s2 = s * s;
    const Double2 d2 = d * d;
    return (__builtin_shufflevector(s2, d2, 0, 2) + __builtin_shufflevector(s2, d2, 1, 3)) * scale;
}

inline Double4 powers(Double4 z, Double4 m, double scale) noexcept
{
    const Double4 conjugate = m * Double4{1.0, -1.0, 1.0, -1.0};
    const Double4 s = z + conjugate;
    const Double4 d = z - conjugate;
    const Double4 s2 = s * s;
    const Double4 d2 = d * d;
    return (__builtin_shufflevector(s2, d2, 0, 4, 2, 6) + __builtin_shufflevector(s2, d2, 1, 5, 3, 7)) * scale;
}

inline void foldPowers(const double* spectrum, int frameSize, double scale, const double* twiceCos,
                       const double* twiceSin, double* folded, double* oddSum) noexcept
{
    const int n = frameSize;
    const int m = n / 2;
    const auto bin = [&](int k) noexcept { return load<Double2>(spectrum + 2 * k); };
    const Double2 p0 = powers(bin(0), bin(0), scale);
    const Double2 pm = powers(bin(m), bin(m), scale);
    store(folded, p0 + pm);
    // The odd lags' sum in two partial sums (bins i and i + 1 of each step).
    Double4 sums{};
    int i = 1;
    for (; i + 1 < m / 2; i += 2) {
        // a: bins i, i + 1 with their mirrors N − i, N − i − 1; b: bins M − i, M − i − 1 with M + i, M + i + 1.
        const Double4 a =
            powers(load<Double4>(spectrum + 2 * i), swapped(load<Double4>(spectrum + 2 * (n - i - 1))), scale);
        const Double4 b =
            powers(swapped(load<Double4>(spectrum + 2 * (m - i - 1))), load<Double4>(spectrum + 2 * (m + i)), scale);
        const Double4 difference = a - b;
        const Double4 sum = a + b;
        sums += difference * load<Double4>(twiceCos + 2 * i);
        const Double4 odd = difference * load<Double4>(twiceSin + 2 * i);
        store(folded + 2 * i, sum - odd);
        store(folded + 2 * (m - i - 1), swapped(sum + odd));
    }
    Double2 c = (p0 - pm) + (__builtin_shufflevector(sums, sums, 0, 1) + __builtin_shufflevector(sums, sums, 2, 3));
    for (; i < m / 2; ++i) {
        const Double2 a = powers(bin(i), bin(n - i), scale);
        const Double2 b = powers(bin(m - i), bin(m + i), scale);
        const Double2 difference = a - b;
        const Double2 sum = a + b;
        c += difference * load<Double2>(twiceCos + 2 * i);
        const Double2 odd = difference * load<Double2>(twiceSin + 2 * i);
        store(folded + 2 * i, sum - odd);
        store(folded + 2 * (m - i), sum + odd);
    }
    const Double2 middle = powers(bin(m / 2), bin(n - m / 2), scale);
    store(folded + m, middle + middle);
    store(oddSum, c);
}

inline void unfoldLags(const double* transformed, int frameSize, const double* oddSum, double* lags, int count) noexcept
{
    const int m = frameSize / 2;
    if (count > m + 1)
        count = m + 1;
    if (count <= 0)
        return;
    const Double2 y0 = load<Double2>(transformed);
    store(lags, y0 + y0);
    if (count == 1)
        return;
    const Double2 c = load<Double2>(oddSum);
    Double2 odd = c + c;
    store(lags + 2, odd);
    int j = 1;
    // Two j per step, while all four lags 2j..2j + 3 are asked for: the odd lags still follow one
    // another in order.
    for (; 2 * j + 3 < count; j += 2) {
        const Double4 z = load<Double4>(transformed + 2 * j);
        const Double4 mirror = swapped(load<Double4>(transformed + 2 * (m - j - 1)));
        const Double4 even = z + mirror;
        const Double4 d = z - mirror;
        const Double4 step = __builtin_shufflevector(d, d, 1, 0, 3, 2) * Double4{-1.0, 1.0, -1.0, 1.0};
        const Double2 first = odd + __builtin_shufflevector(step, step, 0, 1);
        odd = first + __builtin_shufflevector(step, step, 2, 3);
        store(lags + 4 * j, __builtin_shufflevector(even, even, 0, 1));
        store(lags + 4 * j + 2, first);
        store(lags + 4 * j + 4, __builtin_shufflevector(even, even, 2, 3));
        store(lags + 4 * j + 6, odd);
    }
    for (; 2 * j < count; ++j) {
        const Double2 z = load<Double2>(transformed + 2 * j);
        const Double2 mirror = load<Double2>(transformed + 2 * (m - j));
        store(lags + 4 * j, z + mirror);
        if (2 * j + 1 < count) {
            const Double2 d = z - mirror;
            odd += __builtin_shufflevector(d, d, 1, 0) * Double2{-1.0, 1.0};
            store(lags + 4 * j + 2, odd);
        }
    }
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::detector

#pragma GCC diagnostic pop
