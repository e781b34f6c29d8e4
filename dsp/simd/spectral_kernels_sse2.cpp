// The spectral kernels for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/spectral_kernels_impl.h"

namespace zel::dsp::simd {

// Each kernel is a plain function around one template instance, so that its address can go into
// the table at the end. The Double2 argument alone sets the vector width; the arguments pass
// through unchanged, so any precondition is the template's own.
void windowPairSse2(const float* left, const float* right, const double* window, int count, double limit,
                    std::complex<double>* out) noexcept
{
    spectral::windowPair<spectral::Double2>(left, right, window, count, limit, out);
}

void pairPowerMaxSse2(const std::complex<double>* packed, int frameSize, double* power) noexcept
{
    spectral::pairPowerMax<spectral::Double2>(packed, frameSize, power);
}

// As pairPowerMaxSse2, but for a spectrum held as separate real and imaginary arrays rather than
// interleaved complex values.
void pairPowerMaxSplitSse2(const double* real, const double* imag, int frameSize, double* power) noexcept
{
    spectral::pairPowerMaxSplit<spectral::Double2>(real, imag, frameSize, power);
}

// The result can only go back through packed, the one pointer it takes, so a caller that still
// needs the spectrum must copy it first.
void pairPowersSse2(std::complex<double>* packed, int frameSize) noexcept
{
    spectral::pairPowers<spectral::Double2>(packed, frameSize);
}

void scaledLogSumSse2(const double* power, int count, double scale, double offset, double* logSum, double* sum) noexcept
{
    spectral::scaledLogSum<spectral::Double2>(power, count, scale, offset, logSum, sum);
}

bool extremaSse2(const double* power, int count, std::uint64_t* maxima, std::uint64_t* minima, double* copy) noexcept
{
    return spectral::extrema<spectral::Double2>(power, count, maxima, minima, copy);
}

void overlapAddSse2(const std::complex<double>* x, const std::complex<double>* addend, const double* analysis,
                    const double* synthesis, double share, int count, double* removalLeft, double* removalRight,
                    double* weights) noexcept
{
    spectral::overlapAdd<spectral::Double2>(x, addend, analysis, synthesis, share, count, removalLeft, removalRight,
                                            weights);
}

// Takes the float channels and limit, as windowPairSse2 does, where overlapAddSse2 takes complex
// values already formed.
void overlapAddWindowedSse2(const float* left, const float* right, double limit, const std::complex<double>* addend,
                            const double* analysis, const double* synthesis, double share, int count,
                            double* removalLeft, double* removalRight, double* weights) noexcept
{
    spectral::overlapAddWindowed<spectral::Double2>(left, right, limit, addend, analysis, synthesis, share, count,
                                                    removalLeft, removalRight, weights);
}

double sumSse2(const double* values, int count) noexcept { return spectral::sum<spectral::Double2>(values, count); }

void rangeSumsSse2(const double* values, const int* edges, int bands, double* sums) noexcept
{
    spectral::rangeSums<spectral::Double2>(values, edges, bands, sums);
}

// Runs before the processor is known to have AVX2, so it must stay in a unit built for the
// baseline. The tables are static, so the returned reference stays valid and can be kept.
const SpectralKernels& spectralKernels(VectorPath path) noexcept
{
    // Entries are positional and must follow the member order of SpectralKernels, here and in the
    // AVX2 table alike.
    static const SpectralKernels sse2{windowPairSse2,   pairPowerMaxSse2, pairPowerMaxSplitSse2, pairPowersSse2,
                                      scaledLogSumSse2, extremaSse2,      overlapAddSse2,        overlapAddWindowedSse2,
                                      sumSse2,          rangeSumsSse2};
    // Filling this table only takes addresses; no AVX2 instruction runs until a kernel is called
    // through it.
    static const SpectralKernels avx2{windowPairAvx2,   pairPowerMaxAvx2, pairPowerMaxSplitAvx2, pairPowersAvx2,
                                      scaledLogSumAvx2, extremaAvx2,      overlapAddAvx2,        overlapAddWindowedAvx2,
                                      sumAvx2,          rangeSumsAvx2};
    // A request for avx2 on a processor without it quietly gets the SSE2 table, as does any other
    // path; the processor is asked only when avx2 is requested.
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
