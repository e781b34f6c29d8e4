#pragma once
// The FFT with its passes chosen once, at prepare, from the processor's features: the same tables
// and butterflies as zel::dsp::Fft, run with SSE2 or with AVX2.

#include "dsp/simd/fft_kernels.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace zel::dsp::simd {

enum class VectorPath {
    sse2,
    avx2
};

class FftPrototype {
public:
    /// `frameSize` a power of two; `path` the passes to use (avx2 only where the processor has it).
    void prepare(int frameSize, VectorPath path);
    void forward(std::complex<double>* data) noexcept;
    void inverse(std::complex<double>* data) noexcept;

private:
    void run(std::complex<double>* data, bool inverse) noexcept;

    VectorPath path_ = VectorPath::sse2;
    std::vector<std::uint32_t> reversed_;
    std::vector<double> twiddleReal_, twiddleImag_, twiddleImagInverse_, work_;
    FftTables forwardTables_{}, inverseTables_{};
};

} // namespace zel::dsp::simd
