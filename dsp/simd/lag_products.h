#pragma once
// Autocorrelation sums of the detectors' periodicity and pitch searches, many lags per pass over
// the data: each lag's sum still adds its terms one after another in ascending order, with a
// separate multiply and add, so every value is that of the plain loop for that lag, whatever the
// vector width. One instance per instruction set (lag_products_sse2.cpp, lag_products_avx2.cpp).

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

/// dots[lag] = Σ d[i]·d[i + lag] over i = 0..n − lag − 1, for lag = lowLag..highLag.
using LagDots = void (*)(const double* d, int n, int lowLag, int highLag, double* dots) noexcept;

/// crosses[lag] = Σ (l[i]·l[i + lag] + r[i]·r[i + lag]) over i = 0..n − lag − 1, lag = lowLag..highLag.
using StereoLagDots = void (*)(const double* l, const double* r, int n, int lowLag, int highLag,
                               double* crosses) noexcept;

/// For lags firstLag, firstLag + 2, …, ≤ lastLag (count = (lastLag − firstLag)/2 + 1, q the
/// index): energies[q] = Σ h[j + lag]² and crosses[q] = Σ h[j]·h[j + lag] over j = 0..window − 1.
/// h holds at least window + lastLag values.
using SteppedLagSums = void (*)(const double* h, int window, int firstLag, int lastLag, double* energies,
                                double* crosses) noexcept;

/// Σ (l[i]² + r[i]²) over i = from..to − 1 in four running sums, sum k over i = from + k, from + k + 4, …
/// (those below the last whole four), added as (s0 + s1) + (s2 + s3), then the rest in ascending i.
using StereoEnergy = double (*)(const double* l, const double* r, int from, int to) noexcept;

struct LagKernels {
    LagDots lagDots;
    StereoLagDots stereoLagDots;
    SteppedLagSums steppedLagSums;
    StereoEnergy stereoEnergy;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const LagKernels& lagKernels(VectorPath path) noexcept;

void lagDotsSse2(const double* d, int n, int lowLag, int highLag, double* dots) noexcept;
void lagDotsAvx2(const double* d, int n, int lowLag, int highLag, double* dots) noexcept;
void steppedLagSumsSse2(const double* h, int window, int firstLag, int lastLag, double* energies,
                        double* crosses) noexcept;
void steppedLagSumsAvx2(const double* h, int window, int firstLag, int lastLag, double* energies,
                        double* crosses) noexcept;
double stereoEnergySse2(const double* l, const double* r, int from, int to) noexcept;
double stereoEnergyAvx2(const double* l, const double* r, int from, int to) noexcept;
void stereoLagDotsSse2(const double* l, const double* r, int n, int lowLag, int highLag, double* crosses) noexcept;
void stereoLagDotsAvx2(const double* l, const double* r, int n, int lowLag, int highLag, double* crosses) noexcept;

} // namespace zel::dsp::simd
