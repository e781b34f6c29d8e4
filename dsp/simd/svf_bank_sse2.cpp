// The rumble filter's analysis bank for the SSE2 baseline (each four-lane operation as two SSE2 ones).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/svf_bank_impl.h"

namespace zel::dsp::simd {

void runRumbleBankSse2(RumbleBank& bank, const double* left, const double* right, int count, RumbleBands* out) noexcept
{
    svfbank::run(bank, left, right, count, out);
}

} // namespace zel::dsp::simd
