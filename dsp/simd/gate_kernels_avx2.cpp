// The gate's step for processors with AVX2 (built with -mavx2 alone).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/gate_kernels_impl.h"

namespace zel::dsp::simd {

void gateStepAvx2(BackgroundGate& gate, const GateRun& run, double& memoAttenuationDb, double& memoGain) noexcept
{
    gate::step(gate, run, memoAttenuationDb, memoGain);
}

} // namespace zel::dsp::simd
