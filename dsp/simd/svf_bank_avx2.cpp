// The rumble filter's analysis bank for processors with AVX2 (built with -mavx2 alone).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/svf_bank_impl.h"

namespace zel::dsp::simd {

void runRumbleBankAvx2(RumbleBank& bank, const double* left, const double* right, int count, RumbleBands* out) noexcept
{
    svfbank::run(bank, left, right, count, out);
}

} // namespace zel::dsp::simd
