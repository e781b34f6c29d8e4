// The detector's transform kernels for the SSE2 baseline: two doubles per vector.
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file
#include "dsp/simd/detector_transforms_impl.h"

namespace zel::dsp::simd {

void foldPowersSse2(const double* spectrum, int frameSize, double scale, const double* twiceCos, const double* twiceSin,
                    double* folded, double* oddSum) noexcept
{
    detector::foldPowers(spectrum, frameSize, scale, twiceCos, twiceSin, folded, oddSum);
}

void unfoldLagsSse2(const double* transformed, int frameSize, const double* oddSum, double* lags, int count) noexcept
{
    detector::unfoldLags(transformed, frameSize, oddSum, lags, count);
}

const DetectorTransformKernels& detectorTransformKernels(VectorPath path) noexcept
{
    static const DetectorTransformKernels sse2{foldPowersSse2, unfoldLagsSse2};
    static const DetectorTransformKernels avx2{foldPowersAvx2, unfoldLagsAvx2};
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
