#include "dsp/simd/vector_path.h"

#include <atomic>

namespace zel::dsp::simd {

namespace {
std::atomic<bool> baselineOnly{false};
} // namespace

bool processorHasAvx2() noexcept
{
    if (baselineOnly.load(std::memory_order_relaxed))
        return false;
    // Checks the processor's flag and the operating system's saving of the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

void useBaselineOnlyForTests(bool baseline) noexcept { baselineOnly.store(baseline, std::memory_order_relaxed); }

} // namespace zel::dsp::simd
