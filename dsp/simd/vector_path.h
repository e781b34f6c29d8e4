#pragma once
// The vector paths of the engine's kernels: the SSE2 baseline, which every x86-64 processor runs,
// and AVX2, chosen in prepare where the processor (and its operating system) offers it. Every
// kernel gives the same bits on both; a render never depends on the machine.

namespace zel::dsp::simd {

enum class VectorPath { sse2, avx2 };

/// Whether this processor and its operating system run AVX2 code (false while tests ask for the
/// baseline only).
bool processorHasAvx2() noexcept;

/// The path the stages prepare for: AVX2 where available, else the baseline.
inline VectorPath bestVectorPath() noexcept { return processorHasAvx2() ? VectorPath::avx2 : VectorPath::sse2; }

/// Tests: makes the prepares that follow take the baseline path (false: back to the processor's).
void useBaselineOnlyForTests(bool baselineOnly) noexcept;

} // namespace zel::dsp::simd
