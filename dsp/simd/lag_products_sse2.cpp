// The lag sums for the SSE2 baseline: eight lags per pass in four two-lane vectors.
#include "dsp/simd/lag_products_impl.h"

namespace zel::dsp::simd {

// Binds the shared lag templates to two-lane vectors and offers them as tables of function
// pointers. lagKernels picks the table for a path; calls through it reach wrappers that pass their
// arguments on unchanged. The two constant tables are the only data kept here.
void lagDotsSse2(const double* d, int n, int lowLag, int highLag, double* dots) noexcept
{
    lags::lagDots<lags::Double2, 4>(d, n, lowLag, highLag, dots);
}

double stereoEnergySse2(const double* l, const double* r, int from, int to) noexcept
{
    return lags::stereoEnergy<lags::Double2>(l, r, from, to);
}

void stereoLagDotsSse2(const double* l, const double* r, int n, int lowLag, int highLag, double* crosses) noexcept
{
    lags::stereoLagDots<lags::Double2, 2>(l, r, n, lowLag, highLag, crosses);
}

const LagKernels& lagKernels(VectorPath path) noexcept
{
    static const LagKernels sse2{lagDotsSse2, stereoLagDotsSse2, steppedLagSumsSse2, stereoEnergySse2};
    static const LagKernels avx2{lagDotsAvx2, stereoLagDotsAvx2, steppedLagSumsAvx2, stereoEnergyAvx2};
    // Any path but avx2 gets the SSE2 table; building the other only takes addresses and runs no
    // AVX2 code.
    return path == VectorPath::avx2 ? avx2 : sse2;
}

void steppedLagSumsSse2(const double* h, int window, int firstLag, int lastLag, double* energies,
                        double* crosses) noexcept
{
    lags::steppedLagSums<lags::Double2, 4>(h, window, firstLag, lastLag, energies, crosses);
}

} // namespace zel::dsp::simd
