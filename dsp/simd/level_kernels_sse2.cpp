// The level kernels for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/level_kernels_impl.h"

namespace zel::dsp::simd {

void decibelsSse2(const double* power, int count, double* db) noexcept
{
    levels::decibels<levels::Double2>(power, count, db);
}

int followFloatsSse2(LevelFollowers& state, const float* left, const float* right, const LevelFollowRun& run) noexcept
{
    return levels::follow(state, left, right, run);
}

int followDoublesSse2(LevelFollowers& state, const double* left, const double* right,
                      const LevelFollowRun& run) noexcept
{
    return levels::follow(state, left, right, run);
}

const LevelKernels& levelKernels(VectorPath path) noexcept
{
    static const LevelKernels sse2{decibelsSse2, followFloatsSse2, followDoublesSse2};
    static const LevelKernels avx2{decibelsAvx2, followFloatsAvx2, followDoublesAvx2};
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
