// The engine's and the frame's passes for processors with AVX2 (built with -mavx2 alone).
#include "dsp/simd/engine_kernels_impl.h"

namespace zel::dsp::simd {
namespace {

// Takes eight samples a step and returns how many it took: for a count of 20 it returns 16, and
// the caller must handle the last 4. The other three passes finish their own tails.
std::int32_t takeInputAvx2(const float* left, const float* right, std::int32_t count, float limit, double* dry,
                           float* engineLeft, float* engineRight) noexcept
{
    return engine::takeInput(left, right, count, limit, dry, engineLeft, engineRight);
}
void copyFiniteAvx2(const float* in, float* out, std::int32_t count) noexcept { engine::copyFinite(in, out, count); }
void expanderTargetsAvx2(const double* verdicts, double* targets, std::int32_t count, double highest,
                         double weight) noexcept
{
    engine::expanderTargets(verdicts, targets, count, highest, weight);
}
void expanderGainsAvx2(const double* attenuationDb, std::int32_t count, double toNepers, float* left,
                       float* right) noexcept
{
    engine::expanderGains(attenuationDb, count, toNepers, left, right);
}

} // namespace

// engine_kernels.h does not declare this function, so a caller in another file needs a matching
// declaration of its own.
const EngineKernels& engineKernelsAvx2() noexcept;
const EngineKernels& engineKernelsAvx2() noexcept
{
    // The entries are matched by position to the members of EngineKernels, so both orders must
    // change together.
    static const EngineKernels avx2{takeInputAvx2, copyFiniteAvx2, expanderTargetsAvx2, expanderGainsAvx2};
    return avx2;
}

} // namespace zel::dsp::simd
