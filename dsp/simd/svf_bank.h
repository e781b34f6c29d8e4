#pragma once
// The rumble filter's analysis over a run of samples, ahead of its per-sample decisions, which
// none of it depends on: the analysis cascades as four-lane state-variable sections (see
// dsp/svf_section.h; lanes: first cascade left, right, second cascade left, right), the band and
// full-band powers with their one-pole smoothing, the onset test, and the bands of the samples
// the decimated history keeps. One build per instruction set, each giving the same bits.

#include <cstdint>

namespace zel::dsp::simd {

/// One four-lane section: coefficients and states per lane. In the second sections lanes 0 and 1
/// pass their high-pass output on, elsewhere each lane its low-pass output. For prewarped frequency g and damping k
/// (a1 = 1/(1 + g(g + k)), a2 = g·a1), with the first integrator kept at half its value:
///   d = x − s2, bp = 2a1·(s1/2) + a2·d, lp = s2 + g·bp, hp = d − (g + k)·bp,
///   s1/2 ← bp − s1/2, s2 ← lp + g·bp.
struct QuadSvf {
    double twiceA1[4] = {2.0, 2.0, 2.0, 2.0};
    double a2[4] = {};
    double g[4] = {};
    double gPlusK[4] = {};
    double halfS1[4] = {};
    double s2[4] = {};
};

/// Every this many samples (counted from the bank's reset) a state below 1e-25 in magnitude is
/// stored as 0, so that decaying tails never reach denormals.
constexpr int rumbleFlushInterval = 32;

/// [low-pass 220 | low-pass 42] on the input, two sections; then [high-pass 45 on the 220 output |
/// low-pass 5 on the input], two sections. Then the smoothed powers, y = x·(1 − c) + y·c, with
/// their coefficients c: hum band slow (180 ms), rumble band slow (180 ms) and fast (20 ms), full
/// band fast (20 ms) and slow (300 ms, for the onset test).
struct RumbleBank {
    QuadSvf first[2];
    QuadSvf second[2];
    double powers[5] = {};
    double keep[5] = {};
    std::int32_t flushPhase = 0; // samples since the last state flush, 0..rumbleFlushInterval − 1
};

/// A sample the decimated history keeps: its bands, and the smoothed powers the detector reads
/// when it runs on that sample.
struct RumbleCapture {
    double lowPass220[2], hum[2], rumble[2];
    double humSlow, rumbleSlow, rumbleFast;
};

struct RumbleRun {
    const float* inputLeft; // either may be null: silence
    const float* inputRight;
    int count;        // 1..256
    int firstCapture; // the first sample index kept for the history (may be ≥ count), then every `decimation`
    int decimation;
    float* samplesLeft; // count each: the input read as finite floats (may be the input itself)
    float* samplesRight;
    double* widened;         // 2·count: the same as doubles, left and right of each sample side by side
    std::int16_t* onsets;    // the samples where the full-band fast power jumps above four times the slow one
    RumbleCapture* captures; // one per kept sample
};

/// Returns the number of onsets.
using RumbleAnalysis = int (*)(RumbleBank& bank, const RumbleRun& run) noexcept;

int analyseRumbleSse2(RumbleBank& bank, const RumbleRun& run) noexcept;
int analyseRumbleAvx2(RumbleBank& bank, const RumbleRun& run) noexcept;

/// The engaged high-pass: a sixth-order Butterworth as three high-pass sections in series, both
/// channels as the two lanes of each state, with the first integrator kept halved. For the
/// prewarped cutoff g = tan(π·f/fs) of the sample and the section's damping k (a1 = 1/(1 + g(g + k)),
/// a2 = g·a1):
///   d = x − s2, bp = 2a1·(s1/2) + a2·d, lp = s2 + g·bp, s1/2 ← bp − s1/2, s2 ← lp + g·bp,
///   hp = d − (g + k)·bp.
/// Every rumbleFlushInterval samples of its own count (since the state was cleared) a state below
/// 1e-25 in magnitude is stored as 0 (the halved one below 0.5e-25).
struct RumbleHighPass {
    double halfS1[3][2] = {};
    double s2[3][2] = {};
    std::int32_t flushPhase = 0; // samples since the last state flush, 0..rumbleFlushInterval − 1
};

struct RumbleHighPassRun {
    const double* widened; // 2·count: the input, left and right of each sample side by side
    // count: each sample's cutoff (below 1e-9 Hz taken as 1e-9 Hz), or null for a glide: from
    // *glideHz on, each sample's cutoff c ← glideShareHz + glideKeep·c, and *glideHz left at the
    // last one.
    const double* cutoffsHz;
    double* glideHz;
    double glideShareHz;
    double glideKeep;
    const double* weights; // count: the filtered share of each output sample, or null for 1 throughout
    float* outputLeft;     // count each (either may be null): x + (hp − x)·weight as finite floats
    float* outputRight;
    int count;
    double radiansPerHz; // π/fs
};

using RumbleHighPassFilter = void (*)(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept;

void highPassRumbleSse2(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept;
void highPassRumbleAvx2(RumbleHighPass& state, const RumbleHighPassRun& run) noexcept;

} // namespace zel::dsp::simd
