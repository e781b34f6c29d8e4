// The plosive reducer's kernels for processors with AVX2 (built with -mavx2 alone: no fused
// multiply-add, so every lane gives the baseline's bits).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/plosive_kernels_impl.h"

namespace zel::dsp::simd {

void plosiveInputAvx2(const float* left, const float* right, int count, double* x) noexcept
{
    plosive::input(left, right, count, x);
}

double plosiveLowGainsAvx2(PlosiveCrossover& c, const double* x, int count, double thresholdDb,
                           double* levelsDb) noexcept
{
    return plosive::lowGains(c, x, count, thresholdDb, levelsDb);
}

void plosiveAnalyseAvx2(PlosiveAnalyserLanes& lanes, const PlosiveFitBounds& bounds,
                        const PlosiveAnalyserBlock& block) noexcept
{
    plosive::analyse(lanes, bounds, block);
}

double plosiveMixAvx2(const double* delayedInput, const double* delayedLevelsDb, const double* residual,
                      const double* weights, int count, double amount, float* outLeft, float* outRight) noexcept
{
    return plosive::mix(delayedInput, delayedLevelsDb, residual, weights, count, amount, outLeft, outRight);
}

int plosivePredictAvx2(const PlosiveChannelRun& run, const PlosivePrediction& prediction) noexcept
{
    return plosive::predict(run, prediction);
}

int plosiveFollowTemplateAvx2(const PlosiveChannelRun& run, PlosiveTemplate& cycle) noexcept
{
    return plosive::followTemplate(run, cycle);
}

void plosiveFollowRestAvx2(const PlosiveChannelRun& run, PlosiveRest& rest) noexcept { plosive::followRest(run, rest); }

} // namespace zel::dsp::simd
