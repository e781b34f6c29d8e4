// The attenuator kernels for processors with AVX2: four doubles per vector. Built with -mavx2
// alone (no fused multiply-add).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/attenuator_kernels_impl.h"

namespace zel::dsp::simd {

void lowBandInverseAvx2(const LowBandInverse& tables, const std::complex<double>* bins, double* real,
                        double* imag) noexcept
{
    attenuator::lowBandInverse<attenuator::Double4>(tables, bins, real, imag);
}

void overlapAddRemovedAvx2(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                           const double* products, double share, int count, double* removalLeft, double* removalRight,
                           double* gains, double* weights) noexcept
{
    attenuator::overlapAddRemoved<attenuator::Double4>(lowLeft, lowRight, scaledSynthesis, products, share, count,
                                                       removalLeft, removalRight, gains, weights);
}

void readRemovedAvx2(const float* stored, double limit, double* gains, bool clearGains, double* removal, float* out,
                     int count, double* alsoClear) noexcept
{
    attenuator::readRemoved<attenuator::Double4>(stored, limit, gains, clearGains, removal, out, count, alsoClear);
}

} // namespace zel::dsp::simd
