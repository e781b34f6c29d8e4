// The engine's and the frame's passes for the SSE2 baseline.
#include "dsp/simd/engine_kernels_impl.h"

namespace zel::dsp::simd {
namespace {

std::int32_t takeInputSse2(const float* left, const float* right, std::int32_t count, float limit, double* dry,
                           float* engineLeft, float* engineRight) noexcept
{
    return engine::takeInput(left, right, count, limit, dry, engineLeft, engineRight);
}
void copyFiniteSse2(const float* in, float* out, std::int32_t count) noexcept { engine::copyFinite(in, out, count); }
void expanderTargetsSse2(const double* verdicts, double* targets, std::int32_t count, double highest,
                         double weight) noexcept
{
    engine::expanderTargets(verdicts, targets, count, highest, weight);
}
void expanderGainsSse2(const double* attenuationDb, std::int32_t count, double toNepers, float* left,
                       float* right) noexcept
{
    engine::expanderGains(attenuationDb, count, toNepers, left, right);
}

} // namespace

const EngineKernels& engineKernelsAvx2() noexcept;

const EngineKernels& engineKernels(VectorPath path) noexcept
{
    static const EngineKernels sse2{takeInputSse2, copyFiniteSse2, expanderTargetsSse2, expanderGainsSse2};
    return path == VectorPath::avx2 && processorHasAvx2() ? engineKernelsAvx2() : sse2;
}

} // namespace zel::dsp::simd
