// The attenuator kernels for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/attenuator_kernels_impl.h"

namespace zel::dsp::simd {

// The template argument sets the vector width, so this wrapper and the two below pin the shared
// kernels to two doubles and give them plain function addresses for the table.
void lowBandInverseSse2(const LowBandInverse& tables, const std::complex<double>* bins, double* real,
                        double* imag) noexcept
{
    attenuator::lowBandInverse<attenuator::Double2>(tables, bins, real, imag);
}

void overlapAddRemovedSse2(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                           const double* products, double share, int count, double* removalLeft, double* removalRight,
                           double* gains, double* weights) noexcept
{
    attenuator::overlapAddRemoved<attenuator::Double2>(lowLeft, lowRight, scaledSynthesis, products, share, count,
                                                       removalLeft, removalRight, gains, weights);
}

void readRemovedSse2(const float* stored, double limit, double* gains, bool clearGains, double* removal, float* out,
                     int count, double* alsoClear) noexcept
{
    attenuator::readRemoved<attenuator::Double2>(stored, limit, gains, clearGains, removal, out, count, alsoClear);
}

// The returned reference is to a function-local static, so it stays valid after the call and can
// be kept.
const AttenuatorKernels& attenuatorKernels(VectorPath path) noexcept
{
    static const AttenuatorKernels sse2{lowBandInverseSse2, overlapAddRemovedSse2, readRemovedSse2};
    // Building this table only takes the AVX2 functions' addresses and runs none of them, so it
    // can be done on any processor.
    static const AttenuatorKernels avx2{lowBandInverseAvx2, overlapAddRemovedAvx2, readRemovedAvx2};
    // Asking for avx2 on a processor without it quietly yields the SSE2 table.
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
