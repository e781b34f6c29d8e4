// The FFT passes for the SSE2 baseline: two doubles per vector.
#include "dsp/simd/fft_kernels_impl.h"

namespace zel::dsp::simd {

void fftTransformSse2(const FftTables& tables, std::complex<double>* data, bool inverse) noexcept
{
    kernels::transform<kernels::Double2>(tables, data, inverse);
}

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

} // namespace zel::dsp::simd

#include "dsp/simd/fft_radix4.h"

namespace zel::dsp::simd {

void radix4TransformSse2(const radix4::Tables& tables, std::complex<double>* data, bool inverse) noexcept
{
    radix4::transform<radix4::Double2>(tables, data, inverse);
}

} // namespace zel::dsp::simd
