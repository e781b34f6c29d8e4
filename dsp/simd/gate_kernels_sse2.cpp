// The gate's step for the SSE2 baseline (each four-lane operation as two SSE2 ones).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/gate_kernels_impl.h"

namespace zel::dsp::simd {

void gateStepSse2(BackgroundGate& gate, const GateRun& run, double& memoAttenuationDb, double& memoGain) noexcept
{
    gate::step(gate, run, memoAttenuationDb, memoGain);
}

GateStep gateStep(VectorPath path) noexcept { return path == VectorPath::avx2 ? gateStepAvx2 : gateStepSse2; }

} // namespace zel::dsp::simd
