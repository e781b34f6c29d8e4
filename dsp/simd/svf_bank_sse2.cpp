// The rumble filter's analysis for the SSE2 baseline (each four-lane operation as two SSE2 ones).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/svf_bank_impl.h"

namespace zel::dsp::simd {

int analyseRumbleSse2(RumbleBank& bank, const RumbleRun& run) noexcept { return svfbank::analyse(bank, run); }

void highPassRumbleSse2(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept { svfbank::highPass(state, run); }

} // namespace zel::dsp::simd
