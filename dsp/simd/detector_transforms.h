#pragma once
// The vector kernels of the expander detector's lag product transform (dsp/detector_transforms.h),
// on the processor's vector path. Both builds compute every value in the same order, so they give
// the same bits. One instance per instruction set (detector_transforms_sse2.cpp,
// detector_transforms_avx2.cpp).

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

struct DetectorTransformKernels {
    /// The folded frame y of M = N/2 points (pairs) and the odd lags' own sum c (a pair) from the
    /// N bins of `spectrum` (pairs), the transform of left + i·right, with p[k] = both channels'
    /// powers of bin k times `scale`, a = p[i], b = p[M − i], 0 < i < M/2:
    ///   y[0] = p[0] + p[M], y[M/2] = 2·p[M/2], y[i] = a + b − s_i·(a − b), y[M − i] = a + b + s_i·(a − b),
    ///   c = p[0] − p[M] + Σ c_i·(a − b),
    /// where twiceCos[2i] = twiceCos[2i + 1] = c_i = 2·cos(π·i/M), and twiceSin the same with sin.
    void (*foldPowers)(const double* spectrum, int frameSize, double scale, const double* twiceCos,
                       const double* twiceSin, double* folded, double* oddSum) noexcept;
    /// From the transform Y of the folded frame (M pairs) and c: lags[2j] = Y[j] + Y[M − j] and
    /// lags[2j + 1] = lags[2j − 1] + (−Im D, Re D) per channel, D = Y[j] − Y[M − j], lags[1] = 2c,
    /// for the first `count` lags (pairs), count ≤ M + 1.
    void (*unfoldLags)(const double* transformed, int frameSize, const double* oddSum, double* lags,
                       int count) noexcept;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const DetectorTransformKernels& detectorTransformKernels(VectorPath path) noexcept;

void foldPowersSse2(const double* spectrum, int frameSize, double scale, const double* twiceCos, const double* twiceSin,
                    double* folded, double* oddSum) noexcept;
void foldPowersAvx2(const double* spectrum, int frameSize, double scale, const double* twiceCos, const double* twiceSin,
                    double* folded, double* oddSum) noexcept;
void unfoldLagsSse2(const double* transformed, int frameSize, const double* oddSum, double* lags, int count) noexcept;
void unfoldLagsAvx2(const double* transformed, int frameSize, const double* oddSum, double* lags, int count) noexcept;

} // namespace zel::dsp::simd
