// The plosive reducer's kernels for the SSE2 baseline (each four-lane operation as two SSE2 ones),
// and the table of both paths.
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/plosive_kernels_impl.h"

namespace zel::dsp::simd {

// Gives callers one table of function pointers per instruction set, so the path is chosen once
// here and later calls go straight through the table. The Sse2 functions below are thin forwarders
// to the plosive:: kernels, with plain pointers, scalars and structs in their signatures so that
// no four-lane value crosses a call between differently built files.
const PlosiveKernels& plosiveKernels(VectorPath path) noexcept
{
    // Entries are matched by position, so both tables must keep the member order of
    // PlosiveKernels.
    static const PlosiveKernels sse2{plosiveInputSse2,     plosiveLowGainsSse2, plosiveAnalyseSse2,
                                     plosiveMixSse2,       plosivePredictSse2,  plosiveFollowTemplateSse2,
                                     plosiveFollowRestSse2};
    // Filling this table only takes addresses; no AVX2 instruction runs until an entry is called.
    static const PlosiveKernels avx2{plosiveInputAvx2,     plosiveLowGainsAvx2, plosiveAnalyseAvx2,
                                     plosiveMixAvx2,       plosivePredictAvx2,  plosiveFollowTemplateAvx2,
                                     plosiveFollowRestAvx2};
    // The processor is not checked here: the caller must pass avx2 only where it is supported. Any
    // other value gets the baseline.
    return path == VectorPath::avx2 ? avx2 : sse2;
}

void plosiveInputSse2(const float* left, const float* right, int count, double* x) noexcept
{
    plosive::input(left, right, count, x);
}

// The crossover is taken by mutable reference, unlike the input samples.
double plosiveLowGainsSse2(PlosiveCrossover& c, const double* x, int count, double thresholdDb,
                           double* levelsDb) noexcept
{
    return plosive::lowGains(c, x, count, thresholdDb, levelsDb);
}

void plosiveAnalyseSse2(PlosiveAnalyserLanes& lanes, const PlosiveFitBounds& bounds,
                        const PlosiveAnalyserBlock& block) noexcept
{
    plosive::analyse(lanes, bounds, block);
}

double plosiveMixSse2(const double* delayedInput, const double* delayedLevelsDb, const double* residual,
                      const double* weights, int count, double amount, float* outLeft, float* outRight) noexcept
{
    return plosive::mix(delayedInput, delayedLevelsDb, residual, weights, count, amount, outLeft, outRight);
}

int plosivePredictSse2(const PlosiveChannelRun& run, const PlosivePrediction& prediction) noexcept
{
    return plosive::predict(run, prediction);
}

int plosiveFollowTemplateSse2(const PlosiveChannelRun& run, PlosiveTemplate& cycle) noexcept
{
    return plosive::followTemplate(run, cycle);
}

void plosiveFollowRestSse2(const PlosiveChannelRun& run, PlosiveRest& rest) noexcept { plosive::followRest(run, rest); }

} // namespace zel::dsp::simd
