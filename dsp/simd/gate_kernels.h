#pragma once
// The background gate's step over a run of samples (BackgroundGate::run): the detector's trackers
// sample by sample, its permission four samples per vector, the weight and attenuation recursions
// sample by sample (with AVX each group of four right after the trackers' steps that complete its
// rows, so that the recursions overlap), then the gains exp(−dB·ln10/20) and the products over the
// run in four lanes. Each value is the one the per-sample calls compute, bit for bit; one build per
// instruction set, chosen in the gate's prepare.

#include <cstdint>

#include "dsp/simd/vector_path.h"

namespace zel::dsp {
struct BackgroundGate;
}

namespace zel::dsp::simd {

/// The most samples one kernel call takes.
inline constexpr std::int32_t gateRunSamples = 64;

/// One run of the engine's gate step.
struct GateRun {
    const unsigned char* aligned; // per sample the aligned left and right as two floats (8 bytes)
    const double* backgroundWeights;
    std::int32_t count; // 1..gateRunSamples
    double gateDepth;
    float* outputLeft;
    float* outputRight;
};

/// `memoAttenuationDb` and `memoGain` are the caller's gain memo (BackgroundGate::GainMemo).
using GateStep = void (*)(BackgroundGate& gate, const GateRun& run, double& memoAttenuationDb,
                          double& memoGain) noexcept;

void gateStepSse2(BackgroundGate& gate, const GateRun& run, double& memoAttenuationDb, double& memoGain) noexcept;
void gateStepAvx2(BackgroundGate& gate, const GateRun& run, double& memoAttenuationDb, double& memoGain) noexcept;

/// The step of one path (AVX2 only where the processor has it).
GateStep gateStep(VectorPath path) noexcept;

} // namespace zel::dsp::simd
