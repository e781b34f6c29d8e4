// The level kernels for processors with AVX2: four doubles per vector. Built with -mavx2 alone (no
// fused multiply-add).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/level_kernels_impl.h"

namespace zel::dsp::simd {

// Gives the shared level templates their AVX2 instances, each wrapper handing its arguments
// straight on. Followers and decisions carry over in state structs the caller owns, updated in
// place, so successive runs must come in time order.
void decibelsAvx2(const double* power, int count, double* db) noexcept
{
    levels::decibels<levels::Double4>(power, count, db);
}

int followFloatsAvx2(LevelFollowers& state, const float* left, const float* right, const LevelFollowRun& run) noexcept
{
    // With decimation 8 and phase 0, the first four samples skip the decimation test (0 + 4 < 8);
    // the eighth stores its pair and resets the phase.
    return levels::follow(state, left, right, run);
}

int followDoublesAvx2(LevelFollowers& state, const double* left, const double* right,
                      const LevelFollowRun& run) noexcept
{
    return levels::follow(state, left, right, run);
}

void centreHistoryAvx2(const double* ring, int n, int oldest, double* z, double* energy) noexcept
{
    levels::centreHistory(ring, n, oldest, z, energy);
}

double highestPeakAvx2(const double* dots, const double* energy, int n, int lowLag, int highLag, int searchFrom,
                       int searchTo, bool silentLeft, bool silentRight) noexcept
{
    return levels::highestPeak(dots, energy, n, lowLag, highLag, searchFrom, searchTo, silentLeft, silentRight);
}

void expanderReductionsAvx2(const double* open, const double* threshold, const double* level, int count,
                            double* reductions) noexcept
{
    // Level at the threshold: 9/12 = 0.75, times 3 gives 2.25.
    levels::expanderReductions(open, threshold, level, count, reductions);
}

void transientCandidatesAvx2(const double* level, const double* power, const double* slowPower, int count,
                             std::int64_t* maybe) noexcept
{
    levels::transientCandidates(level, power, slowPower, count, maybe);
}

double voicedPowersAvx2(double voicedPower, const double* power, int count, double factor, double floor,
                        double* reductions) noexcept
{
    return levels::voicedPowers(voicedPower, power, count, factor, floor, reductions);
}

void detectorDecisionsAvx2(DetectorDecisions& state, const DetectorDecisionRun& run) noexcept
{
    // A voiced run ignores settled and takes both validity flags from the state.
    levels::detectorDecisions(state, run);
}

bool allWithinAvx2(const float* left, const float* right, int count, float limit) noexcept
{
    // Fifteen samples go as eight, four and three singles, without an early exit.
    return levels::allWithin(left, right, count, limit);
}

} // namespace zel::dsp::simd
