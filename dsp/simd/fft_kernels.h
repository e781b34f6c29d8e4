#pragma once
// The passes of the engine's radix-2 FFT (decimation in time, split real and imaginary work
// arrays, two stages fused per pass), compiled once per instruction set: SSE2, the baseline, and
// AVX2, in a file built with that flag alone (no fused multiply-add). Both run the same
// butterflies in the same order on every value; only the number of values per instruction
// differs, so both give the same bits as each other and as the one-lane form.

#include <complex>
#include <cstddef>
#include <cstdint>

namespace zel::dsp::simd {

/// What one transform needs: the size, the bit-reversal table, the twiddles of every stage one
/// after another (stage len holds exp(∓2πi·j/len), j < len/2) and the two work arrays.
struct FftTables {
    std::size_t size = 0;
    const std::uint32_t* reversed = nullptr;
    const double* twiddleReal = nullptr;
    const double* twiddleImag = nullptr; // of the direction wanted
    double* workReal = nullptr;
    double* workImag = nullptr;
};

/// In place; the inverse is scaled by 1/N.
void fftTransformSse2(const FftTables& tables, std::complex<double>* data, bool inverse) noexcept;
void fftTransformAvx2(const FftTables& tables, std::complex<double>* data, bool inverse) noexcept;

/// Whether this processor and its operating system run AVX2 code.
bool processorHasAvx2() noexcept;

} // namespace zel::dsp::simd
