#include "dsp/simd/fft_prototype.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zel::dsp::simd {

void FftPrototype::prepare(int frameSize, VectorPath path)
{
    if (frameSize < 1 || (frameSize & (frameSize - 1)) != 0)
        throw std::invalid_argument("FFT size must be a power of two");
    path_ = path == VectorPath::avx2 && processorHasAvx2() ? VectorPath::avx2 : VectorPath::sse2;
    const auto n = static_cast<std::uint32_t>(frameSize);
    int bits = 0;
    while ((1u << bits) < n)
        ++bits;
    reversed_.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t j = 0;
        for (int b = 0; b < bits; ++b)
            j |= ((i >> b) & 1u) << (bits - 1 - b);
        reversed_[i] = j;
    }
    const std::size_t count = n > 1 ? n - 1 : 0;
    twiddleReal_.assign(count, 1.0);
    twiddleImag_.assign(count, 0.0);
    twiddleImagInverse_.assign(count, 0.0);
    std::size_t offset = 0;
    for (std::uint32_t len = 2; len <= n; len *= 2) {
        for (std::uint32_t j = 0; j < len / 2; ++j) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(len);
            twiddleReal_[offset + j] = std::cos(angle);
            twiddleImag_[offset + j] = std::sin(angle);
            twiddleImagInverse_[offset + j] = -std::sin(angle);
        }
        offset += len / 2;
    }
    constexpr std::size_t padding = 64; // the imaginary array half a kilobyte apart in cache sets
    work_.assign(2 * static_cast<std::size_t>(n) + padding, 0.0);
    forwardTables_ = {
        n, reversed_.data(), twiddleReal_.data(), twiddleImag_.data(), work_.data(), work_.data() + n + padding};
    inverseTables_ = forwardTables_;
    inverseTables_.twiddleImag = twiddleImagInverse_.data();
}

void FftPrototype::run(std::complex<double>* data, bool inverse) noexcept
{
    const FftTables& tables = inverse ? inverseTables_ : forwardTables_;
    if (path_ == VectorPath::avx2)
        fftTransformAvx2(tables, data, inverse);
    else
        fftTransformSse2(tables, data, inverse);
}

void FftPrototype::forward(std::complex<double>* data) noexcept { run(data, false); }
void FftPrototype::inverse(std::complex<double>* data) noexcept { run(data, true); }

} // namespace zel::dsp::simd
