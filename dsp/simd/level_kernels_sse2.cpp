// The level kernels for the SSE2 baseline: two doubles per vector.
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file
#include "dsp/simd/level_kernels_impl.h"

namespace zel::dsp::simd {

// Each kernel here hands its arguments unchanged to a shared routine in `levels` and adds only a
// plain function with a fixed signature, whose address can go into a table. `levelKernels`
// collects these functions and their AVX2 counterparts into two tables and picks one, so callers
// choose an instruction set once and then call through the table.
void decibelsSse2(const double* power, int count, double* db) noexcept
{
    // The vector type is named here because the arguments are plain double pointers and can't tell
    // the template how many lanes to use.
    levels::decibels<levels::Double2>(power, count, db);
}

int followFloatsSse2(LevelFollowers& state, const float* left, const float* right, const LevelFollowRun& run) noexcept
{
    // The float pointers select the sample type; `followDoublesSse2` makes the same call with
    // double pointers.
    return levels::follow(state, left, right, run);
}

int followDoublesSse2(LevelFollowers& state, const double* left, const double* right,
                      const LevelFollowRun& run) noexcept
{
    return levels::follow(state, left, right, run);
}

void centreHistorySse2(const double* ring, int n, int oldest, double* z, double* energy) noexcept
{
    levels::centreHistory(ring, n, oldest, z, energy);
}

double highestPeakSse2(const double* dots, const double* energy, int n, int lowLag, int highLag, int searchFrom,
                       int searchTo, bool silentLeft, bool silentRight) noexcept
{
    return levels::highestPeak(dots, energy, n, lowLag, highLag, searchFrom, searchTo, silentLeft, silentRight);
}

void expanderReductionsSse2(const double* open, const double* threshold, const double* level, int count,
                            double* reductions) noexcept
{
    levels::expanderReductions(open, threshold, level, count, reductions);
}

void transientCandidatesSse2(const double* level, const double* power, const double* slowPower, int count,
                             std::int64_t* maybe) noexcept
{
    levels::transientCandidates(level, power, slowPower, count, maybe);
}

// `voicedPower` comes in by value, so the caller's copy stays as it was and the new value is only
// in the return.
double voicedPowersSse2(double voicedPower, const double* power, int count, double factor, double floor,
                        double* reductions) noexcept
{
    return levels::voicedPowers(voicedPower, power, count, factor, floor, reductions);
}

void detectorDecisionsSse2(DetectorDecisions& state, const DetectorDecisionRun& run) noexcept
{
    levels::detectorDecisions(state, run);
}

bool allWithinSse2(const float* left, const float* right, int count, float limit) noexcept
{
    return levels::allWithin(left, right, count, limit);
}

const LevelKernels& levelKernels(VectorPath path) noexcept
{
    // The entries fill the table by position, not in the order of the definitions above:
    // `allWithinSse2` comes seventh, before `transientCandidatesSse2`.
    static const LevelKernels sse2{decibelsSse2,     followFloatsSse2,       followDoublesSse2, centreHistorySse2,
                                   highestPeakSse2,  expanderReductionsSse2, allWithinSse2,     transientCandidatesSse2,
                                   voicedPowersSse2, detectorDecisionsSse2};
    // Building this table only takes addresses, so it runs no AVX2 kernel and can be done on any
    // processor.
    static const LevelKernels avx2{decibelsAvx2,     followFloatsAvx2,       followDoublesAvx2, centreHistoryAvx2,
                                   highestPeakAvx2,  expanderReductionsAvx2, allWithinAvx2,     transientCandidatesAvx2,
                                   voicedPowersAvx2, detectorDecisionsAvx2};
    // A request for AVX2 on a processor without it quietly gets the SSE2 table. The processor is
    // asked only when the path is `avx2`. Both tables are static, so the returned reference stays
    // valid after the call.
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
