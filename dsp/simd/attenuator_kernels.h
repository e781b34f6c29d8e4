#pragma once
// The background attenuator's per-frame loops on the processor's vector path: the inverse
// transform of a spectrum that holds only the removal ramp's low bins, the overlap-add of a
// removed frame's low part and gain and the read-back of the dry samples. Every lane runs the
// operations of the scalar form in its order, so both builds give the same bits. One instance per instruction set
// (attenuator_kernels_sse2.cpp, attenuator_kernels_avx2.cpp).

#include <complex>

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

/// Tables of the inverse transform (scaled by 1/N) of an N-point spectrum that is zero but for
/// bins 0..B − 1 and N − B + 1..N − 1. With Q the smallest power of two of at least 2B − 1 and
/// P = N/Q, output n = r + P·s is the Q-point inverse transform over s of the bins k (taken
/// mod Q) turned by e^{2πi·k·r/N}: P transforms of Q points instead of one of N points.
struct LowBandInverse {
    int binCount = 0;                    // B
    int points = 0;                      // Q: 32 or 64
    int columns = 0;                     // P: a multiple of 4
    double scale = 0.0;                  // 1/N
    const double* turnReal = nullptr;    // cos(2π·k·r/N) at k·P + r, for k < B and r < P
    const double* turnImag = nullptr;    // sin(2π·k·r/N), likewise
    const double* twiddleReal = nullptr; // cos(2π·j/Q) for j < Q
    const double* twiddleImag = nullptr; // sin(2π·j/Q)
};

struct AttenuatorKernels {
    /// real[n] + i·imag[n] for n < N: the inverse transform of `bins` (bins 0..B − 1, then bins
    /// N − k for k = 1..B − 1), the same values as the full inverse transform within rounding.
    void (*lowBandInverse)(const LowBandInverse& tables, const std::complex<double>* bins, double* real,
                           double* imag) noexcept;
    /// For j < count: removal[j] += low[j]·scaledSynthesis[j] for each channel whose removal is
    /// not null (`lowRight` may be null only when removalRight is), gains[j] += share·products[j],
    /// weights[j] += products[j]. The windowed frame's own share of the removal is gains[j]·x[j],
    /// applied by readRemoved.
    void (*overlapAddRemoved)(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                              const double* products, double share, int count, double* removalLeft,
                              double* removalRight, double* gains, double* weights) noexcept;
    /// With x = clamp(stored[j], ±limit): out[j] = (float)(x − (x·gains[j] + removal[j])) and
    /// removal[j] = 0 for j < count; also alsoClear[j] = 0 when it is not null, and gains[j] = 0
    /// when clearGains is set. Finite stored samples.
    void (*readRemoved)(const float* stored, double limit, double* gains, bool clearGains, double* removal, float* out,
                        int count, double* alsoClear) noexcept;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const AttenuatorKernels& attenuatorKernels(VectorPath path) noexcept;

void lowBandInverseSse2(const LowBandInverse& tables, const std::complex<double>* bins, double* real,
                        double* imag) noexcept;
void lowBandInverseAvx2(const LowBandInverse& tables, const std::complex<double>* bins, double* real,
                        double* imag) noexcept;
void overlapAddRemovedSse2(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                           const double* products, double share, int count, double* removalLeft, double* removalRight,
                           double* gains, double* weights) noexcept;
void overlapAddRemovedAvx2(const double* lowLeft, const double* lowRight, const double* scaledSynthesis,
                           const double* products, double share, int count, double* removalLeft, double* removalRight,
                           double* gains, double* weights) noexcept;
void readRemovedSse2(const float* stored, double limit, double* gains, bool clearGains, double* removal, float* out,
                     int count, double* alsoClear) noexcept;
void readRemovedAvx2(const float* stored, double limit, double* gains, bool clearGains, double* removal, float* out,
                     int count, double* alsoClear) noexcept;

} // namespace zel::dsp::simd
