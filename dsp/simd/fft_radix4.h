#pragma once
// The radix-4 FFT (fft_radix4_impl.h) with its passes chosen once, at prepare, from the
// processor's features. Forward unscaled, inverse scaled by 1/N, sizes 16 and up.

#include "dsp/simd/vector_path.h"
#include "dsp/simd/fft_radix4_impl.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace zel::dsp::simd {

void radix4TransformSse2(const radix4::Tables& tables, const std::complex<double>* in, std::complex<double>* out,
                         std::size_t outputs, bool inverse, bool keepSplit, std::size_t leading) noexcept;
void radix4TransformAvx2(const radix4::Tables& tables, const std::complex<double>* in, std::complex<double>* out,
                         std::size_t outputs, bool inverse, bool keepSplit, std::size_t leading) noexcept;
void radix4WindowedPairSse2(const radix4::Tables& tables, const radix4::WindowedPair& pair) noexcept;
void radix4WindowedPairAvx2(const radix4::Tables& tables, const radix4::WindowedPair& pair) noexcept;

class Radix4Fft {
public:
    /// `frameSize` a power of two of at least 16; `path` the kernels to use (AVX2 only where the
    /// processor has it); `evenInverse`: also the table inverseOfEven() needs.
    void prepare(int frameSize, VectorPath path, bool evenInverse = false);
    VectorPath path() const noexcept { return path_; }
    void forward(std::complex<double>* data) noexcept { forward(data, data); }
    void inverse(std::complex<double>* data) noexcept { inverse(data, data, size()); }
    /// From `in` to `out` (the same array or apart; `in` is left as it was when apart).
    void forward(const std::complex<double>* in, std::complex<double>* out) noexcept;
    /// forward() of an input whose values from `leading` on are zero: those may be left unread.
    void forwardOfLeading(const std::complex<double>* in, std::complex<double>* out, int leading) noexcept;
    /// forward() of which only the lowest and highest `ends` bins are wanted: with `ends` ≤ N/4
    /// only bins below N/4 and from 3N/4 on are written, the middle half of `out` keeps what it held.
    void forwardOfEnds(const std::complex<double>* in, std::complex<double>* out, int ends) noexcept;
    /// Only out[0..outputs − 1] are written, `outputs` rounded up to a multiple of 4 (at most N);
    /// the rest of `out` keeps what it held.
    void inverse(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept;
    /// inverse() of a spectrum with X[N − k] = X[k] of which only bins 0..N/2 are read (after a
    /// prepare with `evenInverse`).
    void inverseOfEven(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept;
    /// The transform of `in` left split, in order: real parts at splitReal(), imaginary parts at
    /// splitImag() (the same values as forward(), valid until the next transform).
    void forwardSplit(const std::complex<double>* in) noexcept;
    /// forwardSplit() of the stereo frame left[j]·window[j] + i·right[j]·window[j], j < N (the
    /// products in double), without forming it first: the same bits.
    void forwardSplitWindowed(const float* left, const float* right, const double* window) noexcept;
    const double* splitReal() const noexcept { return forwardTables_.workReal; }
    const double* splitImag() const noexcept { return forwardTables_.workImag; }
    int size() const noexcept { return static_cast<int>(forwardTables_.size); }

private:
    VectorPath path_ = VectorPath::sse2;
    std::vector<std::uint32_t> reversed_;
    std::vector<double> forwardTwiddles_, inverseTwiddles_, work_;
    radix4::Tables forwardTables_{}, inverseTables_{}, evenInverseTables_{};
};

} // namespace zel::dsp::simd
