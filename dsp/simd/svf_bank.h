#pragma once
// The rumble filter's analysis cascades as four-lane state-variable sections (see
// dsp/svf_section.h), run over a run of samples ahead of the per-sample detector, which none of
// them depends on. Lanes: first cascade left, right, second cascade left, right. Each lane
// computes exactly what the stereo cascade computes; one build per instruction set.

namespace zel::dsp::simd {

/// One four-lane section: coefficients and states per lane; `highPass` lanes pass their
/// high-pass output on, the others their low-pass output.
struct QuadSvf {
    double a1[4] = {1.0, 1.0, 1.0, 1.0};
    double a2[4] = {};
    double a3[4] = {};
    double k[4] = {};
    double highPass[4] = {}; // 1 for a high-pass lane
    double s1[4] = {};
    double s2[4] = {};
};

/// [low-pass 220 | low-pass 42] on the input, two sections; then [high-pass 45 on the 220 output |
/// low-pass 5 on the input], two sections.
struct RumbleBank {
    QuadSvf first[2];
    QuadSvf second[2];
};

/// Per sample: the 220 Hz low-pass, the hum band (45..220 Hz) and the rumble band (5..42 Hz).
struct RumbleBands {
    double lowPass220[2], hum[2], rumble[2];
};

using RumbleBankRun = void (*)(RumbleBank& bank, const double* left, const double* right, int count,
                               RumbleBands* out) noexcept;

void runRumbleBankSse2(RumbleBank& bank, const double* left, const double* right, int count, RumbleBands* out) noexcept;
void runRumbleBankAvx2(RumbleBank& bank, const double* left, const double* right, int count, RumbleBands* out) noexcept;

} // namespace zel::dsp::simd
