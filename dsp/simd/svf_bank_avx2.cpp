// The rumble filter's analysis for processors with AVX2 (built with -mavx2 alone).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/svf_bank_impl.h"

namespace zel::dsp::simd {

int analyseRumbleAvx2(RumbleBank& bank, const RumbleRun& run) noexcept { return svfbank::analyse(bank, run); }

void highPassRumbleAvx2(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept { svfbank::highPass(state, run); }

} // namespace zel::dsp::simd
