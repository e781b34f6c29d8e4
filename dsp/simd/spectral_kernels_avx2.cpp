// The spectral kernels for processors with AVX2: four doubles per vector. Built with -mavx2 alone
// (no fused multiply-add).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/spectral_kernels_impl.h"

namespace zel::dsp::simd {

// A count of 10 runs as two vectors of four and two scalar samples; an infinite limit picks the
// loop without the clamp.
void windowPairAvx2(const float* left, const float* right, const double* window, int count, double limit,
                    std::complex<double>* out) noexcept
{
    spectral::windowPair<spectral::Double4>(left, right, window, count, limit, out);
}

// With frameSize 16, bins 1 to 4 form one vector against bins 15 down to 12; bins 0 and 5 to 8 go
// singly, bin 0 being its own mirror.
void pairPowerMaxAvx2(const std::complex<double>* packed, int frameSize, double* power) noexcept
{
    spectral::pairPowerMax<spectral::Double4>(packed, frameSize, power);
}

void pairPowerMaxSplitAvx2(const double* real, const double* imag, int frameSize, double* power) noexcept
{
    spectral::pairPowerMaxSplit<spectral::Double4>(real, imag, frameSize, power);
}

void pairPowersAvx2(std::complex<double>* packed, int frameSize) noexcept
{
    spectral::pairPowers<spectral::Double4>(packed, frameSize);
}

// A count of 20 takes four logarithms for the first 16 values and one for each of the last four.
void scaledLogSumAvx2(const double* power, int count, double scale, double offset, double* logSum, double* sum) noexcept
{
    spectral::scaledLogSum<spectral::Double4>(power, count, scale, offset, logSum, sum);
}

// Both comparisons are strict, so a plateau such as 1, 2, 2, 1 sets no maximum bit but makes the
// result true.
bool extremaAvx2(const double* power, int count, std::uint64_t* maxima, std::uint64_t* minima, double* copy) noexcept
{
    return spectral::extrema<spectral::Double4>(power, count, maxima, minima, copy);
}

// Adds onto what the outputs already hold, so frames accumulate; weights grow even when both
// removal pointers are null, and share does not scale them.
void overlapAddAvx2(const std::complex<double>* x, const std::complex<double>* addend, const double* analysis,
                    const double* synthesis, double share, int count, double* removalLeft, double* removalRight,
                    double* weights) noexcept
{
    spectral::overlapAdd<spectral::Double4>(x, addend, analysis, synthesis, share, count, removalLeft, removalRight,
                                            weights);
}

void overlapAddWindowedAvx2(const float* left, const float* right, double limit, const std::complex<double>* addend,
                            const double* analysis, const double* synthesis, double share, int count,
                            double* removalLeft, double* removalRight, double* weights) noexcept
{
    spectral::overlapAddWindowed<spectral::Double4>(left, right, limit, addend, analysis, synthesis, share, count,
                                                    removalLeft, removalRight, weights);
}

double sumAvx2(const double* values, int count) noexcept { return spectral::sum<spectral::Double4>(values, count); }

// Reads bands + 1 edges: 0, 3, 3, 8 give sums of three, zero and five values, the partials
// restarting with each band.
void rangeSumsAvx2(const double* values, const int* edges, int bands, double* sums) noexcept
{
    spectral::rangeSums<spectral::Double4>(values, edges, bands, sums);
}

} // namespace zel::dsp::simd
