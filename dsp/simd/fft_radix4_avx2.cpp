// The radix-4 FFT for processors with AVX2: four doubles per vector. Built with -mavx2 alone (no
// -mfma: every product and sum is rounded on its own, as on the baseline path).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/fft_radix4.h"

namespace zel::dsp::simd {

void radix4TransformAvx2(const radix4::Tables& tables, const std::complex<double>* in, std::complex<double>* out,
                         std::size_t outputs, bool inverse, bool keepSplit, std::size_t leading) noexcept
{
    radix4::transform<radix4::Double4>(tables, in, out, outputs, inverse, keepSplit, leading);
}

void radix4WindowedPairAvx2(const radix4::Tables& tables, const radix4::WindowedPair& pair) noexcept
{
    radix4::transformWindowedPair<radix4::Double4>(tables, pair);
}

} // namespace zel::dsp::simd
