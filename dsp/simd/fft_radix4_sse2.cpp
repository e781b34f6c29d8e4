// The radix-4 FFT for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/fft_radix4.h"

namespace zel::dsp::simd {

void radix4TransformSse2(const radix4::Tables& tables, const std::complex<double>* in, std::complex<double>* out,
                         std::size_t outputs, bool inverse, bool keepSplit, std::size_t leading) noexcept
{
    radix4::transform<radix4::Double2>(tables, in, out, outputs, inverse, keepSplit, leading);
}

void radix4WindowedPairSse2(const radix4::Tables& tables, const radix4::WindowedPair& pair) noexcept
{
    radix4::transformWindowedPair<radix4::Double2>(tables, pair);
}

} // namespace zel::dsp::simd
