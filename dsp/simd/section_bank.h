#pragma once
// The de-esser's detector filters as five four-lane biquad sections, two stereo sections in each
// (lanes: first section left, right, second section left, right), run over a run of samples ahead
// of the per-sample decisions, since none of them depends on those decisions. Each lane computes
// exactly what the stereo section computes; one build per instruction set.

#include <cstdint>

namespace zel::dsp::simd {

/// One four-lane biquad section in transposed direct form II (see dsp/biquad.h).
struct QuadSection {
    double b0[4] = {1.0, 1.0, 1.0, 1.0};
    double b1[4] = {};
    double b2[4] = {};
    double a1[4] = {};
    double a2[4] = {};
    double s1[4] = {};
    double s2[4] = {};
};

/// [low-pass 1200 a | high-pass 3500 a] on the input, [1200 b | 3500 b] on their outputs,
/// [low-pass 9500 a | air high-pass a] on the sibilant band and the input, [9500 b | air b], and
/// [band-pass 2200 | 5 kHz cut band] on the input.
struct DeEsserBank {
    QuadSection first, second, third, fourth, fifth;
};

/// Per sample: low band, sibilant band, air band, mid band and the 5 kHz cut band, left and right.
struct DeEsserBands {
    double low[2], sibilant[2], air[2], mid[2], cut5000[2];
};

using DeEsserBankRun = void (*)(DeEsserBank& bank, const double* left, const double* right, int count,
                                DeEsserBands* out) noexcept;

void runDeEsserBankSse2(DeEsserBank& bank, const double* left, const double* right, int count,
                        DeEsserBands* out) noexcept;
void runDeEsserBankAvx2(DeEsserBank& bank, const double* left, const double* right, int count,
                        DeEsserBands* out) noexcept;

} // namespace zel::dsp::simd
