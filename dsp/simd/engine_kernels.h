#pragma once
// The engine's and the frame's own passes over a sub-block, on the processor's vector path: the
// frame's sanitising input copy and its wet-only output, the expander's targets and its gains.
// Every lane computes what the scalar forms in dsp/engine_frame.cpp and dsp/restoration_engine.cpp
// compute, so both builds give the same bits. One instance per instruction set
// (engine_kernels_sse2.cpp, engine_kernels_avx2.cpp).

#include <cstdint>

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

/// The largest attenuation, in dB, that the expander's gains take (the engine's stay within 0..36 dB;
/// beyond this bound the gains' exponential would leave the range its vector core covers).
inline constexpr double expanderGainDbLimit = 6000.0;

struct EngineKernels {
    /// The frame's input copy over whole vectors of [0, count): dry[2i], dry[2i + 1] = the finite
    /// samples (non-finite as 0) of left and right widened, and engineLeft/engineRight the same
    /// samples within ±limit with subnormal ones as zeros of their sign. Returns how many samples
    /// it took (the rest, fewer than eight, is left to the caller).
    std::int32_t (*takeInput)(const float* left, const float* right, std::int32_t count, float limit, double* dry,
                              float* engineLeft, float* engineRight) noexcept;
    /// out[i] = in[i], or 0 where it is not finite, for i < count.
    void (*copyFinite)(const float* in, float* out, std::int32_t count) noexcept;
    /// targets[i] = clamp(finiteOrZero(verdicts[i]), 0, highest) · weight for i < count (the two
    /// may be the same array).
    void (*expanderTargets)(const double* verdicts, double* targets, std::int32_t count, double highest,
                            double weight) noexcept;
    /// left[i], right[i] scaled through double by exp(attenuationDb[i] · toNepers) wherever
    /// attenuationDb[i] is not 0, for i < count; elsewhere they stay as they are. Each attenuation
    /// times toNepers (−ln10/20) lies within ±expanderGainDbLimit·ln10/20.
    void (*expanderGains)(const double* attenuationDb, std::int32_t count, double toNepers, float* left,
                          float* right) noexcept;
};

const EngineKernels& engineKernels(VectorPath path) noexcept;

} // namespace zel::dsp::simd
