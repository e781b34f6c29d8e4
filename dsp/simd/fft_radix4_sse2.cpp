// The radix-4 FFT for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/fft_radix4.h"

namespace zel::dsp::simd {

void radix4TransformSse2(const radix4::Tables& tables, std::complex<double>* data, bool inverse) noexcept
{
    radix4::transform<radix4::Double2>(tables, data, inverse);
}

} // namespace zel::dsp::simd
