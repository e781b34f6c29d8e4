#include "dsp/simd/fft_radix4.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zel::dsp::simd {

void Radix4Fft::prepare(int frameSize, VectorPath path, bool evenInverse)
{
    if (frameSize < 16 || (frameSize & (frameSize - 1)) != 0)
        throw std::invalid_argument("FFT size must be a power of two of at least 16");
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
    // Per pass of quarter length h: w^m = exp(∓2πi·m·j/4h) for m = 1, 2, 3, each the exact
    // cos/sin of its angle.
    forwardTwiddles_.clear();
    inverseTwiddles_.clear();
    for (std::size_t h = (bits & 1) != 0 ? 8 : 4; 4 * h <= n; h *= 4) {
        for (std::size_t m = 1; m <= 3; ++m) {
            const std::size_t base = forwardTwiddles_.size();
            forwardTwiddles_.resize(base + 2 * h);
            inverseTwiddles_.resize(base + 2 * h);
            for (std::size_t j = 0; j < h; ++j) {
                const double angle = 2.0 * std::numbers::pi * static_cast<double>(m * j) / static_cast<double>(4 * h);
                forwardTwiddles_[base + j] = std::cos(angle);
                forwardTwiddles_[base + h + j] = -std::sin(angle);
                inverseTwiddles_[base + j] = std::cos(angle);
                inverseTwiddles_[base + h + j] = std::sin(angle);
            }
        }
    }
    constexpr std::size_t padding = 64; // the imaginary array half a kilobyte apart in cache sets
    work_.assign(2 * static_cast<std::size_t>(n) + padding, 0.0);
    forwardTables_ = {n, reversed_.data(), forwardTwiddles_.data(), work_.data(), work_.data() + n + padding};
    inverseTables_ = forwardTables_;
    inverseTables_.twiddles = inverseTwiddles_.data();
    // An even spectrum's bin N − k is its bin k: the first pass reads the lower half only, the
    // upper half's values as their mirror images.
    evenInverseTables_ = {};
    if (evenInverse) {
        evenInverseTables_ = inverseTables_;
        evenInverseTables_.evenSpectrum = true;
    }
}

void Radix4Fft::forward(const std::complex<double>* in, std::complex<double>* out) noexcept
{
    const std::size_t n = forwardTables_.size;
    if (path_ == VectorPath::avx2)
        radix4TransformAvx2(forwardTables_, in, out, n, false, false, n);
    else
        radix4TransformSse2(forwardTables_, in, out, n, false, false, n);
}

void Radix4Fft::forwardOfLeading(const std::complex<double>* in, std::complex<double>* out, int leading) noexcept
{
    const std::size_t n = forwardTables_.size;
    const std::size_t count = leading < 0 ? 0 : static_cast<std::size_t>(leading);
    if (path_ == VectorPath::avx2)
        radix4TransformAvx2(forwardTables_, in, out, n, false, false, count);
    else
        radix4TransformSse2(forwardTables_, in, out, n, false, false, count);
}

void Radix4Fft::forwardOfEnds(const std::complex<double>* in, std::complex<double>* out, int ends) noexcept
{
    const std::size_t n = forwardTables_.size;
    const std::size_t outputs = ends >= 0 && static_cast<std::size_t>(ends) <= n / 4 ? n / 4 : n;
    if (path_ == VectorPath::avx2)
        radix4TransformAvx2(forwardTables_, in, out, outputs, false, false, n);
    else
        radix4TransformSse2(forwardTables_, in, out, outputs, false, false, n);
}

void Radix4Fft::forwardSplit(const std::complex<double>* in) noexcept
{
    const std::size_t n = forwardTables_.size;
    if (path_ == VectorPath::avx2)
        radix4TransformAvx2(forwardTables_, in, nullptr, n, false, true, n);
    else
        radix4TransformSse2(forwardTables_, in, nullptr, n, false, true, n);
}

void Radix4Fft::forwardSplitWindowed(const float* left, const float* right, const double* window) noexcept
{
    const radix4::WindowedPair pair{left, right, window};
    if (path_ == VectorPath::avx2)
        radix4WindowedPairAvx2(forwardTables_, pair);
    else
        radix4WindowedPairSse2(forwardTables_, pair);
}

void Radix4Fft::inverseOfEven(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept
{
    const std::size_t n = evenInverseTables_.size;
    if (outputs <= 0 || n == 0)
        return;
    const std::size_t wanted = std::min((static_cast<std::size_t>(outputs) + 3) & ~std::size_t{3}, n);
    if (path_ == VectorPath::avx2)
        radix4TransformAvx2(evenInverseTables_, in, out, wanted, true, false, n);
    else
        radix4TransformSse2(evenInverseTables_, in, out, wanted, true, false, n);
}

void Radix4Fft::inverse(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept
{
    const std::size_t n = inverseTables_.size;
    if (outputs <= 0)
        return;
    const std::size_t wanted = std::min((static_cast<std::size_t>(outputs) + 3) & ~std::size_t{3}, n);
    if (path_ == VectorPath::avx2)
        radix4TransformAvx2(inverseTables_, in, out, wanted, true, false, n);
    else
        radix4TransformSse2(inverseTables_, in, out, wanted, true, false, n);
}

} // namespace zel::dsp::simd
