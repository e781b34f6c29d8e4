// The de-esser's filter bank for processors with AVX2 (built with -mavx2 alone).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/section_bank_impl.h"

namespace zel::dsp::simd {

void runDeEsserBankAvx2(DeEsserBank& bank, const double* left, const double* right, int count,
                        DeEsserBands* out) noexcept
{
    bank::run(bank, left, right, count, out);
}

} // namespace zel::dsp::simd
