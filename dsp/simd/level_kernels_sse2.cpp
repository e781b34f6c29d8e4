// The level kernels for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/level_kernels_impl.h"

namespace zel::dsp::simd {

void decibelsSse2(const double* power, int count, double* db) noexcept
{
    levels::decibels<levels::Double2>(power, count, db);
}

const LevelKernels& levelKernels(VectorPath path) noexcept
{
    static const LevelKernels sse2{decibelsSse2};
    static const LevelKernels avx2{decibelsAvx2};
    return path == VectorPath::avx2 && processorHasAvx2() ? avx2 : sse2;
}

} // namespace zel::dsp::simd
