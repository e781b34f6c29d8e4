#pragma once
// Level conversions of the detectors over a run of samples, on the processor's vector path: the
// non-recursive decibel maths, split from the recursions that feed it. Every lane computes
// what the scalar form computes (dsp/fast_math.h), so both builds give the same bits. One
// instance per instruction set (level_kernels_sse2.cpp, level_kernels_avx2.cpp).

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

/// The detectors' level floor: a power at or below floorPower reads as exactly floorDb (which is
/// what the library's log10 gives for it), so silence has a finite level.
inline constexpr double floorPower = 1e-30;
inline constexpr double floorDb = -300.0;

struct LevelKernels {
    /// db[i] = 10·log10(power[i]), and exactly floorDb where power[i] ≤ floorPower.
    void (*decibels)(const double* power, int count, double* db) noexcept;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const LevelKernels& levelKernels(VectorPath path) noexcept;

void decibelsSse2(const double* power, int count, double* db) noexcept;
void decibelsAvx2(const double* power, int count, double* db) noexcept;

} // namespace zel::dsp::simd
