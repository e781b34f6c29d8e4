// The lag sums for processors with AVX2: sixteen lags per pass in four four-lane vectors. Built
// with -mavx2 alone (no fused multiply-add).
#include "dsp/simd/lag_products_impl.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd {

void lagDotsAvx2(const double* d, int n, int lowLag, int highLag, double* dots) noexcept
{
    lags::lagDots<lags::Double4, 4>(d, n, lowLag, highLag, dots);
}

double stereoEnergyAvx2(const double* l, const double* r, int from, int to) noexcept
{
    return lags::stereoEnergy<lags::Double4>(l, r, from, to);
}

void stereoLagDotsAvx2(const double* l, const double* r, int n, int lowLag, int highLag, double* crosses) noexcept
{
    // Sixteen lags per pass where at least that many are asked for, eight otherwise (the same
    // bits either way: each lag's sum adds its terms in ascending order).
    if (highLag - lowLag + 1 >= 16)
        lags::stereoLagDots<lags::Double4, 4>(l, r, n, lowLag, highLag, crosses);
    else
        lags::stereoLagDots<lags::Double4, 2>(l, r, n, lowLag, highLag, crosses);
}

void steppedLagSumsAvx2(const double* h, int window, int firstLag, int lastLag, double* energies,
                        double* crosses) noexcept
{
    lags::steppedLagSums<lags::Double4, 2>(h, window, firstLag, lastLag, energies, crosses);
}

} // namespace zel::dsp::simd
