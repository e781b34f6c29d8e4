// The de-esser's filter bank for the SSE2 baseline (each four-lane operation as two SSE2 ones).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/section_bank_impl.h"

namespace zel::dsp::simd {

void runDeEsserBankSse2(DeEsserBank& bank, const double* left, const double* right, int count,
                        DeEsserBands* out) noexcept
{
    bank::run(bank, left, right, count, out);
}

} // namespace zel::dsp::simd
