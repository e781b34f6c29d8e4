// The attenuator kernels for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/attenuator_kernels_impl.h"

namespace zel::dsp::simd {

void lowBandInverseSse2(const LowBandInverse& tables, const std::complex<double>* bins, double* real,
                        double* imag) noexcept
{
    attenuator::lowBandInverse<attenuator::Double2>(tables, bins, real, imag);
}

void overlapAddRemovedSse2(const float* left, const float* right, double limit, const double* lowLeft,
                           const double* lowRight, const double* analysis, const double* synthesis, double share,
                           int count, double* removalLeft, double* removalRight, double* weights) noexcept
{
    attenuator::overlapAddRemoved<attenuator::Double2>(left, right, limit, lowLeft, lowRight, analysis, synthesis,
                                                       share, count, removalLeft, removalRight, weights);
}

void readRemovedSse2(const float* stored, double limit, double* removal, float* out, int count,
                     double* alsoClear) noexcept
{
    attenuator::readRemoved<attenuator::Double2>(stored, limit, removal, out, count, alsoClear);
}

const AttenuatorKernels& attenuatorKernels(VectorPath path) noexcept
{
    static const AttenuatorKernels sse2{lowBandInverseSse2, overlapAddRemovedSse2, readRemovedSse2};
    static const AttenuatorKernels avx2{lowBandInverseAvx2, overlapAddRemovedAvx2, readRemovedAvx2};
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
