// The detector's transform kernels for processors with AVX2: four doubles per vector. Built with
// -mavx2 alone (no fused multiply-add).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/detector_transforms_impl.h"

namespace zel::dsp::simd {

void foldPowersAvx2(const double* spectrum, int frameSize, double scale, const double* twiceCos, const double* twiceSin,
                    double* folded, double* oddSum) noexcept
{
    detector::foldPowers(spectrum, frameSize, scale, twiceCos, twiceSin, folded, oddSum);
}

void unfoldLagsAvx2(const double* transformed, int frameSize, const double* oddSum, double* lags, int count) noexcept
{
    detector::unfoldLags(transformed, frameSize, oddSum, lags, count);
}

} // namespace zel::dsp::simd
