#pragma once
// The expander detector's way back from a spectrum to lag products. The detector transforms two
// real, zero-padded histories packed as left + i·right; the lag products Σ d[i]·d[i + τ] of both
// are the inverse transform of the two power spectra |XL|², |XR|². Those are real and even
// (P[N − k] = P[k]), so their inverse is a cosine transform of the N/2 + 1 bins 0..N/2 (a DCT-I),
// which takes a transform of N/4 complex points per channel: both channels share one of N/2.
// Keeps the stage contract (dsp/stage_contract.h): prepare sizes the tables, the transform
// allocates nothing.

#include <complex>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/detector_transforms.h"

namespace zel::dsp {

class LagProductTransform {
public:
    /// `frameSize` N: the size of the packed spectra, a power of two, at least 8; throws
    /// std::invalid_argument otherwise.
    void prepare(int frameSize);
    int size() const noexcept { return size_; }

    /// `spectrum`: the N bins of the forward transform of left + i·right (two real frames).
    /// Writes lags[τ] = (Σ left[i]·left[i + τ], Σ right[i]·right[i + τ]) (circular over N, as the
    /// real and imaginary part) for τ = 0..count − 1, count ≤ N/2 + 1: the values of the inverse
    /// transform of (|XL|², |XR|²), at rounding level. The spectrum keeps its values.
    void lagProducts(const std::complex<double>* spectrum, std::complex<double>* lags,
                     int count) noexcept VEXLO_NONBLOCKING;

private:
    const simd::DetectorTransformKernels* kernels_ = &simd::detectorTransformKernels(simd::VectorPath::sse2);
    int size_ = 0;
    Fft half_;                                 // N/2 points: both channels' cosine sums
    std::vector<double> twiceCos_;             // 2·cos(π·i/(N/2)), i < N/4, each twice (both channels)
    std::vector<double> twiceSin_;             // 2·sin(π·i/(N/2)), the same way
    std::vector<std::complex<double>> folded_; // the folded powers, then their transform
};

} // namespace zel::dsp
