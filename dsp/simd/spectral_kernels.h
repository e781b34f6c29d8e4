#pragma once
// The per-frame loops of the spectral stages (strength governor, background attenuator) over
// whole frames, on the processor's vector path: windowing a stereo frame into the packed transform
// input, the per-bin power maximum of the two real spectra a packed transform holds, the flatness
// sum of logarithms, the overlap-add of a processed frame and plain sums over bins. Every lane
// runs the operations of the scalar loop in its order, and every sum has one fixed order of
// additions, so both builds give the same bits. One instance per instruction set (spectral_kernels_sse2.cpp, spectral_kernels_avx2.cpp).

#include <complex>
#include <cstdint>

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

struct SpectralKernels {
    /// out[j] = {clamp(left[j])·window[j], clamp(right[j])·window[j]} for j < count, each sample
    /// widened to double and limited to ±limit (+∞: not limited, for samples limited already);
    /// `right` null gives imaginary parts 0.
    void (*windowPair)(const float* left, const float* right, const double* window, int count, double limit,
                       std::complex<double>* out) noexcept;
    /// From the transform of two real frames packed as left + i·right (frameSize values, a power
    /// of two of at least 8): power[k] = max(|XL[k]|², |XR[k]|²) for k = 0..frameSize/2, with
    /// XL[k] = (Z[k] + conj Z[N−k])/2 and XR[k] = (Z[k] − conj Z[N−k])/(2i). Finite spectra.
    void (*pairPowerMax)(const std::complex<double>* packed, int frameSize, double* power) noexcept;
    /// pairPowerMax of a transform held split: Z[k] = real[k] + i·imag[k].
    void (*pairPowerMaxSplit)(const double* real, const double* imag, int frameSize, double* power) noexcept;
    /// In place, from the transform of two real frames packed as left + i·right: bin k becomes
    /// (|XL[k]|², |XR[k]|²) for k = 0..frameSize/2, the lower half of the packed form of the two
    /// (real, even) power spectra; the bins above keep their values.
    void (*pairPowers)(std::complex<double>* packed, int frameSize) noexcept;
    /// Σ ln(scale·power[k] + offset) and Σ scale·power[k] over k = 0..count − 1: the logarithms
    /// as logarithms of products of four values in blocks of 16 (values up to about 1e64), the
    /// sum as eight partials by index mod 8 (as `sum`).
    void (*scaledLogSum)(const double* power, int count, double scale, double offset, double* logSum,
                         double* sum) noexcept;
    /// Bit k of `maxima` (`minima`) set where power[k] is above (below) both neighbours, for
    /// k = 1..count − 2; 64 bins per word, (count + 63)/64 words, every other bit clear. True when
    /// any two neighbouring values are equal (the bits are still right). power[0..count − 1] is
    /// copied to `copy` on the way.
    bool (*extrema)(const double* power, int count, std::uint64_t* maxima, std::uint64_t* minima,
                    double* copy) noexcept;
    /// For j < count, with y[j] = x[j] + addend[j] (addend null: y = x): removalLeft[j] +=
    /// share·Re y[j]·synthesis[j], removalRight[j] += share·Im y[j]·synthesis[j] (each when not
    /// null), weights[j] += analysis[j]·synthesis[j].
    void (*overlapAdd)(const std::complex<double>* x, const std::complex<double>* addend, const double* analysis,
                       const double* synthesis, double share, int count, double* removalLeft, double* removalRight,
                       double* weights) noexcept;
    /// windowPair(left, right, analysis, count, limit) followed by overlapAdd of its result with
    /// `addend` (not null), in one pass and with the same values; `right` may be null only when
    /// removalRight is.
    void (*overlapAddWindowed)(const float* left, const float* right, double limit, const std::complex<double>* addend,
                               const double* analysis, const double* synthesis, double share, int count,
                               double* removalLeft, double* removalRight, double* weights) noexcept;
    /// Σ values[k] over k = 0..count − 1 (0 for count ≤ 0) as eight partial sums, value k going
    /// into partial k mod 8, added pairwise at the end: ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)).
    double (*sum)(const double* values, int count) noexcept;
    /// sums[b] = sum(values + edges[b], edges[b + 1] − edges[b]) for b < bands: the sums of
    /// neighbouring ranges of bins in one call, each with the bits of `sum`.
    void (*rangeSums)(const double* values, const int* edges, int bands, double* sums) noexcept;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const SpectralKernels& spectralKernels(VectorPath path) noexcept;

void windowPairSse2(const float* left, const float* right, const double* window, int count, double limit,
                    std::complex<double>* out) noexcept;
void windowPairAvx2(const float* left, const float* right, const double* window, int count, double limit,
                    std::complex<double>* out) noexcept;
void pairPowerMaxSse2(const std::complex<double>* packed, int frameSize, double* power) noexcept;
void pairPowerMaxAvx2(const std::complex<double>* packed, int frameSize, double* power) noexcept;
void pairPowerMaxSplitSse2(const double* real, const double* imag, int frameSize, double* power) noexcept;
void pairPowerMaxSplitAvx2(const double* real, const double* imag, int frameSize, double* power) noexcept;
void pairPowersSse2(std::complex<double>* packed, int frameSize) noexcept;
void pairPowersAvx2(std::complex<double>* packed, int frameSize) noexcept;
void scaledLogSumSse2(const double* power, int count, double scale, double offset, double* logSum,
                      double* sum) noexcept;
void scaledLogSumAvx2(const double* power, int count, double scale, double offset, double* logSum,
                      double* sum) noexcept;
bool extremaSse2(const double* power, int count, std::uint64_t* maxima, std::uint64_t* minima, double* copy) noexcept;
bool extremaAvx2(const double* power, int count, std::uint64_t* maxima, std::uint64_t* minima, double* copy) noexcept;
void overlapAddSse2(const std::complex<double>* x, const std::complex<double>* addend, const double* analysis,
                    const double* synthesis, double share, int count, double* removalLeft, double* removalRight,
                    double* weights) noexcept;
void overlapAddAvx2(const std::complex<double>* x, const std::complex<double>* addend, const double* analysis,
                    const double* synthesis, double share, int count, double* removalLeft, double* removalRight,
                    double* weights) noexcept;
void overlapAddWindowedSse2(const float* left, const float* right, double limit, const std::complex<double>* addend,
                            const double* analysis, const double* synthesis, double share, int count,
                            double* removalLeft, double* removalRight, double* weights) noexcept;
void overlapAddWindowedAvx2(const float* left, const float* right, double limit, const std::complex<double>* addend,
                            const double* analysis, const double* synthesis, double share, int count,
                            double* removalLeft, double* removalRight, double* weights) noexcept;
double sumSse2(const double* values, int count) noexcept;
double sumAvx2(const double* values, int count) noexcept;
void rangeSumsSse2(const double* values, const int* edges, int bands, double* sums) noexcept;
void rangeSumsAvx2(const double* values, const int* edges, int bands, double* sums) noexcept;

} // namespace zel::dsp::simd
