#include "dsp/detector_transforms.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

void LagProductTransform::prepare(int frameSize)
{
    if (!isPowerOfTwo(frameSize) || frameSize < 8)
        throw std::invalid_argument("lag product transform: size must be a power of two, at least 8");
    kernels_ = &simd::detectorTransformKernels(simd::bestVectorPath());
    const int half = frameSize / 2;
    half_.prepare(half);
    twiceCos_.assign(static_cast<std::size_t>(half), 0.0);
    twiceSin_.assign(static_cast<std::size_t>(half), 0.0);
    for (int i = 0; i < half / 2; ++i) {
        const double angle = std::numbers::pi * static_cast<double>(i) / static_cast<double>(half);
        const auto k = static_cast<std::size_t>(2 * i);
        twiceCos_[k] = twiceCos_[k + 1] = 2.0 * std::cos(angle);
        twiceSin_[k] = twiceSin_[k + 1] = 2.0 * std::sin(angle);
    }
    folded_.assign(static_cast<std::size_t>(half), {});
    size_ = frameSize;
}

void LagProductTransform::lagProducts(const std::complex<double>* spectrum, std::complex<double>* lags,
                                      int count) noexcept
{
    if (size_ == 0 || spectrum == nullptr || lags == nullptr || count <= 0)
        return;
    // With M = N/2 and p the powers of bins 0..M, the inverse transform at lag τ is
    //   (p[0] + (−1)^τ·p[M] + 2·Σ_{k=1..M−1} p[k]·cos(π·k·τ/M))/N.
    // The powers are folded into one frame y of M points whose real transform F gives the even
    // lags, Re F[j] at 2j, while the odd lags follow one another by Im F[j] from lag 1 on (which
    // takes a sum c of its own):
    //   y[0] = p[0] + p[M], y[M/2] = 2·p[M/2],
    //   y[i] = a + b ∓ 2·sin(π·i/M)·(a − b) at i and M − i, with a = p[i], b = p[M − i],
    //   c = p[0] − p[M] + Σ 2·cos(π·i/M)·(a − b).
    // Both channels' frames go into one complex transform (left + i·right), whose parts are
    // unpacked per lag. The powers are taken scaled by 1/(2N), a power of two and so exact: the
    // inverse's 1/N, and the half of each channel's part of the packed transform.
    const double scale = 0.125 / static_cast<double>(size_);
    auto* folded = reinterpret_cast<double*>(folded_.data());
    double oddSum[2];
    kernels_->foldPowers(reinterpret_cast<const double*>(spectrum), size_, scale, twiceCos_.data(), twiceSin_.data(),
                         folded, oddSum);
    // The lags read bins j < (count + 1)/2 of the transform and their mirrors M − j: only its ends.
    half_.forwardOfEnds(folded_.data(), folded_.data(), (count + 1) / 2);
    kernels_->unfoldLags(folded, size_, oddSum, reinterpret_cast<double*>(lags), count);
}

} // namespace zel::dsp
