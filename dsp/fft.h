#pragma once
// The FFT of the spectral stages (background attenuator, strength governor): an in-place radix-2
// transform over complex doubles, and the unpacking of two real frames transformed as one.
// Keeps the stage contract (dsp/stage_contract.h): prepare sizes the tables, the transforms
// allocate nothing.

#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/nonblocking.h"
#include "dsp/simd/fft_radix4.h"

namespace zel::dsp {

/// In-place decimation-in-time FFT over complex doubles. The twiddle factors are tables of the
/// exact cos/sin of each angle, computed once in prepare(). Forward is unscaled; inverse is scaled
/// by 1/N, so inverse(forward(x)) = x within rounding.
///
/// From 16 points on (the spectral stages' 2048 and 4096) it is the radix-4 transform of
/// dsp/simd/fft_radix4.h on the vector path prepare() finds (SSE2 or AVX2, the same bits either
/// way). Smaller sizes run the radix-2 transform on a split (real and imaginary arrays) copy of the
/// data, which the bit-reversal permutation fills, two radix-2 stages per pass over memory.
class Fft {
public:
    /// `frameSize` must be a power of two, at least 1; throws std::invalid_argument otherwise.
    /// `evenInverse` also prepares inverseOfEven().
    void prepare(int frameSize, bool evenInverse = false);
    int size() const noexcept { return size_; }

    void forward(std::complex<double>* data) noexcept VEXLO_NONBLOCKING { forward(data, data); }
    void inverse(std::complex<double>* data) noexcept VEXLO_NONBLOCKING { inverse(data, data, size_); }
    /// The transform of `in` into `out`: the same array, or apart (then `in` keeps its values).
    void forward(const std::complex<double>* in, std::complex<double>* out) noexcept VEXLO_NONBLOCKING;
    /// forward(in, out) of an input whose values from `leading` on are zero (a zero-padded frame):
    /// those may be left unread. Up to 5N/8 nonzero values at an odd power of two (512 points, for
    /// one) the first pass leaves out the rest; the values are those of forward(), at most a zero's
    /// sign apart.
    void forwardOfLeading(const std::complex<double>* in, std::complex<double>* out,
                          int leading) noexcept VEXLO_NONBLOCKING;
    /// forward(in, out) of which only the lowest and highest `ends` bins are wanted (the
    /// transform's ends, near 0 and near N): with `ends` ≤ N/4 from 16 points on, only bins below
    /// N/4 and from 3N/4 on are written, with forward()'s values, and the middle half of `out`
    /// keeps what it held; otherwise the whole transform is written.
    void forwardOfEnds(const std::complex<double>* in, std::complex<double>* out, int ends) noexcept VEXLO_NONBLOCKING;
    /// The inverse of `in` into `out` (the same array or apart), of which only the first `outputs`
    /// values, rounded up to a multiple of 4 (at most N), are written: the rest of `out` keeps what
    /// it held. The values written are those of the full inverse, bit for bit.
    void inverse(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept VEXLO_NONBLOCKING;

    /// inverse(in, out, outputs) of a spectrum with X[N − k] = X[k] (a real, even frame's, or two
    /// packed as left + i·right), of which only bins 0..N/2 are read: the same values as inverse()
    /// of the whole spectrum. Needs a prepare with `evenInverse`.
    void inverseOfEven(const std::complex<double>* in, std::complex<double>* out,
                       int outputs) noexcept VEXLO_NONBLOCKING;

    /// The real and imaginary parts of a transform, N values each, in order.
    struct SplitSpectrum {
        const double* real = nullptr;
        const double* imag = nullptr;
    };
    /// The forward transform of `in` (which keeps its values), left split in the transform's own
    /// work arrays: the same values as forward(), valid until the next transform.
    SplitSpectrum forwardSplit(const std::complex<double>* in) noexcept VEXLO_NONBLOCKING;
    /// forwardSplit() of the stereo frame left[j]·window[j] + i·right[j]·window[j], j < N (the
    /// products in double), with the windowing done as the transform reads the samples: the same
    /// values as windowing into complex values first.
    SplitSpectrum forwardSplitWindowed(const float* left, const float* right,
                                       const double* window) noexcept VEXLO_NONBLOCKING;

private:
    /// `out` null: the result stays in the work arrays (the small sizes' transform).
    /// `reversed`: the permutation table (bitReversed_, or bitReversedEven_ for an even spectrum).
    void transform(const std::complex<double>* in, std::complex<double>* out, bool inverse, int outputs,
                   const std::uint32_t* reversed) noexcept;

    int size_ = 0;
    bool evenInverse_ = false;
    std::vector<std::uint32_t> bitReversed_;     // bitReversed_[i]: the index whose bits reversed are i
    std::vector<std::uint32_t> bitReversedEven_; // min(r, N − r) of each, for inverseOfEven()
    // Twiddles of every stage, one after another: stage len holds exp(−2πi·j/len), j < len/2.
    std::vector<double> twiddleReal_;
    std::vector<double> twiddleImag_;            // forward: sin of the negative angle
    std::vector<double> twiddleImagInverse_;     // inverse: the conjugates
    std::vector<double> work_;                   // the real and imaginary work arrays of N values
    std::vector<std::complex<double>> windowed_; // the small sizes' windowed input
    static constexpr int largeSize = 16;         // from here on the radix-4 transform
    simd::Radix4Fft large_;
};

/// Two real frames in one transform: with Z = FFT(xL + i·xR), XL[k] = (Z[k] + conj Z[N−k])/2 and
/// XR[k] = (Z[k] − conj Z[N−k])/(2i). Overwrites bins 0..N/2 of `packed` with XL and writes XR
/// into bins 0..N/2 of `right` (the same transform as two separate ones, at half the cost).
void unpackTwoRealSpectra(std::complex<double>* packed, std::complex<double>* right,
                          int frameSize) noexcept VEXLO_NONBLOCKING;

} // namespace zel::dsp
